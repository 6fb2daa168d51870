// GIF through giflib: the first frame, drawn at its place on a canvas of the logical screen's
// size that is transparent where the frame does not reach, with the frame's transparent colour
// (from the graphic control extension before it) left transparent. The frame is read line by
// line into our own canvas; giflib never holds the pixels of a whole frame.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "apps/photos/src/decoder.h"

namespace quern::photos::decoders {

namespace {

// The input bytes and how far giflib has read into them; DGifOpen receives it as UserData, and
// gif_read_from advances `at`.
struct GifSource {
  ByteView bytes;
  std::size_t at = 0;
};

int gif_read_from(GifFileType* gif, GifByteType* out, int length) {
  auto* source = static_cast<GifSource*>(gif->UserData);
  if (length <= 0) return 0;
  // Copies fewer bytes than asked near the end: with 10 bytes left and 16 asked, it copies 10 and
  // returns 10; once every byte is taken, it returns 0.
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(length), source->bytes.size() - source->at);
  std::memcpy(out, source->bytes.data() + source->at, n);
  source->at += n;
  return static_cast<int>(n);
}

class GifDecoder final : public PictureDecoder {
 public:
  explicit GifDecoder(ByteView bytes) : source_{bytes} {}
  ~GifDecoder() override {
    int error = 0;
    // gif_ stays null when DGifOpen failed; the close's error code is not used.
    if (gif_ != nullptr) DGifCloseFile(gif_, &error);
  }
  GifDecoder(const GifDecoder&) = delete;
  GifDecoder& operator=(const GifDecoder&) = delete;

  // Must succeed before decode, which uses gif_ without a null check; open_gif discards a decoder
  // whose header fails.
  bool read_header() {
    int error = 0;
    gif_ = DGifOpen(&source_, gif_read_from, &error);
    // The logical screen size becomes the canvas size, so it must be positive and pass the size
    // limit.
    if (gif_ == nullptr || gif_->SWidth <= 0 || gif_->SHeight <= 0) return false;
    width_ = static_cast<std::uint32_t>(gif_->SWidth);
    height_ = static_cast<std::uint32_t>(gif_->SHeight);
    return picture_size_allowed(width_, height_);
  }

  // The requested rectangle is ignored: the whole canvas comes back at 0,0. giflib reads the
  // stream only forward, so a second call returns nothing.
  std::optional<DecodedPixels> decode(const PixelRect&) override {
    if (decoding_started_) return std::nullopt;
    decoding_started_ = true;
    int transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
      GifRecordType type = UNDEFINED_RECORD_TYPE;
      if (DGifGetRecordType(gif_, &type) != GIF_OK) return std::nullopt;
      // Extensions before the first image descriptor are read; a later graphic control extension
      // replaces an earlier one's transparent index.
      if (type == IMAGE_DESC_RECORD_TYPE) break;
      if (type != EXTENSION_RECORD_TYPE) return std::nullopt;  // the end before any frame
      int code = 0;
      GifByteType* block = nullptr;
      if (DGifGetExtension(gif_, &code, &block) != GIF_OK) return std::nullopt;
      // block[0] is the length of the extension's data; a graphic control block needs at least
      // four bytes.
      if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
        GraphicsControlBlock control{};
        if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) transparent = control.TransparentColor;
      }
      // The remaining sub-blocks must be consumed so that the next record type is read at its
      // start; block becomes null after the last one.
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif_, &block) != GIF_OK) return std::nullopt;
      }
    }
    if (DGifGetImageDesc(gif_) != GIF_OK) return std::nullopt;
    return read_frame(transparent);
  }

 private:
  std::optional<DecodedPixels> read_frame(int transparent) {
    const GifImageDesc& frame = gif_->Image;
    // The frame's own colour map is preferred, and the global one is used otherwise.
    const ColorMapObject* colors = frame.ColorMap != nullptr ? frame.ColorMap : gif_->SColorMap;
    if (colors == nullptr || colors->Colors == nullptr || frame.Left < 0 || frame.Top < 0 ||
        !picture_size_allowed(static_cast<std::uint64_t>(std::max(frame.Width, 0)),
                              static_cast<std::uint64_t>(std::max(frame.Height, 0)))) {
      return std::nullopt;
    }
    RgbaPicture canvas = RgbaPicture::blank(width_, height_);
    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
    // Draws clipped: with a screen 100 wide, Left 90 and a frame 20 wide, only i 0..9 are drawn.
    // Every line is still read, which keeps the stream in step.
    const auto draw = [&](std::uint32_t frame_row) {
      const std::uint64_t y = std::uint64_t(frame.Top) + frame_row;
      if (y >= height_) return;
      std::uint8_t* out = canvas.row(static_cast<std::uint32_t>(y));
      for (std::uint32_t i = 0; i < line.size(); ++i) {
        const std::uint64_t x = std::uint64_t(frame.Left) + i;
        if (x >= width_) break;
        const int index = line[i];
        // Transparent pixels keep what blank gave them.
        if (index == transparent) continue;
        std::uint8_t* p = out + x * kRgbaBytes;
        // An index past the colour map's count gets an opaque alpha with its colour left as blank
        // made it.
        if (index < colors->ColorCount) {
          p[0] = colors->Colors[index].Red;
          p[1] = colors->Colors[index].Green;
          p[2] = colors->Colors[index].Blue;
        }
        p[3] = 255;
      }
    };
    const auto rows = static_cast<std::uint32_t>(frame.Height);
    if (frame.Interlace) {
      // With a height of 10, the four passes yield rows 0,8; then 4; then 2,6; then 1,3,5,7,9,
      // which is 10 lines in all.
      constexpr std::uint32_t kStart[] = {0, 4, 2, 1};
      constexpr std::uint32_t kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (std::uint32_t y = kStart[pass]; y < rows; y += kStep[pass]) {
          if (DGifGetLine(gif_, line.data(), frame.Width) != GIF_OK) return std::nullopt;
          draw(y);
        }
      }
    } else {
      for (std::uint32_t y = 0; y < rows; ++y) {
        if (DGifGetLine(gif_, line.data(), frame.Width) != GIF_OK) return std::nullopt;
        draw(y);
      }
    }
    return DecodedPixels{std::move(canvas), 0, 0};
  }

  GifSource source_;
  GifFileType* gif_ = nullptr;
  bool decoding_started_ = false;
};

}  // namespace

std::unique_ptr<PictureDecoder> open_gif(ByteView bytes) {
  auto decoder = std::make_unique<GifDecoder>(bytes);
  if (!decoder->read_header()) return nullptr;
  return decoder;
}

}  // namespace quern::photos::decoders
