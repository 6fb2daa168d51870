// What the agent writes over an instruction paragraph, and the reasons a step fails as people
// read them. Every reply starts with the agent's name and a colon, and stays short enough to be
// written whatever it quotes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quern::agent {

// Why an action step failed, as the step-failure reply gives it.
inline constexpr std::string_view kNamesNothing = "that no longer names anything I can find";
inline constexpr std::string_view kNeedsConfirmation = "that action requires explicit confirmation";
inline constexpr std::string_view kNotOpenHere = "that isn't open here, so I can't act on it";
inline constexpr std::string_view kChangedNothing = "that didn't change anything";
inline constexpr std::string_view kActionCancelled = "that action was cancelled";
inline constexpr std::string_view kActionFailed = "the action failed";
inline constexpr std::string_view kBrokerSilent = "the broker did not answer the action request";
inline constexpr std::string_view kInvalidNonterminal = "the broker returned an invalid nonterminal result";
inline constexpr std::string_view kStatusUnobserved =
    "I couldn't observe that action - the broker did not answer the status query";
// "action {} was admitted but did not reach a terminal state in time", the operation quoted.
std::string past_deadline_reason(std::string_view operation);

// The recipes' own replies and failure.
inline constexpr std::string_view kNoBullets = ": I looked for bullets above this line and found none.";
inline constexpr std::string_view kNoImageToCaption = ": there is no image in this document to caption.";
inline constexpr std::string_view kTableCellsMissing = "the inserted table's cells were not found";

// What a reply quotes (the part of a request it could not carry out) and the reason it gives
// are cut to this many characters and "…": a request may be as long as a paste, and a reply
// that quoted it whole would pass the word processor's text limit and never be written.
inline constexpr std::size_t kMaxQuotedChars = 300;

std::string refusal_reply(std::string_view name,
                          std::string_view what);  // "{}: I can't \"{}\", so I haven't done any of it."
std::string unresolved_reply(std::string_view name, std::string_view what);      // "{}: I can't \"{}\"."
std::string step_failure_reply(std::string_view name, std::string_view reason);  // "{}: I couldn't do that - {}"
std::string error_reply(std::string_view name, std::string_view error);          // "{}: {}"
// What a stopped instruction's reply says: "I was stopped after {done} of {planned} steps, so the
// rest of this is not done."
std::string stopped_text(std::size_t done, std::size_t planned);

}  // namespace quern::agent
