// The content a photos document denotes: the picture open in the viewer with its edits applied,
// rendered as PNG and put into the blob store, so that a later step can hand the current
// photograph to another application. The surface's content hook returns the content reference;
// when the picture's bytes cannot be had it tells people so (kPictureBytesUnavailable, with the
// picture's path and content reference), and it says nothing for the other failures.
//
// Reads the document on the caller's thread; reads the picture from the blob store or the file
// the document names (picture_bytes.h says how that untrusted path is read) and writes the
// store.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/crdt/document.h"
#include "runtime/folio/blobstore.h"

namespace quern::photos {

inline constexpr std::string_view kPictureBytesUnavailable =
    "cannot get the photograph's bytes: neither the path in the document nor its content is available to this "
    "participant";

struct OpenPictureFailure {
  enum class Reason {
    NoOpenPicture,   // the viewer holds no picture
    NoPictureBytes,  // neither the stored content nor the file at the path could be read
    NotRendered,     // the bytes do not decode, or the PNG could not be encoded
    NotStored,       // the blob store refused the PNG
  };
  Reason reason;
  // The open picture's path and content reference (empty without an open picture).
  std::string path;
  std::optional<std::string> content;
};

// The content reference of the open picture rendered under the current edits.
std::expected<std::string, OpenPictureFailure> render_open_picture(const crdt::Document& document,
                                                                   folio::blobstore::Store& store);
// The same with the process's blob store (`folio::blobstore::default_store`).
std::expected<std::string, OpenPictureFailure> render_open_picture(const crdt::Document& document);

}  // namespace quern::photos
