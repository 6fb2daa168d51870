// The decoded picture every pixel step works on, views into one, and the limits that bound what
// one rendering may cost.
//
// An `RgbaPicture` is 8-bit red, green, blue and alpha per pixel, rows from top to bottom,
// pixels left to right, no row padding: `pixels.size()` is exactly width × height × 4. A
// picture made by this module always has width and height of at least 1 and at most
// `kMaxPicturePixels` pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quern::photos {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Picture bytes read from a file or the blob store, and encoded bytes handed to a decoder.
inline constexpr std::size_t kMaxPictureBytes = 67108864;  // 64 MiB
// 8192 × 4096: an RGBA buffer of at most 128 MiB, plus one working copy per step.
inline constexpr std::uint64_t kMaxPicturePixels = 33554432;
// What a decoder may allocate for one picture, where the library lets us count it.
inline constexpr std::size_t kMaxDecoderMemory = 536870912;  // 512 MiB

inline constexpr std::size_t kRgbaBytes = 4;

// Whether a picture of this size may be decoded: both sides at least 1, the area within the
// pixel limit.
constexpr bool picture_size_allowed(std::uint64_t width, std::uint64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxPicturePixels && height <= kMaxPicturePixels &&
         width * height <= kMaxPicturePixels;
}

struct RgbaPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes pixels;

  // A picture of this size with its pixels zeroed; the caller has checked the size.
  static RgbaPicture blank(std::uint32_t width, std::uint32_t height) {
    return {width, height, Bytes(std::size_t{width} * height * kRgbaBytes)};
  }
  std::size_t stride() const { return std::size_t{width} * kRgbaBytes; }
  std::uint8_t* row(std::uint32_t y) { return pixels.data() + y * stride(); }
  const std::uint8_t* row(std::uint32_t y) const { return pixels.data() + y * stride(); }

  bool operator==(const RgbaPicture&) const = default;
};

// A rectangle of whole pixels: columns x … x + width − 1, rows y … y + height − 1.
struct PixelRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PixelRect&) const = default;
};

// Read-only RGBA pixels with a row stride in bytes (at least width × 4): a whole picture or a
// rectangle inside one. Valid while the pixels it points into are.
struct PixelView {
  const std::uint8_t* data = nullptr;
  std::size_t stride = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  static PixelView of(const RgbaPicture& picture) {
    return {picture.pixels.data(), picture.stride(), picture.width, picture.height};
  }
  // The part of this view inside `rect`, which must lie within the view.
  PixelView sub(const PixelRect& rect) const {
    return {data + rect.y * stride + std::size_t{rect.x} * kRgbaBytes, stride, rect.width, rect.height};
  }
  const std::uint8_t* row(std::uint32_t y) const { return data + y * stride; }
};

}  // namespace quern::photos
