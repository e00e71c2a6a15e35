// What a signal that ends the process does, for the POSIX files of
// platform/: remove a temporary file, then end the process by that signal,
// as it would have; or, while held, wait until the run asks for it. Handlers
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

// While held (nested holds count), an armed signal that comes does nothing
// but note itself; the first one noted is given by held_ending_signal (0
// for none), for the run to end by once it has said what it must. No system
// call: the handler reads a flag.
void hold_ending_signals();
void release_ending_signals();
int held_ending_signal();

// A path to remove (false, with ENAMETOOLONG, when it is too long to note),
// and its removal now, at any moment (from a terminate handler too).
bool note_removal(const std::string& path);
void clear_removal();
void remove_noted();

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
