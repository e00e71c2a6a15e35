// POSIX interrupts are the ending signals (ending_signals_posix.h): held by a
// flag their handler reads, so that a hold costs no system call, and ended
// by once the run has said what it must.
#include <csignal>
#include <cstdlib>

#include "platform/ending_signals_posix.h"
#include "platform/interrupts.h"

namespace {

void (*interrupt_clean_up)() = nullptr;

}  // namespace

void end_on_interrupt(void (*clean_up)()) {
  interrupt_clean_up = clean_up;
  arm_ending_signals();  // once a run, so that no hold makes a system call
}

void hold_interrupts() {
  arm_ending_signals();  // where no run set them (a test of the run alone)
  hold_ending_signals();
}

void let_interrupts_through() {
  release_ending_signals();
}

bool interrupted() {
  return held_ending_signal() != 0;
}

void end_interrupted() {
  if (interrupt_clean_up != nullptr) interrupt_clean_up();
  const int held = held_ending_signal();
  const int signal_number = held != 0 ? held : SIGINT;
  (void)std::signal(signal_number, SIG_DFL);
  sigset_t unblocked;
  (void)sigemptyset(&unblocked);
  (void)sigaddset(&unblocked, signal_number);
  (void)sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
  (void)std::raise(signal_number);
  // cppcheck-suppress unreachableCode ; raise returns where the signal does not end the process
  std::_Exit(128 + signal_number);
}
