/*
 * Returns the kName of whichever alternative the ChatAction holds, through std::visit.
 */
#include "apps/chat/src/action.h"

#include <type_traits>

namespace quern::chat {

std::string_view variant_name(const ChatAction& action) {
  return std::visit([](const auto& a) { return std::decay_t<decltype(a)>::kName; }, action);
}

}  // namespace quern::chat
