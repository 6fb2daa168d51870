/*
 * Checks a post's id, text size and optional attachment against the header's limits without
 * reading any document. Each check stops at the first limit broken.
 */
#include "apps/chat/src/post_limits.h"

#include <algorithm>
#include <string_view>

#include "runtime/folio/id_gen.h"
#include "runtime/util/unicode.h"

namespace quern::chat {
namespace {

// C0 controls, DEL and C1 controls, by code point.
bool is_control(char32_t c) { return c <= 31 || (c >= 127 && c <= 159); }

bool name_within_limits(std::string_view name) {
  if (name.empty() || name.size() > kMaxAttachmentNameBytes) return false;
  std::size_t pos = 0;
  while (pos < name.size())
    if (is_control(unicode::next_char(name, pos))) return false;
  return true;
}

bool is_blob_hash(std::string_view blob) {
  return blob.size() == kBlobHexDigits && std::all_of(blob.begin(), blob.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

bool size_within_limits(std::uint64_t size) { return size >= 1 && size <= kMaxAttachmentBytes; }

}  // namespace

bool attachment_within_limits(const Attachment& a) {
  if (!name_within_limits(a.name) || !is_blob_hash(a.blob)) return false;
  switch (a.kind) {
    // Images need both sides between 1 and 16,384 and skip the size check. Videos allow zero sides
    // but need a size between 1 and 33,554,432 bytes. Files check only the size.
    case Attachment::Kind::Image: return a.w >= 1 && a.w <= kMaxAttachmentSide && a.h >= 1 && a.h <= kMaxAttachmentSide;
    case Attachment::Kind::Video:
      return a.w <= kMaxAttachmentSide && a.h <= kMaxAttachmentSide && size_within_limits(a.size);
    case Attachment::Kind::File: return size_within_limits(a.size);
  }
  // Reached only when kind holds none of the three enumerators.
  return false;
}

bool within_post_limits(const SendMessage& post) {
  return folio::model::is_identifier_token(post.id) && post.text.size() <= kMaxMessageTextBytes &&
         (!post.attachment || attachment_within_limits(*post.attachment));
}

}  // namespace quern::chat
