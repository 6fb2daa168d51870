#include "apps/agent/src/surfaces/chat_surface.h"

#include "apps/chat/src/doc.h"

namespace quern::agent {

const Surface& chat_surface() {
  static const RecognisingSurface surface(kChatApp, "the conversation", "chat", chat::is_chat_document);
  return surface;
}

}  // namespace quern::agent
