// BMP, read here. Accepted: the OS/2 core header (12 bytes) and the Windows headers of 40, 52,
// 56, 108 and 124 bytes; 1, 4 and 8 bits per pixel with a palette, 16 and 32 bits uncompressed
// (5-5-5 and 8-8-8 with the fourth byte unused) or with bit-field masks, and 24 bits. Rows
// bottom-up or (negative height) top-down. Run-length compressed pictures are refused.
//
// Every offset is checked against the bytes before it is read: the header, the masks and the
// palette must lie inside the file, and so must every row of pixels (a truncated file is
// refused before anything is allocated). Sizes are computed in 64 bits.
#include <algorithm>
#include <array>
#include <bit>

#include "apps/photos/src/decoder.h"

namespace quern::photos::decoders {

namespace {

// The file header comes before the info header; the info header's size field at offset 14 picks
// which header layout is parsed.
constexpr std::size_t kBmpFileHeaderBytes = 14;
// Any compression code other than these three, including the run-length codes, is refused by the
// switch on bits_.
constexpr std::uint32_t kBmpRgb = 0;
constexpr std::uint32_t kBmpBitFields = 3;
constexpr std::uint32_t kBmpAlphaBitFields = 6;

// Little-endian reads; the caller must already know that at+1, or at+3 for the 32-bit read, lies
// inside b.
std::uint32_t bmp_le16(ByteView b, std::size_t at) { return b[at] | (std::uint32_t{b[at + 1]} << 8); }
std::uint32_t bmp_le32(ByteView b, std::size_t at) { return bmp_le16(b, at) | (bmp_le16(b, at + 2) << 16); }

// One channel of a packed pixel: the bits under a mask, scaled to 0…255.
struct BmpChannel {
  std::uint32_t mask = 0;
  int shift = 0;
  std::uint64_t max = 0;  // the mask shifted down: the largest value the channel holds

  // shift counts the trailing zero bits, so the lowest bit of the mask lands at bit 0. A zero mask
  // gives max 0, which read treats as a channel the pixel does not have.
  static BmpChannel of(std::uint32_t mask) {
    if (mask == 0) return {};
    const int shift = std::countr_zero(mask);
    return {mask, shift, mask >> shift};
  }
  std::uint8_t read(std::uint32_t pixel, std::uint8_t absent) const {
    if (max == 0) return absent;
    // Scales to 0–255, rounding to nearest: a 5-bit field (mask 0x7C00, shift 10, max 31) holding
    // 16 gives (16·255 + 15) / 31 = 132, and one holding 31 gives 255.
    return static_cast<std::uint8_t>((((pixel & mask) >> shift) * 255 + max / 2) / max);
  }
};

// read_header must succeed before decode is called, which open_bmp ensures; read_header fills
// either palette_ or channels_, and read_row uses the one that matches bits_.
class BmpDecoder final : public PictureDecoder {
 public:
  explicit BmpDecoder(ByteView bytes) : bytes_(bytes) {}

  bool read_header() {
    const ByteView b = bytes_;
    // 18 bytes: the file header plus the four-byte header size read at offset 14.
    if (b.size() < kBmpFileHeaderBytes + 4) return false;
    const std::uint64_t data_at = bmp_le32(b, 10);
    const std::uint32_t header = bmp_le32(b, 14);
    std::uint64_t width = 0, height = 0;
    std::size_t palette_at = 0, palette_entry = 4;
    std::uint32_t palette_count = 0;
    std::uint32_t compression = kBmpRgb;
    std::array<std::uint32_t, 4> masks{};
    bool masks_given = false;
    // OS/2 core header: 16-bit unsigned width and height, no compression field, and 3-byte palette
    // entries; the palette count stays 0, so the full 2^bits palette is required.
    if (header == 12) {
      if (b.size() < kBmpFileHeaderBytes + 12) return false;
      width = bmp_le16(b, 18);
      height = bmp_le16(b, 20);
      bits_ = bmp_le16(b, 24);
      palette_at = kBmpFileHeaderBytes + 12;
      palette_entry = 3;
    } else if (header == 40 || header == 52 || header == 56 || header == 108 || header == 124) {
      if (b.size() < kBmpFileHeaderBytes + header) return false;
      const auto signed_width = static_cast<std::int32_t>(bmp_le32(b, 18));
      const auto signed_height = static_cast<std::int32_t>(bmp_le32(b, 22));
      if (signed_width <= 0 || signed_height == 0) return false;
      width = static_cast<std::uint64_t>(signed_width);
      top_down_ = signed_height < 0;
      // The height is negated in 64 bits so that the most negative 32-bit height does not
      // overflow.
      height = top_down_ ? static_cast<std::uint64_t>(-std::int64_t{signed_height})
                         : static_cast<std::uint64_t>(signed_height);
      bits_ = bmp_le16(b, 28);
      compression = bmp_le32(b, 30);
      palette_count = bmp_le32(b, 46);
      palette_at = kBmpFileHeaderBytes + header;
      if (compression == kBmpBitFields || compression == kBmpAlphaBitFields) {
        // The masks start right after the 40-byte part of the header; a fourth (alpha) mask is
        // read when the compression asks for it or when a header of 56 bytes or more has room for
        // it.
        const std::size_t mask_count = compression == kBmpAlphaBitFields || header >= 56 ? 4 : 3;
        const std::size_t masks_at = kBmpFileHeaderBytes + 40;
        if (b.size() < masks_at + 4 * mask_count) return false;
        for (std::size_t i = 0; i < mask_count; ++i) masks[i] = bmp_le32(b, masks_at + 4 * i);
        // With the 40-byte header the masks lie after the header itself, so the palette offset
        // moves past them.
        if (header == 40) palette_at += 4 * mask_count;
        masks_given = true;
      }
    } else {
      return false;
    }

    switch (bits_) {
      case 1:
      case 4:
      case 8:
        if (compression != kBmpRgb) return false;
        // A count of 0, or one above 2^bits, means the full palette: 8 bits gives 256 entries.
        if (palette_count == 0 || palette_count > (1u << bits_)) palette_count = 1u << bits_;
        // Divides instead of multiplying, so count × entry size cannot overflow; the whole palette
        // must fit before any entry is read.
        if (palette_at > b.size() || (b.size() - palette_at) / palette_entry < palette_count) return false;
        for (std::uint32_t i = 0; i < palette_count; ++i) {
          const std::uint8_t* entry = b.data() + palette_at + i * palette_entry;
          // Entries are stored blue, green, red and are kept as red, green, blue.
          palette_.push_back({entry[2], entry[1], entry[0]});
        }
        break;
      case 16:
      case 32:
        if (compression != kBmpRgb && !masks_given) return false;
        if (!masks_given) {
          // Without masks, 16 bits is 5-5-5 and 32 bits is 8-8-8 with the top byte ignored; the
          // zero alpha mask makes alpha read as 255.
          masks = bits_ == 16 ? std::array<std::uint32_t, 4>{0x7C00, 0x03E0, 0x001F, 0}
                              : std::array<std::uint32_t, 4>{0xFF0000, 0xFF00, 0xFF, 0};
        }
        for (std::size_t i = 0; i < 4; ++i) channels_[i] = BmpChannel::of(masks[i]);
        break;
      case 24:
        if (compression != kBmpRgb) return false;
        break;
      default: return false;
    }

    if (!picture_size_allowed(width, height)) return false;
    width_ = static_cast<std::uint32_t>(width);
    height_ = static_cast<std::uint32_t>(height);
    // Rows are padded to a multiple of 4 bytes: 24 bits at width 5 gives (120 + 31) / 32 · 4 = 16
    // bytes.
    stride_ = (std::uint64_t{bits_} * width_ + 31) / 32 * 4;
    data_at_ = data_at;
    // Every row must fit after data_at_; dividing the remaining bytes by the stride avoids
    // multiplying the stride by the height.
    return data_at_ <= b.size() && (b.size() - data_at_) / stride_ >= height_;
  }

