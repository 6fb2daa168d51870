#include "apps/photos/src/exif_orientation.h"

#include <libexif/exif-data.h>

#include <cstring>
#include <string_view>

#include "apps/photos/src/decoder.h"

namespace quern::photos {

namespace {

constexpr std::string_view kExifHeader{"Exif\0\0", 6};
constexpr ExifTag kOrientationTag = EXIF_TAG_ORIENTATION;  // 0x0112

bool exif_bytes_at(ByteView b, std::size_t at, std::string_view magic) {
  return at <= b.size() && b.size() - at >= magic.size() && std::memcmp(b.data() + at, magic.data(), magic.size()) == 0;
}
std::uint32_t exif_be16(ByteView b, std::size_t at) { return (std::uint32_t{b[at]} << 8) | b[at + 1]; }
std::uint32_t exif_be32(ByteView b, std::size_t at) { return (exif_be16(b, at) << 16) | exif_be16(b, at + 2); }
std::uint32_t exif_le32(ByteView b, std::size_t at) {
  return b[at] | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) | (std::uint32_t{b[at + 3]} << 24);
}

// The marker segments up to the start of the scan; the first APP1 that holds EXIF.
std::optional<ByteView> jpeg_exif(ByteView b) {
  std::size_t at = 2;
  while (at + 4 <= b.size()) {
    if (b[at] != 0xFF) return std::nullopt;
    const std::uint8_t marker = b[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // markers without a length
      at += 2;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // start of scan, end of image
    const std::size_t length = exif_be16(b, at + 2);
    if (length < 2 || length > b.size() - at - 2) return std::nullopt;
    const ByteView segment = b.subspan(at + 4, length - 2);
    if (marker == 0xE1 && exif_bytes_at(segment, 0, kExifHeader)) return segment;
    at += 2 + length;
  }
  return std::nullopt;
}

// The chunks from the signature to the end; the first eXIf.
std::optional<ByteView> png_exif(ByteView b) {
  std::size_t at = 8;
  while (at + 12 <= b.size()) {
    const std::size_t length = exif_be32(b, at);
    if (length > b.size() - at - 12) return std::nullopt;
    if (exif_bytes_at(b, at + 4, "eXIf")) return b.subspan(at + 8, length);
    if (exif_bytes_at(b, at + 4, "IEND")) return std::nullopt;
    at += 12 + length;
  }
  return std::nullopt;
}

// The chunks of the RIFF container; the first EXIF.
std::optional<ByteView> webp_exif(ByteView b) {
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    const std::size_t length = exif_le32(b, at + 4);
    if (length > b.size() - at - 8) return std::nullopt;
    if (exif_bytes_at(b, at, "EXIF")) return b.subspan(at + 8, length);
    at += 8 + length + (length & 1);
  }
  return std::nullopt;
}

// The first element of the field when it is of type BYTE, SHORT or LONG.
std::optional<std::uint32_t> first_unsigned(const ExifEntry& entry, ExifByteOrder order) {
  if (entry.components < 1 || entry.data == nullptr) return std::nullopt;
  switch (entry.format) {
    case EXIF_FORMAT_BYTE:
      if (entry.size < 1) return std::nullopt;
      return entry.data[0];
    case EXIF_FORMAT_SHORT:
      if (entry.size < 2) return std::nullopt;
      return exif_get_short(entry.data, order);
    case EXIF_FORMAT_LONG:
      if (entry.size < 4) return std::nullopt;
      return exif_get_long(entry.data, order);
    default: return std::nullopt;
  }
}

class ExifDataRef {
 public:
  ExifDataRef() : data_(exif_data_new()) {}
  ~ExifDataRef() {
    if (data_ != nullptr) exif_data_unref(data_);
  }
  ExifDataRef(const ExifDataRef&) = delete;
  ExifDataRef& operator=(const ExifDataRef&) = delete;
  ExifData* get() const { return data_; }

 private:
  ExifData* data_;
};

}  // namespace

std::optional<ByteView> find_exif_block(ByteView picture) {
  switch (guess_format(picture).value_or(PictureFormat::kBmp)) {
    case PictureFormat::kJpeg: return jpeg_exif(picture);
    case PictureFormat::kPng: return png_exif(picture);
    case PictureFormat::kWebP: return webp_exif(picture);
    default: return std::nullopt;
  }
}

std::optional<int> exif_orientation(ByteView picture) {
  const auto block = find_exif_block(picture);
  if (!block || block->size() > kMaxPictureBytes) return std::nullopt;
  // libexif takes a bare TIFF structure only behind the "Exif\0\0" header.
  Bytes framed;
  ByteView tiff = *block;
  if (!exif_bytes_at(tiff, 0, kExifHeader)) {
    framed.reserve(kExifHeader.size() + tiff.size());
    framed.insert(framed.end(), kExifHeader.begin(), kExifHeader.end());
    framed.insert(framed.end(), tiff.begin(), tiff.end());
    tiff = framed;
  }
  ExifDataRef data;
  if (data.get() == nullptr) return std::nullopt;
  // As stored: no tags dropped, and no "fixing" that would rewrite a field's type or value.
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_IGNORE_UNKNOWN_TAGS);
  exif_data_unset_option(data.get(), EXIF_DATA_OPTION_FOLLOW_SPECIFICATION);
  exif_data_load_data(data.get(), tiff.data(), static_cast<unsigned int>(tiff.size()));
  const ExifEntry* entry = exif_content_get_entry(data.get()->ifd[EXIF_IFD_0], kOrientationTag);
  if (entry == nullptr) return std::nullopt;
  const auto value = first_unsigned(*entry, exif_data_get_byte_order(data.get()));
  if (!value || *value >= 65536 || *value < 1 || *value > 8) return std::nullopt;
  return static_cast<int>(*value);
}

}  // namespace quern::photos
