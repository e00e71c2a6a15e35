// A console control handler of the tool's own. Windows runs it on a thread
// of its own while the main thread goes on; it ends the process itself with
// TerminateProcess, which (unlike ExitProcess) takes no lock the main
// thread may hold, or, while interrupts are held, leaves the end to the
// main thread.
#include <windows.h>

#include <cstdio>

#include "platform/calls_win32.h"
#include "platform/ending.h"
#include "platform/ending_win32.h"
#include "platform/process.h"

namespace {

// The status Windows gives a process that Ctrl+C ended (Wine passes on its
// low byte, 58).
constexpr UINT control_c_exit = 0xC000013A;

// How long a closed console's handler waits for held interrupts: the system
// ends the process some 5 seconds after the event.
constexpr DWORD close_wait_ms = 4000;

SRWLOCK state_lock = SRWLOCK_INIT;
unsigned holds = 0;  // interrupts are held while above 0
bool came = false;   // an interrupt came while they were held
void (*interrupt_clean_up)() = nullptr;

// The unfinished new file: its path is set before `pending`.
std::wstring pending_path;
volatile LONG pending = 0;

[[noreturn]] void end_now() {
  if (interrupt_clean_up != nullptr) interrupt_clean_up();
  (void)TerminateProcess(GetCurrentProcess(), control_c_exit);
  ExitProcess(control_c_exit);  // not reached: TerminateProcess of itself does not return
}

// A closed console, a logoff, a shutdown: the system ends the process some
// seconds later, wherever it is. It is ended here first, as an interrupt
// ends it, as soon as nothing is held; should the system's patience run out
// first, without the clean-up, which must not run while something is held.
[[noreturn]] void closing() {
  for (DWORD waited = 0; waited < close_wait_ms; waited += 10) {
    AcquireSRWLockExclusive(&state_lock);
    if (holds == 0) end_now();
    ReleaseSRWLockExclusive(&state_lock);
    Sleep(10);
  }
  (void)TerminateProcess(GetCurrentProcess(), control_c_exit);
  ExitProcess(control_c_exit);  // not reached
}

BOOL WINAPI on_console_event(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) closing();
  AcquireSRWLockExclusive(&state_lock);
  // The process ends with the lock held: nothing held can start meanwhile.
  if (holds == 0) end_now();
  came = true;
  ReleaseSRWLockExclusive(&state_lock);
  return TRUE;
}

}  // namespace

void end_on_interrupt(void (*clean_up)()) {
  interrupt_clean_up = clean_up;
  // The C runtime buffers standard error when it is a file or a pipe: each
  // line goes out at once instead, so that none is lost when an interrupt
  // ends the process.
  (void)std::setvbuf(stderr, nullptr, _IONBF, 0);
  (void)win32_calls.SetConsoleCtrlHandler(on_console_event, TRUE);
}

void hold_interrupts() {
  AcquireSRWLockExclusive(&state_lock);
  ++holds;
  ReleaseSRWLockExclusive(&state_lock);
}

void let_interrupts_through() {
  AcquireSRWLockExclusive(&state_lock);
  if (holds > 0) --holds;
  ReleaseSRWLockExclusive(&state_lock);
}

bool interrupted() {
  AcquireSRWLockExclusive(&state_lock);
  const bool result = came;
  ReleaseSRWLockExclusive(&state_lock);
  return result;
}

void end_interrupted() {
  // The main thread's own end: what it said reaches its streams first.
  (void)flush_text(stdout);
  (void)std::fflush(stderr);
  AcquireSRWLockExclusive(&state_lock);
  end_now();
}

void note_unfinished_new_file(const std::wstring& path) {
  pending_path = path;
  pending = 1;
}

void clear_unfinished_new_file() {
  pending = 0;
}

void remove_unfinished_new_file() {
  if (pending != 0) (void)win32_calls.DeleteFileW(pending_path.c_str());
}
