// The user's interrupt of a run where the run itself says how it ended: a
// Windows console's Ctrl+C and Ctrl+Break (what Wine makes of SIGINT, too).
// Without a handler of the tool's own, Windows ends the process with
// STATUS_CONTROL_C_EXIT but Wine with 0, and nothing of what the run had
// in hand would be finished or cleaned up. On POSIX the signals stay as
// start_process and the new-file code set them: nothing here acts there.
#pragma once

// From here on an interrupt ends the run with STATUS_CONTROL_C_EXIT, after
// `clean_up` (may be null; it must be safe at any moment): at once, or, when
// it comes while interrupts are held, where the run asks (interrupted()).
// A closed console, a logoff or a shutdown ends it the same way, once held
// interrupts are let through (within the seconds the system gives).
void end_on_interrupt(void (*clean_up)());

// Holds interrupts off across work that must not be cut short (a piece being
// written, a file being put in place), and lets them through again. Holds
// nest.
void hold_interrupts();
void let_interrupts_through();

// Whether an interrupt came while interrupts were held: the run is to end
// with end_interrupted() once it has said what it must.
bool interrupted();

// Ends the run as an interrupt ends it: `clean_up`, then the status.
[[noreturn]] void end_interrupted();

// Interrupts held for a scope.
struct InterruptsHeld {
  InterruptsHeld() { hold_interrupts(); }
  ~InterruptsHeld() { let_interrupts_through(); }
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;
};
