// The EXIF orientation of a picture: how its stored pixels must be turned or mirrored to be the
// right way up. Read from the EXIF block of a JPEG (the APP1 segment), PNG (the eXIf chunk) or
// WebP (the EXIF chunk); the other formats the decoders read carry none. The block is parsed by
// libexif; only tag 0x0112 of the primary image directory (IFD0) is looked at.
#pragma once

#include <optional>

#include "apps/photos/src/pixels.h"

namespace quern::photos {

// The orientation, 1–8, or nothing: no EXIF block, no such field, a field whose type is not
// BYTE, SHORT or LONG, one without elements, or a first element that is not 1–8. Malformed
// metadata is never an error; the picture is then used as stored.
std::optional<int> exif_orientation(ByteView picture);

// The EXIF block of a JPEG, PNG or WebP picture as it is stored: a TIFF structure, preceded by
// "Exif\0\0" in a JPEG (and sometimes elsewhere). Nothing when there is none.
std::optional<ByteView> find_exif_block(ByteView picture);

}  // namespace quern::photos
