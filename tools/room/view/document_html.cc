/*
 * Turns a materialized folio document view into HTML fragments. Each body block becomes one keyed
 * unit, and each run of cells sharing a table attribute becomes one table unit. The header,
 * footer, comment list and change list each become a string of their own. Renderer walks the view
 * once per render and remembers the keys it has handed out. block_element and cell call
 * append_inline, which sweeps over the block's mark boundaries to open one span per evenly styled
 * stretch, taking titles from the comment and change notes built up front and placing the agent's
 * caret where RenderOptions says.
 */
#include "tools/room/view/document_html.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

#include "runtime/folio/blobstore.h"
#include "runtime/folio/schema.h"
#include "runtime/util/unicode.h"
#include "tools/room/view/html_text.h"

namespace quern::room::view {
namespace {

namespace model = folio::model;
namespace keys = folio::model::keys;

// A table grid may hold at most this many gaps per cell before it is listed instead of drawn.
constexpr std::size_t kMaxGridPerCell = 4;
// Caps the level attribute of lists and headings; headings are limited further to h6.
constexpr std::int64_t kMaxLevel = 9;
// Caps the width and height written on a picture.
constexpr std::int64_t kMaxPictureSide = 4096;
// The marks of one block that are shown; the rest of its text shows unmarked.
constexpr std::size_t kMaxMarksShown = 256;

// The texts of the marks that say who did what, by id.
struct MarkNotes {
  std::map<std::string, std::string, std::less<>> changes;   // change id -> "insertion by Ada"
  std::map<std::string, std::string, std::less<>> comments;  // comment id -> "Ada: the text"
};

// An empty author shows as "Unknown author" in titles and lists alike.
std::string author_or_unknown(const std::string& author) { return author.empty() ? "Unknown author" : author; }

// Built once per render, so each stretch finds its title by id instead of scanning the view's
// lists.
MarkNotes mark_notes(const model::DocumentView& view) {
  MarkNotes notes;
  for (const auto& c : view.changes) {
    notes.changes[c.id] = std::string(model::to_string(c.kind)) + " by " + author_or_unknown(c.author);
  }
  for (const auto& c : view.comments) {
    const std::string text = c.text();
    notes.comments[c.id] = author_or_unknown(c.author) + ": " + (text.empty() ? "Empty comment" : text);
  }
  return notes;
}

bool safe_link(std::string_view target) {
  const auto starts = [&](std::string_view prefix) {
    return target.size() > prefix.size() && target.substr(0, prefix.size()) == prefix;
  };
  return starts("https://") || starts("mailto:") || starts("#");
}

// The classes and the title one stretch of text carries, from the marks over it.
struct Style {
  std::string classes;
  std::string title;
  std::optional<std::string> link;
  // Compared with a default Style, so plain text is printed without a span.
  bool operator==(const Style&) const = default;
};

void add_class(std::string& classes, std::string_view name) {
  if (!classes.empty()) classes += ' ';
  classes += name;
}

void add_title(std::string& title, std::string_view line) {
  if (!title.empty()) title += '\n';
  title += line;
}

Style style_of(const std::vector<const crdt::MarkSpan*>& active, bool selected, const MarkNotes& notes) {
  Style s;
  for (const auto* m : active) {
    const std::string* text = m->value.as_str();
    const bool* on = m->value.as_bool();
    // A comment mark's value lists comment ids separated by spaces. For "c1 c2", the note of each
    // known id becomes a title line, and unknown ids add nothing.
    if (m->name == keys::kCommentMark && text != nullptr) {
      add_class(s.classes, "m-comment");
      std::size_t at = 0;
      while (at < text->size()) {
        std::size_t space = text->find(' ', at);
        if (space == std::string::npos) space = text->size();
        const std::string_view id = std::string_view(*text).substr(at, space - at);
        if (auto it = notes.comments.find(id); it != notes.comments.end()) add_title(s.title, it->second);
        at = space + 1;
      }
    } else if ((m->name == keys::kInsertionMark || m->name == keys::kDeletionMark) && text != nullptr) {
      add_class(s.classes, m->name == keys::kInsertionMark ? "m-ins" : "m-del");
      // The value of an insertion or deletion mark is the change id.
      if (auto it = notes.changes.find(*text); it != notes.changes.end()) add_title(s.title, it->second);
    } else if (m->name == keys::kLinkMark && text != nullptr) {
      add_class(s.classes, "m-link");
      add_title(s.title, *text);
      if (safe_link(*text)) s.link = *text;
    } else if (on != nullptr && *on) {
      if (m->name == "bold") add_class(s.classes, "m-b");
      if (m->name == "italic") add_class(s.classes, "m-i");
      if (m->name == "strike") add_class(s.classes, "m-s");
      if (m->name == "code") add_class(s.classes, "m-code");
      if (m->name == "underline") add_class(s.classes, "m-u");
    }
  }
  // The agent's selection is a class laid on top of the marks' own classes.
  if (selected) add_class(s.classes, "agent-range");
  return s;
}

void open_stretch(std::string& out, const Style& s) {
  if (s.link) {
    out += "<a href=\"";
    append_escaped(out, *s.link);
    // The anchor wraps the span, and close_stretch shuts them in the reverse order.
    out += "\" rel=\"noopener noreferrer\" target=\"_blank\">";
  }
  out += "<span";
  if (!s.classes.empty()) {
    out += " class=\"";
    out += s.classes;  // names of this file only
    out += '"';
  }
  if (!s.title.empty()) {
    out += " title=\"";
    append_escaped(out, s.title);
    out += '"';
  }
  out += '>';
}

void close_stretch(std::string& out, const Style& s) {
  out += "</span>";
  if (s.link) out += "</a>";
}

// An empty span titled with the agent's name stands for the caret.
void caret_mark(std::string& out, const Caret& caret) {
  out += "<span class=\"caret\" title=\"";
  append_escaped(out, caret.agent);
  out += "\"></span>";
}

// The block's text with its marks, and the agent's caret when it is in this block.
void append_inline(std::string& out, const model::Block& block, const MarkNotes& notes, const Caret* caret) {
  const std::string& text = block.text;
  // Mark and caret positions count characters, and this maps them to bytes. For "né" it holds 0
  // and 1, then the end 3, and length is 2.
  std::vector<std::size_t> byte_at;  // byte offset of each character, and the end
  byte_at.reserve(text.size() + 1);
  for (std::size_t pos = 0; pos < text.size();) {
    byte_at.push_back(pos);
    (void)unicode::next_char(text, pos);
  }
  const std::size_t length = byte_at.size();
  byte_at.push_back(text.size());

  std::size_t sel_start = length + 1, sel_end = length + 1;
  if (caret != nullptr) {
    // The caret is clamped into the text, with its start never past its end: a caret of 3 to 10 on
    // five characters becomes 3 to 5.
    sel_end = std::min(caret->end, length);
    sel_start = std::min(caret->start, sel_end);
  }
  // A sweep over the cuts: the marks that start by a cut join, those that end by it leave. The
  // marks shown are bounded, so a block cannot make its rendering grow with the square of them.
  std::vector<const crdt::MarkSpan*> by_start;
  for (const auto& m : block.marks) {
    if (by_start.size() == kMaxMarksShown) break;
    // Empty marks and marks starting at or past the end are dropped, and at most kMaxMarksShown of
    // the kept marks are swept.
    if (m.start < m.end && m.start < length) by_start.push_back(&m);
  }
  std::set<std::size_t> cuts{0, length};
  for (const auto* m : by_start) {
    cuts.insert(m->start);
    cuts.insert(std::min(m->end, length));
  }
  if (caret != nullptr) {
    cuts.insert(sel_start);
    cuts.insert(sel_end);
  }
  // Stable, so marks with the same start keep the block's order, and so does their class order.
  std::stable_sort(by_start.begin(), by_start.end(),
                   [](const crdt::MarkSpan* a, const crdt::MarkSpan* b) { return a->start < b->start; });
  std::size_t next_mark = 0;
  std::vector<const crdt::MarkSpan*> active;
  for (auto it = cuts.begin(); it != cuts.end(); ++it) {
    const std::size_t from = *it;
    // sel_end is always a cut, so the caret is drawn exactly once: before the stretch that starts
    // there, or after the last stretch.
    if (caret != nullptr && from == sel_end) caret_mark(out, *caret);
    const auto next = std::next(it);
    if (next == cuts.end()) break;
    const std::size_t to = *next;
    // Marks ended by this cut leave first; then each mark starting by it joins if it still covers
    // the stretch.
    std::erase_if(active, [&](const crdt::MarkSpan* m) { return m->end <= from; });
    while (next_mark < by_start.size() && by_start[next_mark]->start <= from) {
      if (by_start[next_mark]->end > from) active.push_back(by_start[next_mark]);
      ++next_mark;
    }
    // Every caret position is a cut, so each stretch lies wholly inside or outside the selection.
    // An empty selection marks nothing.
    const bool selected = caret != nullptr && sel_start <= from && to <= sel_end && sel_start < sel_end;
    const Style style = style_of(active, selected, notes);
    const std::string_view piece = std::string_view(text).substr(byte_at[from], byte_at[to] - byte_at[from]);
    if (style == Style{}) {
      append_escaped(out, piece);
    } else {
      open_stretch(out, style);
      append_escaped(out, piece);
      close_stretch(out, style);
    }
  }
}

// Left alignment and unknown values add no class.
std::string_view alignment_class(const model::Attrs& attrs) {
  const std::string* align = model::attr_str(attrs, "align");
  if (align == nullptr) return {};
  if (*align == "center") return "al-center";
  if (*align == "right") return "al-right";
  if (*align == "justify") return "al-justify";
  return {};
}

// A missing level gives low, and any value is held to the range from low to 9.
std::int64_t clamped_level(const model::Attrs& attrs, std::int64_t low) {
  return std::clamp(model::attr_int(attrs, "level").value_or(low), low, kMaxLevel);
}

class Renderer {
 public:
  Renderer(const model::DocumentView& view, const RenderOptions& options)
      : view_(view), options_(options), notes_(mark_notes(view)) {}

