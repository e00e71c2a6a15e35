// POSIX interrupts are signals, set up where a run starts and where a new
// file is made; nothing is held off here.
#include <csignal>
#include <cstdlib>

#include "platform/interrupts.h"

namespace {

void (*interrupt_clean_up)() = nullptr;

}  // namespace

void end_on_interrupt(void (*clean_up)()) {
  interrupt_clean_up = clean_up;
}

void hold_interrupts() {}

void let_interrupts_through() {}

bool interrupted() {
  return false;
}

void end_interrupted() {
  if (interrupt_clean_up != nullptr) interrupt_clean_up();
  (void)std::signal(SIGINT, SIG_DFL);
  (void)std::raise(SIGINT);
  // cppcheck-suppress unreachableCode ; raise returns where SIGINT is blocked
  std::_Exit(128 + SIGINT);
}
