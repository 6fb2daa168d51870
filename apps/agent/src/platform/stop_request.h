// A request to stop, from SIGTERM or SIGINT. Document mode installs the handlers; from then on
// the first of either signal is noted here instead of ending the process, and the default action
// of both is restored, so that a second one ends the process at once. The session thread asks
// `stop_signal` between operations and stops before the next one; the program then ends as the
// signal would have ended it (`end_as_signalled`).
//
// The handler only stores the signal's number; any thread may read it.
#pragma once

#include <string_view>

namespace quern::agent::platform {

// Installs the handlers of SIGTERM and SIGINT. Idempotent.
void install_stop_handlers();
// The signal that asked the agent to stop, 0 while none has.
int stop_signal();
// "SIGTERM", "SIGINT", or "a signal" for any other.
std::string_view signal_name(int signal);
// Ends the process by `signal` with its default action, so that whoever started the agent sees it
// end by that signal as it would have without the handlers. Returns only when that failed.
void end_as_signalled(int signal);

}  // namespace quern::agent::platform
