// The picture decoders behind one interface: the format is guessed from the first bytes, the
// header is read and the size checked against the limits before any pixel is decoded, and
// then the pixels are decoded to 8-bit RGBA.
//
// Formats: PNG (libpng), JPEG (libjpeg-turbo), WebP (libwebp, still pictures), GIF (giflib,
// the first frame on a transparent canvas of the screen's size) and BMP (read here: headers of
// 12, 40, 52, 56, 108 or 124 bytes; 1, 4, 8, 16, 24 and 32 bits per pixel, uncompressed or
// with bit fields). Whatever the format, the decoders allocate at most `kMaxDecoderMemory`
// bytes where the library lets us count (libpng, libjpeg-turbo); elsewhere the pixel limit,
// checked first, bounds what they take. Decoder warnings are silenced; a decoder that fails
// gives nothing. A decoder reads `bytes` in place: they must outlive it. One thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "apps/photos/src/pixels.h"

namespace quern::photos {

enum class PictureFormat { kPng, kJpeg, kWebP, kGif, kBmp };

// The format the bytes start like, or nothing.
std::optional<PictureFormat> guess_format(ByteView bytes);

// Decoded pixels that cover at least a requested rectangle: pixel (0, 0) of `pixels` is pixel
// (x, y) of the picture.
struct DecodedPixels {
  RgbaPicture pixels;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
};

class PictureDecoder {
 public:
  virtual ~PictureDecoder() = default;

  // The picture's size from its header: within the limits (`picture_size_allowed`).
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

  // Decodes at least the pixels of `wanted`, which must lie inside the picture. Decoders that
  // can skip rows and columns (JPEG) decode little more than `wanted`; the others decode the
  // whole picture. Call at most once.
  virtual std::optional<DecodedPixels> decode(const PixelRect& wanted) = 0;

  // The whole picture.
  std::optional<RgbaPicture> decode_all();

 protected:
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

// A decoder for the bytes with their header read, or nothing when the format is unknown, the
// bytes exceed `kMaxPictureBytes`, the header cannot be read, or the size is not allowed.
std::unique_ptr<PictureDecoder> open_decoder(ByteView bytes);

// The decoders of each format, for `open_decoder`.
namespace decoders {
std::unique_ptr<PictureDecoder> open_png(ByteView bytes);
std::unique_ptr<PictureDecoder> open_jpeg(ByteView bytes);
std::unique_ptr<PictureDecoder> open_webp(ByteView bytes);
std::unique_ptr<PictureDecoder> open_gif(ByteView bytes);
std::unique_ptr<PictureDecoder> open_bmp(ByteView bytes);
}  // namespace decoders

}  // namespace quern::photos
