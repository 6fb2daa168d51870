/*
 * Records the first SIGTERM or SIGINT in a lock-free atomic from a handler that then restores both
 * default actions, so a later one ends the process; end_as_signalled then re-raises the noted
 * signal under its default action.
 */
#include "apps/agent/src/platform/stop_request.h"

#include <atomic>
#include <csignal>

namespace quern::agent::platform {
namespace {

std::atomic<int> requested{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written by a signal handler");

void restore_default_actions() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

extern "C" void on_stop_signal(int signal) {
  int none = 0;
  // Stores only while the value is still 0, so the first signal's number wins and later ones leave
  // it as it is.
  requested.compare_exchange_strong(none, signal);
  restore_default_actions();  // sigaction is async-signal-safe
}

}  // namespace

void install_stop_handlers() {
  struct sigaction action {};
  action.sa_handler = on_stop_signal;
  sigemptyset(&action.sa_mask);
  // Both signals are blocked while the handler runs, so one arriving meanwhile waits until the
  // defaults are back and then ends the process.
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGINT);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

int stop_signal() { return requested.load(); }

std::string_view signal_name(int signal) {
  switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    default: return "a signal";
  }
}

void end_as_signalled(int signal) {
  restore_default_actions();
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
}

}  // namespace quern::agent::platform
