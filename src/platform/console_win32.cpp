#include "platform/console_win32.h"

#include "platform/calls_win32.h"
#include "platform/console.h"

namespace {

// The run's status, for an end that comes during the wait.
UINT status_while_waiting = 0;

// Ctrl+Break or the window closed while the wait lasts: the run ends with
// its own status, not as an interrupt.
BOOL WINAPI end_the_wait(DWORD event) {
  (void)event;
  (void)TerminateProcess(GetCurrentProcess(), status_while_waiting);
  return TRUE;
}

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         win32_calls.GetConsoleMode(handle, &mode) != 0;
}

}  // namespace

ConsoleAtEnd console_at_end(int status) {
  ConsoleAtEnd console;
  console.status = status;
  DWORD processes[2] = {};
  console.processes = win32_calls.GetConsoleProcessList(processes, 2);
  console.input_is_console = is_console(win32_calls.GetStdHandle(STD_INPUT_HANDLE));
  console.error_is_console = is_console(win32_calls.GetStdHandle(STD_ERROR_HANDLE));
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  console.unix_terminal = ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  return console;
}

bool waits_for_a_key(const ConsoleAtEnd& console) {
  return console.status != 0 && console.processes == 1 && console.input_is_console &&
         console.error_is_console && !console.unix_terminal;
}

void wait_for_a_key(HANDLE input, HANDLE error) {
  static const wchar_t prompt[] = L"Press a key to close this window";
  DWORD written = 0;
  (void)win32_calls.WriteConsoleW(
      error, prompt, static_cast<DWORD>(sizeof prompt / sizeof *prompt - 1), &written, nullptr);
  // Ctrl+C comes as a key, each key at once, unseen.
  DWORD mode = 0;
  const bool moded = win32_calls.GetConsoleMode(input, &mode) != 0;
  const DWORD raw =
      mode & ~static_cast<DWORD>(ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT);
  if (moded) (void)win32_calls.SetConsoleMode(input, raw);
  (void)win32_calls.FlushConsoleInputBuffer(input);
  for (;;) {
    INPUT_RECORD record{};
    DWORD read = 0;
    if (win32_calls.ReadConsoleInputW(input, &record, 1, &read) == 0 || read == 0) break;
    if (record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown != 0) break;
  }
  if (moded) (void)win32_calls.SetConsoleMode(input, mode);
}

void wait_before_the_window_closes(int status) {
  // A run that went well asks the console nothing.
  if (status == 0 || !waits_for_a_key(console_at_end(status))) return;
  status_while_waiting = static_cast<UINT>(status);
  (void)win32_calls.SetConsoleCtrlHandler(end_the_wait, TRUE);
  wait_for_a_key(win32_calls.GetStdHandle(STD_INPUT_HANDLE),
                 win32_calls.GetStdHandle(STD_ERROR_HANDLE));
  (void)win32_calls.SetConsoleCtrlHandler(end_the_wait, FALSE);
}
