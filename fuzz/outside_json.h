// JSON that reaches the system from outside, read the way each reader reads it: any text
// through the JSON helper (bounded in depth), a peer's parameter constraint with the arguments
// bound against it, a model's chat-completions reply through the gateway's translation, an
// action context, and word-processor actions and view commands. Every reader returns a value
// or an error; what reads back must write and read again to the same value.
//
// Input: a mode byte, then the text. In the constraint mode the first line is the schema and
// the rest the argument value.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace quern::fuzz {

void outside_json_one(std::span<const std::uint8_t> input);

std::vector<std::vector<std::uint8_t>> outside_json_seeds();

}  // namespace quern::fuzz
