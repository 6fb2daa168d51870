// What a visitor asks of the document from the page: a paragraph of text, appended to the body
// or replacing the text of a chosen block. The HTTP server's threads hand edits to the view
// participant's thread through an `EditQueue` and wait for its answer; only that thread touches
// the document.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/util/error.h"
#include "runtime/util/json.h"

namespace quern::room::view {

// A paragraph holds at most this many characters; the page says so before it sends more.
inline constexpr std::size_t kMaxParagraphChars = 20'000;

struct ParagraphEdit {
  std::string text;
  std::optional<std::string> replace;  // the body block whose text it replaces; nothing: append
  bool operator==(const ParagraphEdit&) const = default;
};

// Reads {"text": "...", "replace": "block id" | null}: the text well-formed UTF-8 of at most
// kMaxParagraphChars characters (a line break stays inside the paragraph), the block id 1 to
// 256 bytes.
Result<ParagraphEdit> paragraph_edit_from_json(const Json& body);

// Edits waiting for the participant's thread, each with the promise of its answer (the id of
// the block written, or why nothing was).
class EditQueue {
 public:
  struct Pending {
    ParagraphEdit edit;
    std::promise<Result<std::string>> answer;
  };

  // Queues the edit and returns the future of its answer; an error at once when the queue
  // holds `kMaxPending` edits already or was closed.
  std::future<Result<std::string>> submit(ParagraphEdit edit);
  // Everything queued, oldest first. The participant's thread.
  std::vector<Pending> take();
  // Answers what is queued and what comes later with an error.
  void close();

  static constexpr std::size_t kMaxPending = 64;

 private:
  std::mutex mu_;
  std::deque<Pending> pending_;
  bool closed_ = false;
};

}  // namespace quern::room::view