  DocumentHtml render() {
    DocumentHtml out;
    const auto& body = view_.body();
    // Consecutive cells with the same table attribute form one table; a cell of another table, or
    // any other block, ends it. Body blocks get "b:" keys and tables "t:" keys, a table's key
    // taken from its first cell.
    for (std::size_t i = 0; i < body.size();) {
      const std::string* table = table_of(body[i]);
      if (table == nullptr) {
        out.body.push_back(HtmlUnit{unique_key("b:" + body[i].id), block_element(body[i], &out.images)});
        ++i;
        continue;
      }
      std::size_t end = i + 1;
      while (end < body.size() && table_of(body[end]) != nullptr && *table_of(body[end]) == *table) ++end;
      out.body.push_back(HtmlUnit{unique_key("t:" + body[i].id), table_element(body, i, end)});
      i = end;
    }
    // Header and footer blocks go through block_element with no image list and no table grouping,
    // so a cell there renders as a paragraph.
    out.header = region(model::Region::Header);
    out.footer = region(model::Region::Footer);
    out.comments = comments();
    out.changes = changes();
    return out;
  }

 private:
  // Block ids are unique in a document its writers keep well; a peer's document may still
  // repeat one, and the page keys its elements by these.
  std::string unique_key(std::string key) {
    // The first use of a key keeps it, and repeats get "~2", "~3" and so on. A candidate already
    // taken, such as a block really named "x~2", is skipped.
    if (keys_.insert(key).second) return key;
    std::size_t& n = repeats_[key];
    for (;;) {
      std::string other = key + "~" + std::to_string(++n + 1);
      if (keys_.insert(other).second) return other;
    }
  }

