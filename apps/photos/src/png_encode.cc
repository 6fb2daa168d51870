// libpng reports errors by a callback that must not return: it jumps back to the `setjmp` in
// `write_png`, whose stack holds only plain pointers; the output grows in a heap object that
// outlives the jump.
#include "apps/photos/src/png_encode.h"

#include <png.h>

#include <memory>

namespace quern::photos {

namespace {

struct PngSink {
  Bytes bytes;
};

[[noreturn]] void png_encode_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_encode_quiet(png_structp, png_const_charp) {}

void png_append(png_structp png, png_bytep data, png_size_t length) {
  Bytes& out = static_cast<PngSink*>(png_get_io_ptr(png))->bytes;
  out.insert(out.end(), data, data + length);
}
void png_flush_nothing(png_structp) {}

// Owns the write structures; destroyed after the jump like any other object.
struct PngWriter {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngWriter() {
    if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  }
};

bool write_png(PngWriter* writer, PngSink* sink, const PixelView* pixels) {
  if (setjmp(png_jmpbuf(writer->png))) return false;
  png_set_write_fn(writer->png, sink, png_append, png_flush_nothing);
  png_set_IHDR(writer->png, writer->info, pixels->width, pixels->height, 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(writer->png, 1);
  png_set_filter(writer->png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
  png_write_info(writer->png, writer->info);
  for (std::uint32_t y = 0; y < pixels->height; ++y) png_write_row(writer->png, pixels->row(y));
  png_write_end(writer->png, nullptr);
  return true;
}

}  // namespace

std::optional<Bytes> encode_png(const PixelView& pixels) {
  if (pixels.data == nullptr || pixels.width == 0 || pixels.height == 0) return std::nullopt;
  auto writer = std::make_unique<PngWriter>();
  writer->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_encode_fail, png_encode_quiet);
  if (writer->png == nullptr) return std::nullopt;
  writer->info = png_create_info_struct(writer->png);
  if (writer->info == nullptr) return std::nullopt;
  auto sink = std::make_unique<PngSink>();
  // Room for a photograph's PNG at this level (about a third of the raw size) without regrowing.
  sink->bytes.reserve(std::size_t{pixels.width} * pixels.height * 2 + 1024);
  if (!write_png(writer.get(), sink.get(), &pixels)) return std::nullopt;
  return std::move(sink->bytes);
}

std::optional<Bytes> encode_png(const RgbaPicture& picture) { return encode_png(PixelView::of(picture)); }

}  // namespace quern::photos
