/*
 * Picks a decoder by the input's leading signature bytes and refuses input over kMaxPictureBytes,
 * an unknown signature, a decoder that could not be opened, or a header size outside the limits;
 * decode_all asks the decoder for the full rectangle and keeps the result only when it matches the
 * header exactly.
 */
#include "apps/photos/src/decoder.h"

#include <cstring>
#include <string_view>

namespace quern::photos {

namespace {

bool bytes_start_with(ByteView bytes, std::string_view magic, std::size_t at = 0) {
  return bytes.size() >= at + magic.size() && std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
}

}  // namespace

std::optional<PictureFormat> guess_format(ByteView bytes) {
  if (bytes_start_with(bytes, "\x89PNG\r\n\x1a\n")) return PictureFormat::kPng;
  if (bytes_start_with(bytes, "\xFF\xD8\xFF")) return PictureFormat::kJpeg;
  // A WebP needs "RIFF" at offset 0 and "WEBP" at offset 8; input shorter than 12 bytes fails the
  // length test before any bytes are compared.
  if (bytes_start_with(bytes, "RIFF") && bytes_start_with(bytes, "WEBP", 8)) return PictureFormat::kWebP;
  if (bytes_start_with(bytes, "GIF87a") || bytes_start_with(bytes, "GIF89a")) return PictureFormat::kGif;
  if (bytes_start_with(bytes, "BM")) return PictureFormat::kBmp;
  return std::nullopt;
}

std::optional<RgbaPicture> PictureDecoder::decode_all() {
  // An offset or partial result is refused. For example, a 100×50 header needs x = y = 0, a 100×50
  // picture and exactly 5000 × kRgbaBytes bytes.
  auto decoded = decode({0, 0, width_, height_});
  if (!decoded || decoded->x != 0 || decoded->y != 0 || decoded->pixels.width != width_ ||
      decoded->pixels.height != height_ ||
      decoded->pixels.pixels.size() != std::size_t{width_} * height_ * kRgbaBytes) {
    return std::nullopt;
  }
  return std::move(decoded->pixels);
}

std::unique_ptr<PictureDecoder> open_decoder(ByteView bytes) {
  if (bytes.size() > kMaxPictureBytes) return nullptr;
  const auto format = guess_format(bytes);
  if (!format) return nullptr;
  std::unique_ptr<PictureDecoder> decoder;
  switch (*format) {
    case PictureFormat::kPng: decoder = decoders::open_png(bytes); break;
    case PictureFormat::kJpeg: decoder = decoders::open_jpeg(bytes); break;
    case PictureFormat::kWebP: decoder = decoders::open_webp(bytes); break;
    case PictureFormat::kGif: decoder = decoders::open_gif(bytes); break;
    case PictureFormat::kBmp: decoder = decoders::open_bmp(bytes); break;
  }
  // The size is checked only after the format's decoder has read the header, because that is where
  // the width and height come from.
  if (decoder && !picture_size_allowed(decoder->width(), decoder->height())) return nullptr;
  return decoder;
}

}  // namespace quern::photos