  static const std::string* table_of(const model::Block& block) {
    if (block.kind != "cell") return nullptr;
    return model::attr_str(block.attrs, "table");
  }

  const Caret* caret_in(const model::Block& block) const {
    return options_.caret && options_.caret->block == block.id ? &*options_.caret : nullptr;
  }

  void open(std::string& out, std::string_view tag, std::string classes, const model::Block& block) const {
    const std::string_view align = alignment_class(block.attrs);
    if (!align.empty()) add_class(classes, align);
    // Marks a block whose text begins with the agent's name and a colon, as is_addressed_to
    // checks.
    if (!options_.agent_name.empty() && is_addressed_to(block.text, options_.agent_name))
      add_class(classes, "addressed");
    if (caret_in(block) != nullptr) add_class(classes, "agent-here");
    out += '<';
    out += tag;
    out += " class=\"blk ";
    out += classes;
    out += "\" data-block=\"";
    append_escaped(out, block.id);
    out += "\">";
  }

  std::string block_element(const model::Block& block, std::vector<std::string>* images) const {
    std::string out;
    const Caret* caret = caret_in(block);
    if (block.kind == "heading") {
      // clamped_level holds the level to 1 through 9, and this holds it again to 1 through 6, so a
      // level of 8 renders as h6.
      const std::string tag = "h" + std::to_string(std::clamp<std::int64_t>(clamped_level(block.attrs, 1), 1, 6));
      open(out, tag, "heading", block);
      append_inline(out, block, notes_, caret);
      out += "</" + tag + ">";
      return out;
    }
    if (block.kind == "list_item") {
      const bool ordered = model::attr_bool(block.attrs, "ordered").value_or(false);
      std::string classes = ordered ? "li ol lvl-" : "li ul lvl-";
      classes += std::to_string(clamped_level(block.attrs, 0));
      open(out, "div", classes, block);
      append_inline(out, block, notes_, caret);
      out += "</div>";
      return out;
    }
    if (block.kind == "image") {
      open(out, "figure", "image", block);
      const std::string* blob = model::attr_str(block.attrs, "blob");
      // Only a value passing is_content_hash goes into the src path; anything else shows the
      // placeholder and is not listed.
      if (blob != nullptr && folio::blobstore::is_content_hash(*blob)) {
        out += "<img src=\"/blob/" + *blob + "\" alt=\"";
        append_escaped(out, block.text.empty() ? std::string_view("picture") : std::string_view(block.text));
        out += '"';
        for (const char* side : {"width", "height"}) {
          // Only positive sizes are written, each capped at kMaxPictureSide.
          if (auto v = model::attr_int(block.attrs, side); v && *v > 0) {
            out += ' ';
            out += side;
            out += "=\"" + std::to_string(std::min(*v, kMaxPictureSide)) + '"';
          }
        }
        out += '>';
        // Region rendering passes no list, so only body pictures are collected.
        if (images != nullptr) images->push_back(*blob);
      } else {
        out += "<span class=\"missing\">picture not available</span>";
      }
      if (!block.text.empty()) {
        out += "<figcaption>";
        append_inline(out, block, notes_, caret);
        out += "</figcaption>";
      }
      out += "</figure>";
      return out;
    }
    // Any kind not handled above renders as a paragraph with the extra class "other".
    std::string classes = block.kind == "paragraph" ? "para" : "para other";
    if (model::attr_bool(block.attrs, "toc").value_or(false)) add_class(classes, "toc");
    open(out, "p", classes, block);
    append_inline(out, block, notes_, caret);
    out += "</p>";
    return out;
  }

