#include "platform/ending_posix.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/ending.h"

namespace {

// The signals whose default action ends the process and that a user or the
// system sends (not the crashes: SEGV, BUS, FPE, ILL, ABRT, TRAP, SYS).
constexpr int ending_signals[] = {
    SIGHUP,    SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
#if defined(SIGVTALRM)
    SIGVTALRM,
#endif
#if defined(SIGPROF)
    SIGPROF,
#endif
#if defined(SIGXCPU)
    SIGXCPU,
#endif
#if defined(SIGPWR)
    SIGPWR,
#endif
#if defined(SIGIO)
    SIGIO,  // SIGPOLL
#endif
#if defined(SIGSTKFLT)
    SIGSTKFLT,
#endif
};

// Each of them, and the real-time signals (their number known only when the
// program runs).
template <class Each>
void for_each_ending_signal(Each each) {
  for (const int signal_number : ending_signals) each(signal_number);
#if defined(SIGRTMIN) && defined(SIGRTMAX)
  for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number)
    each(signal_number);
#endif
}

// Holds of the ending signals, and the first signal that came meanwhile.
volatile std::sig_atomic_t holds = 0;
volatile std::sig_atomic_t held_signal = 0;

// What the run asked to be done before an interrupt ends it.
void (*interrupt_clean_up)() = nullptr;

// The unfinished new file.
char removal_path[PATH_MAX + 64];
volatile std::sig_atomic_t removal_pending = 0;

extern "C" void end_by_signal(int signal_number) {
  if (holds > 0) {
    if (held_signal == 0) held_signal = signal_number;
    return;
  }
  remove_unfinished_new_file();
  // Delivered once this handler returns, now to end the process.
  (void)std::signal(signal_number, SIG_DFL);
  (void)std::raise(signal_number);
}

}  // namespace

void arm_ending_signals() {
  static bool armed = false;
  if (armed) return;
  armed = true;
  for_each_ending_signal([](int signal_number) {
    // One the caller set to be ignored (nohup, trap '' INT) stays ignored.
    struct sigaction old {};
    if (sigaction(signal_number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = end_by_signal;
    // A handler that returns (a signal held) cuts no call short.
    action.sa_flags = SA_RESTART;
    (void)sigemptyset(&action.sa_mask);
    (void)sigaction(signal_number, &action, nullptr);
  });
}

bool note_unfinished_new_file(const std::string& path) {
  if (path.size() >= sizeof removal_path) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::memcpy(removal_path, path.c_str(), path.size() + 1);
  removal_pending = 1;
  return true;
}

void clear_unfinished_new_file() {
  removal_pending = 0;
}

void remove_unfinished_new_file() {
  if (removal_pending != 0) (void)unlink(removal_path);
}

EndingSignalsHeld::EndingSignalsHeld() {
  sigset_t set;
  (void)sigemptyset(&set);
  for_each_ending_signal([&set](int signal_number) { (void)sigaddset(&set, signal_number); });
  (void)sigprocmask(SIG_BLOCK, &set, &before_);
}

EndingSignalsHeld::~EndingSignalsHeld() {
  (void)sigprocmask(SIG_SETMASK, &before_, nullptr);
}

// Interrupts are the ending signals: held by a flag their handler reads, so
// that a hold costs no system call, and ended by once the run has said what
// it must.
void end_on_interrupt(void (*clean_up)()) {
  interrupt_clean_up = clean_up;
  arm_ending_signals();  // once a run, so that no hold makes a system call
}

// While held (nested holds count), an armed signal that comes does nothing
// but note itself, the first one noted: no system call, the handler reads a
// flag.
void hold_interrupts() {
  arm_ending_signals();  // where no run set them (a test of the run alone)
  holds = holds + 1;
}

void let_interrupts_through() {
  if (holds > 0) holds = holds - 1;
}

bool interrupted() {
  return held_signal != 0;
}

void end_interrupted() {
  if (interrupt_clean_up != nullptr) interrupt_clean_up();
  const int signal_number = held_signal != 0 ? held_signal : SIGINT;
  (void)std::signal(signal_number, SIG_DFL);
  sigset_t unblocked;
  (void)sigemptyset(&unblocked);
  (void)sigaddset(&unblocked, signal_number);
  (void)sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
  (void)std::raise(signal_number);
  // cppcheck-suppress unreachableCode ; raise returns where the signal does not end the process
  std::_Exit(128 + signal_number);
}
