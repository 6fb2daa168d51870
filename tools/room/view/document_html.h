// The word-processor document as HTML for the room view: the body as a list of top-level
// elements ("units"), each rendered on its own so that a change re-renders and resends only the
// units it touched, and the header, footer, comments and tracked changes as panels.
//
// What a unit holds:
//   - a paragraph, heading, list item, image or block of another kind: one element, keyed
//     "b:" and the block id, carrying the block id in `data-block`;
//   - a table: the body's consecutive "cell" blocks whose "table" attribute holds the same
//     text, as one <table> keyed "t:" and the first cell's id (cells placed by "row" and "col";
//     a grid that would be mostly gaps lists the cells in order instead).
// Lists are flat elements with their level and kind as classes; the page numbers ordered ones.
// Marks become classes (bold, italic, strike, code, comment anchors, tracked insertions and
// deletions; the first 256 marks of a block); a link becomes an <a> only for https, mailto and
// #bookmark targets.
//
// Everything from the document goes through html_text.h, ids and attribute values included;
// a picture is referred to only by a well-formed content hash (`/blob/HASH`). Rendering never
// fails: values of the wrong type are ignored, offsets and sizes are clamped.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "runtime/folio/document_view.h"

namespace quern::room::view {

// Where the agent last said it works: a range of one body block (start == end: a caret).
struct Caret {
  std::string block;
  std::size_t start = 0;
  std::size_t end = 0;
  std::string agent;
  bool operator==(const Caret&) const = default;
};

struct RenderOptions {
  // Paragraphs that start with this name and a colon (letter case aside) are marked as
  // addressed to the agent or answered by it. Empty: none is.
  std::string agent_name;
  std::optional<Caret> caret;
};

struct HtmlUnit {
  std::string key;
  std::string html;
  bool operator==(const HtmlUnit&) const = default;
};

struct DocumentHtml {
  std::vector<HtmlUnit> body;
  std::string header;               // empty when the region is
  std::string footer;               // empty when the region is
  std::string comments;             // one entry per comment with its replies; empty when there are none
  std::string changes;              // one entry per tracked change; empty when there are none
  std::vector<std::string> images;  // content hashes of the pictures the body shows, in order
};

DocumentHtml render_document(const folio::model::DocumentView& view, const RenderOptions& options);

// Whether `text` is addressed to `name`: it starts (after white space) with the name and a
// colon, letter case aside.
bool is_addressed_to(std::string_view text, std::string_view name);

}  // namespace quern::room::view
