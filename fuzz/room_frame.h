// One room frame as a participant reads it off its socket: the stream framing (`FrameReader`,
// bounded before it allocates) and the decoding of the message (`decode`), which the client's
// reader thread and the broker's loop share. A frame either decodes or is refused; one that
// decodes encodes again, and what that decodes to is stable from then on.
//
// Input: a mode byte, then the bytes. Mode 0 writes the bytes to a socket as a peer's stream;
// mode 1 wraps them in the framing of a one-segment message, so that decoding is reached with
// any segment content.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quern::fuzz {

void room_frame_one(std::span<const std::uint8_t> input);

// Seeds: one frame of each message kind, as a peer would send it (mode 0).
std::vector<std::vector<std::uint8_t>> room_frame_seeds();

}  // namespace quern::fuzz