  // Cells skip open, so they carry no alignment, addressed or agent-here classes, though the caret
  // can still be drawn inside.
  void cell(std::string& out, const model::Block& block) const {
    out += "<td class=\"cell\" data-block=\"";
    append_escaped(out, block.id);
    out += "\">";
    append_inline(out, block, notes_, caret_in(block));
    out += "</td>";
  }

  std::string table_element(const std::vector<model::Block>& body, std::size_t begin, std::size_t end) const {
    const std::size_t count = end - begin;
    std::map<std::pair<std::int64_t, std::int64_t>, const model::Block*> at;
    std::int64_t rows = 0, cols = 0;
    bool placed = true;
    for (std::size_t i = begin; i < end && placed; ++i) {
      const auto row = model::attr_int(body[i].attrs, "row");
      const auto col = model::attr_int(body[i].attrs, "col");
      const auto limit = static_cast<std::int64_t>(count);
      // Each cell needs a non-negative row and column below the cell count, and a position of its
      // own. A single failure lists the whole table one cell per row. The bound also keeps rows *
      // cols within the count squared.
      if (!row || !col || *row < 0 || *col < 0 || *row >= limit || *col >= limit ||
          !at.emplace(std::pair{*row, *col}, &body[i]).second) {
        placed = false;
        break;
      }
      rows = std::max(rows, *row + 1);
      cols = std::max(cols, *col + 1);
    }
    // With three cells at (0,0), (0,1) and (2,2), the grid is 3 by 3, and 9 is at most 4 * 3 + 16,
    // so the grid is drawn with six gap cells.
    if (placed && static_cast<std::size_t>(rows * cols) > kMaxGridPerCell * count + 16) placed = false;

    std::string out = "<table class=\"table\" data-block=\"";
    append_escaped(out, body[begin].id);
    out += "\"><tbody>";
    if (placed) {
      for (std::int64_t r = 0; r < rows; ++r) {
        out += "<tr>";
        for (std::int64_t c = 0; c < cols; ++c) {
          auto it = at.find({r, c});
          if (it == at.end()) {
            out += "<td class=\"cell gap\"></td>";
          } else {
            cell(out, *it->second);
          }
        }
        out += "</tr>";
      }
    } else {
      for (std::size_t i = begin; i < end; ++i) {
        out += "<tr>";
        cell(out, body[i]);
        out += "</tr>";
      }
    }
    out += "</tbody></table>";
    return out;
  }

