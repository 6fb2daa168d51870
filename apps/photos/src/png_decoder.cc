// PNG through libpng, every colour type and bit depth converted to 8-bit RGBA (palettes and
// grey expanded, transparency keys to alpha, 16-bit samples scaled, opaque alpha added). No
// gamma or colour-profile conversion: the samples are used as stored. Ancillary chunks the
// picture does not need (text, profiles, EXIF, which is read elsewhere) are skipped unread.
//
// Every allocation of libpng's goes through a counter that refuses past `kMaxDecoderMemory`.
// libpng reports errors by a callback that must not return: it jumps back to the `setjmp` of
// the member function that called into the library, whose own stack holds nothing with a
// destructor.
#include <png.h>

#include <cstdlib>
#include <cstring>

#include "apps/photos/src/decoder.h"

namespace quern::photos::decoders {

namespace {

// A chunk libpng inflates or copies whole (text, profiles) may take at most this much.
constexpr png_alloc_size_t kMaxPngChunkBytes = 8u << 20;
// Ancillary chunks whose number libpng may keep.
constexpr png_uint_32 kMaxPngCachedChunks = 128;

constexpr png_byte kSkippedPngChunks[] = "tEXt\0zTXt\0iTXt\0iCCP\0sPLT\0eXIf\0hIST\0tIME\0pCAL\0sCAL\0sTER\0";
constexpr int kSkippedPngChunkCount = 11;

// libpng's allocations, counted. Each block is preceded by its size.
struct PngBudget {
  std::size_t used = 0;
};
constexpr std::size_t kPngBlockHeader = alignof(std::max_align_t);

png_voidp png_counted_malloc(png_structp png, png_alloc_size_t size) {
  auto* budget = static_cast<PngBudget*>(png_get_mem_ptr(png));
  if (size > kMaxDecoderMemory - budget->used) return nullptr;
  auto* block = static_cast<unsigned char*>(std::malloc(size + kPngBlockHeader));
  if (block == nullptr) return nullptr;
  std::memcpy(block, &size, sizeof size);
  budget->used += size;
  return block + kPngBlockHeader;
}

void png_counted_free(png_structp png, png_voidp pointer) {
  if (pointer == nullptr) return;
  auto* block = static_cast<unsigned char*>(pointer) - kPngBlockHeader;
  png_alloc_size_t size = 0;
  std::memcpy(&size, block, sizeof size);
  static_cast<PngBudget*>(png_get_mem_ptr(png))->used -= size;
  std::free(block);
}

[[noreturn]] void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_stay_quiet(png_structp, png_const_charp) {}

struct PngSource {
  ByteView bytes;
  std::size_t at = 0;
};

void png_read_from(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (length > source->bytes.size() - source->at) png_error(png, "truncated");
  std::memcpy(out, source->bytes.data() + source->at, length);
  source->at += length;
}

class PngDecoder final : public PictureDecoder {
 public:
  explicit PngDecoder(ByteView bytes) : source_{bytes} {}
  ~PngDecoder() override {
    if (png_ != nullptr) png_destroy_read_struct(&png_, info_ != nullptr ? &info_ : nullptr, nullptr);
  }
  PngDecoder(const PngDecoder&) = delete;
  PngDecoder& operator=(const PngDecoder&) = delete;

  bool read_header() {
    png_ = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_stay_quiet, &budget_,
                                    png_counted_malloc, png_counted_free);
    if (png_ == nullptr) return false;
    info_ = png_create_info_struct(png_);
    if (info_ == nullptr) return false;
    if (setjmp(png_jmpbuf(png_))) return false;
    png_set_read_fn(png_, &source_, png_read_from);
    png_set_user_limits(png_, kMaxPicturePixels, kMaxPicturePixels);
    png_set_chunk_malloc_max(png_, kMaxPngChunkBytes);
    png_set_chunk_cache_max(png_, kMaxPngCachedChunks);
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png_, PNG_HANDLE_CHUNK_NEVER, kSkippedPngChunks, kSkippedPngChunkCount);
    png_read_info(png_, info_);
    width_ = png_get_image_width(png_, info_);
    height_ = png_get_image_height(png_, info_);
    if (!picture_size_allowed(width_, height_)) return false;

    const png_byte color_type = png_get_color_type(png_, info_);
    const png_byte bit_depth = png_get_bit_depth(png_, info_);
    const bool keyed = png_get_valid(png_, info_, PNG_INFO_tRNS) != 0;
    if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png_);
    if (color_type == PNG_COLOR_TYPE_GRAY && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png_);
    if (keyed) png_set_tRNS_to_alpha(png_);
    if (bit_depth == 16) png_set_scale_16(png_);
    if ((color_type & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png_);
    if ((color_type & PNG_COLOR_MASK_ALPHA) == 0 && !keyed) png_set_add_alpha(png_, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png_);
    png_read_update_info(png_, info_);
    return png_get_rowbytes(png_, info_) == std::size_t{width_} * kRgbaBytes;
  }

  std::optional<DecodedPixels> decode(const PixelRect&) override {
    if (decoding_started_) return std::nullopt;
    decoding_started_ = true;
    out_ = RgbaPicture::blank(width_, height_);
    rows_.resize(height_);
    for (std::uint32_t y = 0; y < height_; ++y) rows_[y] = out_.row(y);
    if (!read_pixels()) return std::nullopt;
    return DecodedPixels{std::move(out_), 0, 0};
  }

 private:
  bool read_pixels() {
    if (setjmp(png_jmpbuf(png_))) return false;
    png_read_image(png_, rows_.data());
    return true;
  }

  PngSource source_;
  PngBudget budget_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  bool decoding_started_ = false;
  RgbaPicture out_;
  std::vector<png_bytep> rows_;
};

}  // namespace

std::unique_ptr<PictureDecoder> open_png(ByteView bytes) {
  auto decoder = std::make_unique<PngDecoder>(bytes);
  if (!decoder->read_header()) return nullptr;
  return decoder;
}

}  // namespace quern::photos::decoders
