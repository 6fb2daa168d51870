// Turns `Delivery` values into frames of the room's wire schema and back. Any thread may call
// these; they share nothing.
//
// `encode` refers to document bytes in place (the frame keeps the Blob alive), so a large save
// is not copied on its way to the socket. `decode` checks the whole frame and reads document
// bytes as views into it. A frame that is not a well-formed message of the schema, names no
// message, names a kind of message or value this build does not know, or lays out a list of
// structs otherwise than the schema does (which would decode to many times its size), is an error.
#pragma once

#include <optional>
#include <string_view>

#include "runtime/collab/frame.h"
#include "runtime/collab/messages.h"
#include "runtime/util/error.h"

namespace quern::collab {

OutFrame encode(const Delivery& delivery);
[[nodiscard]] Result<Delivery> decode(const RawFrame& frame);

// The frame with `sender` as its stamp and everything else as its sender wrote it, values this
// build does not know included (a broker correcting a stamp must not turn them into others).
// Copies the frame. Fails when the frame is not a message of the schema.
Result<OutFrame> restamp(const RawFrame& frame, const Sender& sender);

// The name of the message the frame carries (as `message_name` gives it), read without decoding
// anything else; nothing when the frame cannot be read that far or names no known message. For
// checks that must come before a full decode.
std::optional<std::string_view> peek_message_name(const RawFrame& frame);

// The frame's bytes in one piece, as a reader would receive them.
RawFrame flatten(const OutFrame& frame);

}  // namespace quern::collab
