// The POSIX side of ending.h, for the POSIX files of platform/: what a
// signal that ends the process does (remove the unfinished new file, then
// end the process by that signal, as it would have; or, while held, wait
// until the run asks for it), and how new_file notes that file. Handlers
// may look only at plain values, so everything here is noted, not kept in
// objects.
#pragma once

#include <csignal>
#include <string>

// The signals that end a process by default and that a user or the system
// sends: HUP, INT, QUIT, TERM, USR1, USR2, ALRM, VTALRM, PROF, XCPU, PWR, IO,
// STKFLT and the real-time ones. (PIPE and XFSZ are ignored from the start,
// so that the write reports them.) Their handlers are set at the first call
// of a run; later calls make no system call.
void arm_ending_signals();

// The unfinished new file's path, noted for remove_unfinished_new_file
// (ending.h; false, with ENAMETOOLONG, when it is too long to note), and the
// note cleared once it is in place or gone.
bool note_unfinished_new_file(const std::string& path);
void clear_unfinished_new_file();

// Blocks the ending signals for its lifetime, so that none falls between
// making a file and noting it, and none cuts a call short.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld();
  ~EndingSignalsHeld();
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t before_{};
};
