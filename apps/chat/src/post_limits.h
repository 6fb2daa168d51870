// The limits a message must meet to be posted. The applier checks them, with the checks that
// need the document (the channel exists, the id is new, replies stay one level deep), before it
// writes anything; a post that fails one is dropped without a trace. Stateless.
#pragma once

#include <cstddef>
#include <cstdint>

#include "apps/chat/src/action.h"
#include "apps/chat/src/records.h"

namespace quern::chat {

// A message id is an identifier token: 1 to 128 bytes of ASCII letters, digits, "-" and "_".
inline constexpr std::size_t kMaxMessageTextBytes = 65'536;
// An attachment name holds no control character (code points 0 to 31 and 127 to 159).
inline constexpr std::size_t kMaxAttachmentNameBytes = 255;
// The blob is a content hash: exactly this many hexadecimal digits, either case.
inline constexpr std::size_t kBlobHexDigits = 64;
// Images are 1 to this many pixels a side, videos 0 to this many.
inline constexpr std::uint32_t kMaxAttachmentSide = 16'384;
// Videos and files hold 1 to this many bytes.
inline constexpr std::uint64_t kMaxAttachmentBytes = 33'554'432;

bool attachment_within_limits(const Attachment& attachment);
// The id, the text and the attachment.
bool within_post_limits(const SendMessage& post);

}  // namespace quern::chat
