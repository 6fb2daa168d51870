/*
 * Keeps the published rendering under one mutex and turns it into version-stamped JSON deltas for
 * streams. Publishers stamp each unit or panel whose HTML differs with the next version, then wake
 * the waiters. next_update blocks on the condition variable until the version passes the stream's
 * own `since`, and update_since then gathers only the entries stamped after it.
 */
#include "tools/room/view/live_view.h"

#include "runtime/util/json.h"

namespace quern::room::view {

void LiveView::publish_body(const std::vector<HtmlUnit>& body) {
  std::lock_guard lock(mu_);
  const std::uint64_t next = version_ + 1;
  bool moved = body.size() != order_.size();
  std::unordered_map<std::string, Entry> units;
  units.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    const HtmlUnit& unit = body[i];
    // A different count, or any key at a new position, means the whole order is resent.
    if (!moved && order_[i] != unit.key) moved = true;
    Entry entry{unit.html, next};
    // Unchanged HTML keeps its old stamp, and new or altered units get `next`. Example: publishing
    // version 6, a unit stamped 3 with the same HTML stays 3, so a stream at since 4 does not
    // receive it again.
    if (auto it = units_.find(unit.key); it != units_.end() && it->second.html == unit.html) {
      entry.changed = it->second.changed;
    }
    units.insert_or_assign(unit.key, std::move(entry));
  }
  bool any = moved;
  for (const auto& [key, entry] : units) any = any || entry.changed == next;
  // Same order and no new HTML: the version stays, so no stream wakes for a no-op.
  if (!any) return;
  if (moved) {
    order_.clear();
    order_.reserve(body.size());
    for (const auto& unit : body) order_.push_back(unit.key);
    order_changed_ = next;
  }
  units_ = std::move(units);
  version_ = next;
  changed_.notify_all();
}

void LiveView::publish_panel(std::string_view name, std::string html) {
  std::lock_guard lock(mu_);
  auto it = panels_.find(name);
  // Equal HTML, or an empty text for a panel never published, is not a change. Emptying an
  // existing panel is stored, so streams learn of it.
  if (it != panels_.end() && it->second.html == html) return;
  if (it == panels_.end() && html.empty()) return;
  ++version_;
  panels_.insert_or_assign(std::string(name), Entry{std::move(html), version_});
  changed_.notify_all();
}

// Replaces the whole set, so a hash no longer listed stops being fetchable. It does not raise the
// version.
void LiveView::publish_pictures(std::map<std::string, PictureBytes> pictures) {
  std::lock_guard lock(mu_);
  pictures_.clear();
  for (auto& [hash, bytes] : pictures) pictures_.emplace(hash, std::move(bytes));
}

std::optional<PictureBytes> LiveView::picture(std::string_view hash) const {
  std::lock_guard lock(mu_);
  auto it = pictures_.find(hash);
  if (it == pictures_.end()) return std::nullopt;
  return it->second;
}

std::string LiveView::update_since(std::uint64_t since) const {
  Json update{{"v", version_}, {"full", since == 0}};
  // Only keys in order_ are sent; the page learns of removed units from the new order.
  if (since == 0 || order_changed_ > since) update["order"] = order_;
  Json units = Json::object();
  for (const auto& key : order_) {
    const Entry& entry = units_.at(key);
    if (entry.changed > since) units[key] = entry.html;
  }
  update["units"] = std::move(units);
  Json panels = Json::object();
  for (const auto& [name, entry] : panels_) {
    if (entry.changed > since) panels[name] = entry.html;
  }
  update["panels"] = std::move(panels);
  return dump_json(update);
}

std::optional<std::string> LiveView::next_update(std::uint64_t& since, Duration timeout) {
  std::unique_lock lock(mu_);
  // The predicate covers spurious wakeups. A timeout with nothing newer yields nothing.
  if (!changed_.wait_for(lock, timeout, [&] { return closed_ || version_ > since; })) return std::nullopt;
  if (closed_) return std::nullopt;
  std::string update = update_since(since);
  since = version_;
  return update;
}

std::uint64_t LiveView::version() const {
  std::lock_guard lock(mu_);
  return version_;
}

void LiveView::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  changed_.notify_all();
}

bool LiveView::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

}  // namespace quern::room::view
