// How a run ends when it is ended from outside, and what it holds off and
// removes first: the user's interrupt, where the run itself says how it
// ended (a Windows console's Ctrl+C and Ctrl+Break, what Wine makes of
// SIGINT too, a closed console; on POSIX the signals that end a process,
// platform/ending_posix.h), and the temporary file of a new file not yet
// put in place (new_file.h), which must not outlive the run.
// Without a handler of the tool's own, Windows ends the process with
// STATUS_CONTROL_C_EXIT but Wine with 0, and nothing of what the run had
// in hand would be finished or cleaned up. On POSIX an interrupt that is
// not held ends the process at once, by that signal, after removing the
// unfinished new file; one held ends it by that signal where the run asks.
#pragma once

// From here on an interrupt ends the run (Windows: with STATUS_CONTROL_C_EXIT), after
// `clean_up` (may be null; it must be safe at any moment): at once, or, when
// it comes while interrupts are held, where the run asks (interrupted()).
// A closed console, a logoff or a shutdown ends it the same way, once held
// interrupts are let through (within the seconds the system gives).
void end_on_interrupt(void (*clean_up)());

// Holds interrupts off across work that must not be cut short (a piece being
// written, a file being put in place), and lets them through again. Holds
// nest. On POSIX no system call but at the first hold of a run, which sets
// the handlers.
void hold_interrupts();
void let_interrupts_through();

// Interrupts held for a scope.
struct InterruptsHeld {
  InterruptsHeld() { hold_interrupts(); }
  ~InterruptsHeld() { let_interrupts_through(); }
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;
};

// Whether an interrupt came while interrupts were held: the run is to end
// with end_interrupted() once it has said what it must.
bool interrupted();

// Ends the run as an interrupt ends it: `clean_up`, then the status (on
// POSIX the signal that came, raised again).
[[noreturn]] void end_interrupted();

// Removes the temporary file of a new file not yet put in place, if there
// is one, at any moment (from a handler): piecepack's clean-up, for an end
// that cannot unwind. new_file notes the file from the moment it makes it
// (ending_posix.h, ending_win32.h) until it is in place.
void remove_unfinished_new_file();