  std::string region(model::Region r) const {
    std::string out;
    for (const auto& block : view_.region(r)) out += block_element(block, nullptr);
    return out;
  }

  void replies(std::string& out, const model::Comment& comment) const {
    if (comment.replies.empty()) return;
    out += "<ul class=\"replies\">";
    for (const auto& reply : comment.replies) {
      const std::string text = reply.text();
      out += "<li><b>";
      append_escaped(out, author_or_unknown(reply.author));
      out += "</b> ";
      append_escaped(out, text.empty() ? "Empty reply" : text);
      out += "</li>";
    }
    out += "</ul>";
  }

  std::string comments() const {
    if (view_.comments.empty()) return {};
    std::string out = "<ul class=\"comments\">";
    for (const auto& comment : view_.comments) {
      const std::string text = comment.text();
      out += "<li class=\"comment\"";
      if (comment.anchor) {
        out += " data-block=\"";
        append_escaped(out, comment.anchor->block);
        out += '"';
      }
      out += "><b>";
      append_escaped(out, author_or_unknown(comment.author));
      out += "</b> ";
      append_escaped(out, text.empty() ? "Empty comment" : text);
      replies(out, comment);
      out += "</li>";
    }
    out += "</ul>";
    return out;
  }

  std::string changes() const {
    if (view_.changes.empty()) return {};
    std::string out = "<ul class=\"changes\">";
    for (const auto& change : view_.changes) {
      // Every kind other than insertion gets the deletion class.
      out += change.kind == model::ChangeKind::Insertion ? "<li class=\"m-ins\">" : "<li class=\"m-del\">";
      append_escaped(out, model::to_string(change.kind));
      out += " by ";
      append_escaped(out, author_or_unknown(change.author));
      out += "</li>";
    }
    out += "</ul>";
    return out;
  }

  const model::DocumentView& view_;
  const RenderOptions& options_;
  MarkNotes notes_;
  std::set<std::string> keys_;
  std::map<std::string, std::size_t> repeats_;
};

}  // namespace

// Compares, ignoring case, the part of the trimmed text before its first colon with the name. "
// writer: look here" is addressed to "Writer", "writer look: here" is not, and an empty name
// matches nothing.
bool is_addressed_to(std::string_view text, std::string_view name) {
  if (name.empty()) return false;
  const std::string_view trimmed = unicode::trim(text);
  const std::size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos) return false;
  return unicode::to_lower(trimmed.substr(0, colon)) == unicode::to_lower(name);
}

// Each call makes a fresh Renderer, so repeated keys are counted within one render only.
DocumentHtml render_document(const folio::model::DocumentView& view, const RenderOptions& options) {
  return Renderer(view, options).render();
}

}  // namespace quern::room::view
