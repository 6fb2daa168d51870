/*
 * Builds the HTML of the room's side panels from documents: the runs agents recorded, a log of
 * invocations, chat channels and a photo library. All text goes through html_text, and each list
 * is capped by a kMax count so a panel stays bounded. An empty string means the panel has nothing
 * to show. Shared helpers print times as UTC clock time, and print an actor by its bytes when they
 * are printable text, else as hex. InvocationLog keeps state between calls: announced and settled
 * update lines by invocation id, newest first, and html renders them.
 */
#include "tools/room/view/room_panels.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <map>

#include "apps/chat/src/doc.h"
#include "apps/photos/src/doc.h"
#include "apps/photos/src/library.h"
#include "runtime/collab/action_terms.h"
#include "runtime/folio/blobstore.h"
#include "runtime/folio/history.h"
#include "runtime/ui/history_source.h"
#include "runtime/util/unicode.h"
#include "tools/room/view/html_text.h"

namespace quern::room::view {
namespace {

namespace runs = ui::history_source::runs;

// The steps listed per run; the rest are summed up as "and N more".
constexpr std::size_t kMaxStepsShown = 40;

// Only `text` is escaped. `open` and `close` are written as given, so they must hold only fixed
// markup.
void tag(std::string& out, std::string_view open, std::string_view text, std::string_view close) {
  out += open;
  append_escaped(out, text);
  out += close;
}

void when(std::string& out, std::int64_t ms) {
  const std::string time = clock_time(ms);
  if (!time.empty()) tag(out, " <span class=\"when\">", time, "</span>");
}

bool printable(std::string_view text) {
  // Valid UTF-8 with no C0 control byte; an empty or unprintable actor falls back to hex.
  if (text.empty() || !unicode::is_valid_utf8(text)) return false;
  return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

}  // namespace

std::string clock_time(std::int64_t ms) {
  // Zero or negative means no known time. Example: 3,723,000 ms is 3,723 s, shown as 01:02:03 UTC.
  if (ms <= 0) return {};
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm parts{};
  if (gmtime_r(&seconds, &parts) == nullptr) return {};
  // "HH:MM:SS" and its terminator take 9 bytes, within the 16 here.
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &parts);
  return text;
}

std::string actor_name(const crdt::ActorId& actor) {
  const auto bytes = actor.bytes();
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return printable(text) ? std::string(text) : actor.to_hex_string();
}

std::string runs_html(const crdt::Document& document) {
  auto stored = runs::read_runs(document);
  if (!stored || stored->empty()) return {};
  struct Entry {
    std::string author;
    std::int64_t time = 0;
  };
  // Keyed like the ids that runs store, so an assigned_by or step entry id finds its author and
  // time.
  std::map<std::string, Entry, std::less<>> entries;  // "entry:HEX" -> who and when
  for (const auto& v : folio::history::versions(document, "")) {
    entries.emplace("entry:" + v.hash_hex, Entry{actor_name(v.actor), v.time});
  }
  const auto entry = [&](const std::string& id) -> const Entry* {
    auto it = entries.find(id);
    return it == entries.end() ? nullptr : &it->second;
  };

  std::string out = "<ol class=\"runs\" reversed>";
  std::size_t shown = 0;
  // Newest run first, walking the stored list from its end, at most kMaxRunsShown of them.
  for (auto run = stored->rbegin(); run != stored->rend() && shown < kMaxRunsShown; ++run, ++shown) {
    out += "<li class=\"run\">";
    tag(out, "<b>", run->label, "</b>");
    std::string agent = run->agent;
    // An agent stored as a hex actor id shows its readable name; other text shows as stored.
    if (auto actor = crdt::ActorId::from_hex(run->agent)) agent = actor_name(*actor);
    tag(out, " by ", agent, "");
    if (run->assigned_by) {
      if (const Entry* asked = entry(*run->assigned_by)) {
        tag(out, ", asked by ", asked->author, "");
        when(out, asked->time);
      }
    }
    if (!run->steps.empty()) {
      out += "<ol class=\"steps\">";
      for (std::size_t i = 0; i < run->steps.size() && i < kMaxStepsShown; ++i) {
        tag(out, "<li>", run->steps[i].label, "");
        if (const Entry* made = entry(run->steps[i].entry)) when(out, made->time);
        out += "</li>";
      }
      if (run->steps.size() > kMaxStepsShown) {
        out += "<li>and " + std::to_string(run->steps.size() - kMaxStepsShown) + " more</li>";
      }
      out += "</ol>";
    }
    out += "</li>";
  }
  out += "</ol>";
  return out;
}

InvocationLine* InvocationLog::find(std::string_view id) {
  // An empty id never matches, so invocations without an id each get their own line.
  if (id.empty()) return nullptr;
  for (auto& line : lines_) {
    if (line.id == id) return &line;
  }
  return nullptr;
}

void InvocationLog::announced(const std::string& agent, const collab::Invocation& invocation, std::int64_t at_ms) {
  InvocationLine line{
      invocation.invocation_id, agent, invocation.label, invocation.resource.label, "running", std::string(), at_ms};
  if (line.resource.empty()) line.resource = invocation.resource.id;
  // A repeated announcement overwrites its line in place, keeping its position.
  if (InvocationLine* old = find(invocation.invocation_id)) {
    *old = std::move(line);
    return;
  }
  lines_.push_front(std::move(line));
  // New lines go at the front, and past kMaxInvocationsShown the oldest drops off the back.
  if (lines_.size() > kMaxInvocationsShown) lines_.pop_back();
}

void InvocationLog::settled(const std::string& agent, const collab::InvocationOutcome& outcome, std::int64_t at_ms) {
  InvocationLine* line = find(outcome.invocation.invocation_id);
  // A settlement with no announcement first adds a running line. find failed, so announced put it
  // at the front.
  if (line == nullptr) {
    announced(agent, outcome.invocation, at_ms);
    line = &lines_.front();
  }
  line->state = std::string(collab::name_of(outcome.status));
  line->message = outcome.message;
}

std::string InvocationLog::html() const {
  if (lines_.empty()) return {};
  std::string out = "<ul class=\"invocations\">";
  for (const auto& line : lines_) {
    out += "<li class=\"invocation\">";
    tag(out, "<b>", line.agent, "</b> ");
    append_escaped(out, line.label.empty() ? std::string_view("an action") : std::string_view(line.label));
    if (!line.resource.empty()) tag(out, " <span class=\"resource\">on ", line.resource, "</span>");
    // State names become class names with each non-alphanumeric byte turned into '-', e.g. "timed
    // out" gives "state-timed-out".
    std::string state_class = line.state;
    std::replace_if(
        state_class.begin(), state_class.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); },
        '-');
    out += " <span class=\"state state-" + escaped(state_class) + "\">";
    append_escaped(out, line.state);
    out += "</span>";
    when(out, line.at_ms);
    if (!line.message.empty()) tag(out, "<div class=\"message\">", line.message, "</div>");
    out += "</li>";
  }
  out += "</ul>";
  return out;
}

