// Still WebP pictures (lossy, lossless, with or without alpha) through libwebp, decoded straight
// into RGBA. Animations are refused.
#include <webp/decode.h>

#include "apps/photos/src/decoder.h"

namespace quern::photos::decoders {

namespace {

// Keeps only a view of the bytes, so the bytes must outlive the decoder.
class WebpDecoder final : public PictureDecoder {
 public:
  explicit WebpDecoder(ByteView bytes) : bytes_(bytes) {}

  bool read_header() {
    WebPBitstreamFeatures features{};
    if (WebPGetFeatures(bytes_.data(), bytes_.size(), &features) != VP8_STATUS_OK) return false;
    // Animated pictures and non-positive sizes are refused before the size limit is checked.
    if (features.has_animation || features.width <= 0 || features.height <= 0) return false;
    width_ = static_cast<std::uint32_t>(features.width);
    height_ = static_cast<std::uint32_t>(features.height);
    return picture_size_allowed(width_, height_);
  }

  // The requested rectangle is ignored: the whole picture is decoded and reported at origin (0,
  // 0), which contains any request.
  std::optional<DecodedPixels> decode(const PixelRect&) override {
    // Each decoder decodes at most once; later calls return nothing.
    if (decoding_started_) return std::nullopt;
    decoding_started_ = true;
    RgbaPicture out = RgbaPicture::blank(width_, height_);
    // libwebp writes into the preallocated buffer using its stride and returns null on failure.
    if (WebPDecodeRGBAInto(bytes_.data(), bytes_.size(), out.pixels.data(), out.pixels.size(),
                           static_cast<int>(out.stride())) == nullptr) {
      return std::nullopt;
    }
    return DecodedPixels{std::move(out), 0, 0};
  }

 private:
  ByteView bytes_;
  bool decoding_started_ = false;
};

}  // namespace

std::unique_ptr<PictureDecoder> open_webp(ByteView bytes) {
  auto decoder = std::make_unique<WebpDecoder>(bytes);
  // A header that cannot be read, or a size that is refused, yields no decoder.
  if (!decoder->read_header()) return nullptr;
  return decoder;
}

}  // namespace quern::photos::decoders
