/*
 * Checks an edit posted by the page and hands it across threads. paragraph_edit_from_json turns
 * JSON into a ParagraphEdit or an error message. submit queues it with a promise under the mutex,
 * take drains the queue for the participant's thread, and close answers every waiting promise with
 * an error.
 */
#include "tools/room/view/paragraph_edit.h"

#include "runtime/util/unicode.h"

namespace quern::room::view {

Result<ParagraphEdit> paragraph_edit_from_json(const Json& body) {
  if (!body.is_object()) return fail("the edit is not a JSON object");
  const auto text = string_member(body, "text");
  if (!text) return fail("the edit has no text");
  if (!unicode::is_valid_utf8(*text)) return fail("the text is not UTF-8");
  // The limit counts characters, not bytes, so 20,000 three-byte characters pass at 60,000 bytes.
  if (unicode::char_count(*text) > kMaxParagraphChars) {
    return fail("the text is longer than " + std::to_string(kMaxParagraphChars) + " characters");
  }
  ParagraphEdit edit{*text, std::nullopt};
  // A missing or null "replace" means append.
  if (const Json* replace = member(body, "replace"); replace != nullptr && !replace->is_null()) {
    if (!replace->is_string()) return fail("the block to replace is not a text");
    const std::string id = replace->get<std::string>();
    if (id.empty() || id.size() > 256) return fail("the block to replace is not a block id");
    edit.replace = id;
  }
  return edit;
}

std::future<Result<std::string>> EditQueue::submit(ParagraphEdit edit) {
  std::promise<Result<std::string>> answer;
  auto future = answer.get_future();
  std::lock_guard lock(mu_);
  // A refused edit gets its answer at once, so its future is ready when submit returns.
  if (closed_) {
    answer.set_value(fail("the view is closing"));
  } else if (pending_.size() >= kMaxPending) {
    answer.set_value(fail("too many edits are waiting; try again"));
  } else {
    pending_.push_back(Pending{std::move(edit), std::move(answer)});
  }
  return future;
}

std::vector<EditQueue::Pending> EditQueue::take() {
  std::lock_guard lock(mu_);
  std::vector<Pending> out;
  out.reserve(pending_.size());
  // Draining under the lock lets the participant's thread answer the promises without holding it
  // while submit keeps queueing.
  for (auto& p : pending_) out.push_back(std::move(p));
  pending_.clear();
  return out;
}

void EditQueue::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  // Each promise is answered before it is dropped, so no waiter is left with a broken promise.
  for (auto& p : pending_) p.answer.set_value(fail("the view is closing"));
  pending_.clear();
}

}  // namespace quern::room::view
