// A failure in a console window of its own (Explorer, a container dropped
// on the exe) waits for a key, so that its messages can be read before the
// window closes; no run from a shell, a script or a service does. Under
// Wine every run's console is shared or the Unix terminal it started in,
// and no key comes: the decision is tried here on the facts a console could
// give, the facts and the wait through the table of calls. Only real
// Windows shows the rest: the window of its own, a key pressed in it,
// Ctrl+C as that key, and the window closed during the wait ending the run
// with its own status.
#include <gtest/gtest.h>
#include <windows.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/calls_win32.h"
#include "platform/console_win32.h"

namespace {

TEST(WindowsConsoleWait, OnlyAFailureInAConsoleOfItsOwnWaits) {
  const struct {
    const char* label;
    ConsoleAtEnd console;
    bool waits;
  } cases[] = {
      {"a failure, from Explorer", {2, 1, true, true, false}, true},
      {"no container, double-clicked", {1, 1, true, true, false}, true},
      {"memory refused", {3, 1, true, true, false}, true},
      {"a run that went well", {0, 1, true, true, false}, false},
      {"from cmd or PowerShell, which share the console", {2, 2, true, true, false}, false},
      {"no console at all", {2, 0, false, false, false}, false},
      {"input from a file or a pipe (a CI agent)", {2, 1, false, true, false}, false},
      {"errors into a file", {2, 1, true, false, false}, false},
      {"the Unix terminal Wine runs in", {2, 1, true, true, true}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(waits_for_a_key(c.console), c.waits);
  }
}

// The facts as the console calls give them.
DWORD WINAPI alone(LPDWORD list, DWORD count) {
  if (count > 0) list[0] = GetCurrentProcessId();
  return 1;
}
BOOL WINAPI a_console(HANDLE, LPDWORD mode) {
  *mode = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
  return TRUE;
}

TEST(WindowsConsoleWait, TheFactsAreTheConsolesOwn) {
  win32_calls.GetConsoleProcessList = alone;
  win32_calls.GetConsoleMode = a_console;
  const ConsoleAtEnd console = console_at_end(2);
  win32_calls = Win32Calls{};
  EXPECT_EQ(console.status, 2);
  EXPECT_EQ(console.processes, 1u);
  EXPECT_TRUE(console.input_is_console);
  EXPECT_TRUE(console.error_is_console);
}

// What the wait meets: the events it reads, and what it does to the console.
std::deque<INPUT_RECORD> events;
int events_read = 0;
std::wstring said;
std::vector<DWORD> modes_set;
bool flushed = false;

BOOL WINAPI read_event(HANDLE, PINPUT_RECORD record, DWORD, LPDWORD read) {
  if (events.empty()) return FALSE;
  *record = events.front();
  events.pop_front();
  ++events_read;
  *read = 1;
  return TRUE;
}
BOOL WINAPI say(HANDLE, const VOID* text, DWORD length, LPDWORD written, LPVOID) {
  said.append(static_cast<const wchar_t*>(text), length);
  *written = length;
  return TRUE;
}
BOOL WINAPI set_mode(HANDLE, DWORD mode) {
  modes_set.push_back(mode);
  return TRUE;
}
BOOL WINAPI flush_input(HANDLE) {
  flushed = true;
  return TRUE;
}

INPUT_RECORD key(bool down) {
  INPUT_RECORD record{};
  record.EventType = KEY_EVENT;
  record.Event.KeyEvent.bKeyDown = down ? TRUE : FALSE;
  record.Event.KeyEvent.uChar.UnicodeChar = L'\x03';  // Ctrl+C, as a key
  return record;
}

// A key pressed ends the wait: not the window's focus, not a key let go
// (of the Enter that started something before), and Ctrl+C comes as a key.
TEST(WindowsConsoleWait, AKeyPressedEndsTheWait) {
  INPUT_RECORD focus{};
  focus.EventType = FOCUS_EVENT;
  events = {focus, key(false), key(true), key(true)};
  win32_calls.GetConsoleMode = a_console;
  win32_calls.SetConsoleMode = set_mode;
  win32_calls.ReadConsoleInputW = read_event;
  win32_calls.WriteConsoleW = say;
  win32_calls.FlushConsoleInputBuffer = flush_input;
  wait_for_a_key(GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE));
  win32_calls = Win32Calls{};
  EXPECT_EQ(said, L"Press a key to close this window");
  EXPECT_TRUE(flushed);
  EXPECT_EQ(events_read, 3);
  EXPECT_EQ(events.size(), 1u);
  // Ctrl+C unprocessed while it waits, and the mode as it was after.
  const DWORD was = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;
  EXPECT_EQ(modes_set, (std::vector<DWORD>{0, was}));
}

}  // namespace
