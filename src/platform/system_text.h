// What the tools' messages take from the system: the reason of a failure in
// the system's own words, and which rule its paths are shown by.
//
// The runs carry a failure as an int error number (errno after a platform
// verb, or a field `error`): an errno value, or, on Windows where a Win32
// call failed, the system's own error code (a negative number), which says
// more than any errno could.
#pragma once

#include <string>

// The reason for error number `error`, for a message: strerror on POSIX; on
// Windows the system's own text for a Win32 code (FormatMessageW, in the
// user's language, its closing period left out as strerror has none), and
// strerror for an errno value of the C runtime.
std::string system_error_text(int error);

// Whether error number `error` says a name is longer than the system takes
// (ENAMETOOLONG; on Windows also the system's own code for it), for the
// runs that tell that case apart.
bool is_name_too_long(int error);

// How a path is shown (escape_for_message has both rules): a POSIX name is
// bytes, in which a backslash is a character like any other; a Windows path
// is characters, the backslash its separator, and no name holds one of
// < > : " | ? * or a control below 0x20.
enum class PathRule { posix, windows };
PathRule path_rule();