  std::optional<DecodedPixels> decode(const PixelRect&) override {
    // A decoder yields its picture once, and later calls return nothing. The requested rectangle
    // is ignored, and the whole picture is returned at 0,0.
    if (decoding_started_) return std::nullopt;
    decoding_started_ = true;
    RgbaPicture out = RgbaPicture::blank(width_, height_);
    for (std::uint32_t y = 0; y < height_; ++y) {
      // Bottom-up files store the last picture row first.
      const std::uint32_t stored_row = top_down_ ? y : height_ - 1 - y;
      read_row(bytes_.data() + data_at_ + stored_row * stride_, out.row(y));
    }
    return DecodedPixels{std::move(out), 0, 0};
  }

 private:
  void read_row(const std::uint8_t* in, std::uint8_t* out) const {
    for (std::uint32_t x = 0; x < width_; ++x, out += kRgbaBytes) {
      switch (bits_) {
        case 1:
        case 4:
        case 8: {
          const std::uint32_t bit = x * bits_;
          // Indices are packed from the high bits: for 4 bits at x = 3, bit = 12, so the index is
          // the low nibble of in[1] (shift 8 − 4 − 4 = 0).
          const std::uint32_t index = (in[bit / 8] >> (8 - bits_ - bit % 8)) & ((1u << bits_) - 1);
          // An index past the end of a short palette gives opaque black.
          const auto color = index < palette_.size() ? palette_[index] : std::array<std::uint8_t, 3>{};
          out[0] = color[0], out[1] = color[1], out[2] = color[2], out[3] = 255;
          break;
        }
        // 24-bit pixels are stored blue, green, red.
        case 24: out[0] = in[x * 3 + 2], out[1] = in[x * 3 + 1], out[2] = in[x * 3], out[3] = 255; break;
        default: {
          const std::uint32_t pixel =
              bits_ == 16 ? bmp_le16(bytes_view_at(in), x * 2) : bmp_le32(bytes_view_at(in), x * 4);
          out[0] = channels_[0].read(pixel, 0);
          out[1] = channels_[1].read(pixel, 0);
          out[2] = channels_[2].read(pixel, 0);
          out[3] = channels_[3].read(pixel, 255);
          break;
        }
      }
    }
  }
  ByteView bytes_view_at(const std::uint8_t* row) const { return ByteView(row, stride_); }

  ByteView bytes_;
  std::uint32_t bits_ = 0;
  bool top_down_ = false;
  std::uint64_t data_at_ = 0;
  std::uint64_t stride_ = 0;
  std::vector<std::array<std::uint8_t, 3>> palette_;
  std::array<BmpChannel, 4> channels_{};
  bool decoding_started_ = false;
};

}  // namespace

// Returns nullptr when read_header refuses the bytes; otherwise the decoder is ready for decode.
std::unique_ptr<PictureDecoder> open_bmp(ByteView bytes) {
  auto decoder = std::make_unique<BmpDecoder>(bytes);
  if (!decoder->read_header()) return nullptr;
  return decoder;
}

}  // namespace quern::photos::decoders
