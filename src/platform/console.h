// The end of a run in a console window of its own.
#pragma once

// On Windows, a run in a console window of its own (started from Explorer,
// a container dropped on the exe) that ends with a status other than 0
// asks for a key after its messages ("Press a key to close this window"),
// so that they can be read before the window closes with the process: only
// where no other process shares the console and both standard input and
// standard error are that console, so that a run from cmd, PowerShell, a
// script, Task Scheduler or a CI agent never waits (nor one in the Unix
// terminal Wine runs it in). A key, Ctrl+C or the window closed ends the
// wait; the status stays the run's. Elsewhere nothing.
void wait_before_the_window_closes(int status);
