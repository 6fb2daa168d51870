/*
 * Builds the agent's reply texts, each starting with the given name and a colon. Every quoted
 * request or reason goes through `cut`, so a reply's quoted part is at most kMaxQuotedChars
 * characters plus an ellipsis.
 */
#include "apps/agent/src/document_mode/replies.h"

#include "runtime/util/quote.h"
#include "runtime/util/unicode.h"

namespace quern::agent {

std::string past_deadline_reason(std::string_view operation) {
  return "action " + quote_escaped(operation) + " was admitted but did not reach a terminal state in time";
}

namespace {

std::string cut(std::string_view text) {
  // The byte size is tested first because text of at most 300 bytes cannot have more than 300
  // characters, so characters are counted only for longer text. For example, 400 bytes of two-byte
  // characters is 200 characters and is kept whole.
  if (text.size() <= kMaxQuotedChars || unicode::char_count(text) <= kMaxQuotedChars) return std::string(text);
  // Longer text keeps its first 300 characters and gains one ellipsis, so it is at most 301
  // characters.
  return std::string(unicode::first_chars(text, kMaxQuotedChars)) + "\u2026";
}

}  // namespace

std::string refusal_reply(std::string_view name, std::string_view what) {
  return std::string(name) + ": I can't \"" + cut(what) + "\", so I haven't done any of it.";
}
std::string unresolved_reply(std::string_view name, std::string_view what) {
  return std::string(name) + ": I can't \"" + cut(what) + "\".";
}
std::string step_failure_reply(std::string_view name, std::string_view reason) {
  return std::string(name) + ": I couldn't do that - " + cut(reason);
}
std::string error_reply(std::string_view name, std::string_view error) { return std::string(name) + ": " + cut(error); }
std::string stopped_text(std::size_t done, std::size_t planned) {
  return "I was stopped after " + std::to_string(done) + " of " + std::to_string(planned) +
         " steps, so the rest of this is not done.";
}

}  // namespace quern::agent