std::string chat_html(const crdt::Document& document) {
  if (!chat::is_chat_document(document)) return {};
  const auto channels = chat::channels(document);
  if (channels.empty()) return {};
  const auto people = chat::people(document);
  std::string out;
  std::size_t shown = 0;
  for (const auto& channel : channels) {
    if (shown++ == kMaxChannelsShown) break;
    tag(out, "<div class=\"chat-channel\"># ", channel.name.empty() ? channel.id : channel.name, "</div>");
    const std::size_t count = chat::message_count(document, channel.id);
    if (count == 0) {
      out += "<p class=\"empty\">No messages.</p>";
      continue;
    }
    const auto messages = chat::messages(document, channel.id);
    out += "<ul class=\"chat-messages\">";
    // The newest kMaxMessagesShown messages. With 130 messages and a cap of 50, index 80 is the
    // first shown.
    const std::size_t first = messages.size() > kMaxMessagesShown ? messages.size() - kMaxMessagesShown : 0;
    for (std::size_t i = first; i < messages.size(); ++i) {
      const auto& m = messages[i];
      auto person = people.find(m.author);
      const std::string& author =
          person != people.end() && !person->second.name.empty() ? person->second.name : m.author;
      out += "<li>";
      tag(out, "<span class=\"chat-author\">", author, "</span> ");
      append_escaped(out, m.text);
      if (m.attachment) tag(out, " <span class=\"when\">[", m.attachment->name, "]</span>");
      // Chat times are seconds. The upper bound keeps the multiplication by 1000 from overflowing.
      if (m.ts > 0 && m.ts < std::numeric_limits<std::int64_t>::max() / 1000) when(out, m.ts * 1000);  // seconds
      out += "</li>";
    }
    out += "</ul>";
  }
  return out;
}

std::string photos_html(const crdt::Document& document, std::vector<std::string>& pictures) {
  if (!photos::is_photos_document(document)) return {};
  std::string out;
  const auto picture = [&](const photos::OpenImage& image, std::string_view classes) {
    const std::string label = image.name.empty() ? image.path : image.name;
    // Only a hash that passes is_content_hash becomes a /blob/ address and is added to `pictures`.
    // Anything else shows its label as text.
    if (image.content && folio::blobstore::is_content_hash(*image.content)) {
      pictures.push_back(*image.content);
      out += "<img class=\"";
      out += classes;
      // The hash is written without escaping; only hashes checked above reach this line.
      out += "\" src=\"/blob/" + *image.content + "\" alt=\"";
      append_escaped(out, label);
      out += "\" title=\"";
      append_escaped(out, label);
      out += "\">";
    } else {
      tag(out, "<span class=\"missing\">", label, "</span>");
    }
  };
  if (auto open = photos::load_open_image(document)) {
    out += "<div class=\"open-picture\"><b>Open:</b> ";
    picture(*open, "open");
    out += "</div>";
  }
  if (auto library = photos::load_library(document); library && !library->photos.empty()) {
    // The counts cover the whole library, while at most kMaxPhotosShown thumbnails follow.
    out += "<p>" + std::to_string(library->photos.size()) + " photographs, " + std::to_string(library->albums.size()) +
           " albums</p><div class=\"photo-grid\">";
    for (std::size_t i = 0; i < library->photos.size() && i < kMaxPhotosShown; ++i) {
      picture(library->photos[i].image, "thumb");
    }
    out += "</div>";
  }
  return out;
}

}  // namespace quern::room::view
