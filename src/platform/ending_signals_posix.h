// What a signal that ends the process does first, for the POSIX files of
// platform/: cut a file being rewritten in place, remove a temporary file;
// then the process ends by that signal, as it would have. Handlers may look
// only at plain values, so everything here is noted, not kept in objects.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <string>

// The signals that end a process by default and that a user or the system
// sends: HUP, INT, QUIT, TERM, USR1, USR2, ALRM, VTALRM, PROF, XCPU. (PIPE and
// XFSZ are ignored from the start, so that the write reports them.)
void arm_ending_signals();

// A file to cut to `length` bytes, noted without a system call; -1 for none.
void note_cut(int fd, off_t length);

// A path to remove (false, with ENAMETOOLONG, when it is too long to note),
// and its removal now, at any moment (from a terminate handler too).
bool note_removal(const std::string& path);
void clear_removal();
void remove_noted();

// Blocks the ending signals for its lifetime, so that none falls between
// making a file and noting it.
class EndingSignalsHeld {
 public:
  EndingSignalsHeld();
  ~EndingSignalsHeld();
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t before_{};
};
