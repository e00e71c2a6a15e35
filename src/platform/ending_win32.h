// The Windows side of ending.h, for the Windows files of platform/: how
// new_file notes the temporary file that remove_unfinished_new_file removes
// before the process ends (one whose delete disposition is set goes with
// the process anyway; this serves where the file system took none).
#pragma once

#include <string>

// The unfinished new file's path, noted once it is made, and the note
// cleared once it is in place or gone.
void note_unfinished_new_file(const std::wstring& path);
void clear_unfinished_new_file();
