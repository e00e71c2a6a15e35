// The decision behind wait_before_the_window_closes (console.h), and its
// wait, apart, so that a test reaches each: under Wine every run's console
// is shared or a Unix terminal, and no key comes.
#pragma once

#include <windows.h>

// What the console tells at the run's end.
struct ConsoleAtEnd {
  int status = 0;
  DWORD processes = 0;            // attached to the console (GetConsoleProcessList); 0 for none
  bool input_is_console = false;  // GetConsoleMode succeeds on standard input
  bool error_is_console = false;  // ... and on standard error
  bool unix_terminal = false;  // Wine: the console is the terminal it was started in, which stays
};

ConsoleAtEnd console_at_end(int status);

// Whether the run waits for a key: a failure, in a console of its own.
bool waits_for_a_key(const ConsoleAtEnd& console);

// Says "Press a key to close this window" on `error` and waits for a key
// pressed on `input`, Ctrl+C among them; keys typed during the run do not count.
void wait_for_a_key(HANDLE input, HANDLE error);
