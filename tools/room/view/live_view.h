// The room's rendering as the page receives it, shared between the view participant's thread,
// which publishes a fresh rendering on every change, and the HTTP server's threads, each of
// which streams the updates to one page.
//
// The state is the body as an ordered list of HTML units (document_html.h), named panels of
// HTML (comments, runs, invocations, chat, ...) and the pictures the page may fetch. Every
// publish raises the version; each unit and panel remembers the version it last changed at, so
// a stream that has sent version V sends next only what changed after V (the order of the units
// only when it changed): the update is proportional to the change, not to the document.
//
// Thread-safe. `close` wakes every waiting stream; a closed view reports no further updates.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/util/clock.h"
#include "tools/room/view/document_html.h"

namespace quern::room::view {

// A picture the page may fetch: its bytes when the document embeds them, else nothing (the
// server then reads the machine's blob store).
using PictureBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

class LiveView {
 public:
  // Replaces the body; units whose HTML did not change keep their version.
  void publish_body(const std::vector<HtmlUnit>& body);
  // Replaces one panel (an empty text empties it).
  void publish_panel(std::string_view name, std::string html);
  // The pictures the page may fetch from now on, by content hash.
  void publish_pictures(std::map<std::string, PictureBytes> pictures);

  // Whether the page may fetch this picture, with its bytes when they are held here.
  std::optional<PictureBytes> picture(std::string_view hash) const;

  // The update after `since` as JSON text: {"v": version, "full": bool, "order": [keys],
  // "units": {key: html}, "panels": {name: html}}. `since` 0 asks for everything (a full
  // update, "order" always there). Waits up to `timeout` for something newer than `since`;
  // nothing when there is none by then or the view is closed. Moves `since` to the version sent.
  std::optional<std::string> next_update(std::uint64_t& since, Duration timeout);

  std::uint64_t version() const;
  void close();
  bool closed() const;

 private:
  struct Entry {
    std::string html;
    std::uint64_t changed = 0;
  };

  std::string update_since(std::uint64_t since) const;  // holds mu_

  mutable std::mutex mu_;
  std::condition_variable changed_;
  bool closed_ = false;
  std::uint64_t version_ = 1;  // an empty rendering is version 1, so a first stream gets it
  std::vector<std::string> order_;
  std::uint64_t order_changed_ = 1;
  std::unordered_map<std::string, Entry> units_;
  std::map<std::string, Entry, std::less<>> panels_;
  std::map<std::string, PictureBytes, std::less<>> pictures_;
};

}  // namespace quern::room::view
