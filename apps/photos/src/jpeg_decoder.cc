// JPEG through libjpeg-turbo, straight into RGBA (CMYK converted here). A requested rectangle is
// decoded with the columns cropped and the rows above skipped (their entropy data is still
// read, but not transformed), plus a margin of one iMCU on every side so that the chroma
// upsampling at the edges of the rectangle sees the same neighbours as in a full decode: the
// pixels inside the rectangle are exactly those of the whole picture.
//
// libjpeg reports fatal errors by a callback that must not return: it jumps back to the
// `setjmp` of the member function that called into the library. Those functions keep nothing
// with a destructor on their own stack; what they fill lives in members.
#include <csetjmp>
#include <cstdio>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include <algorithm>

#include "apps/photos/src/decoder.h"

namespace quern::photos::decoders {

namespace {

// A progressive picture with more scans than this is refused: each scan revisits every block,
// so their number is how a small file could make decoding take minutes.
constexpr int kMaxJpegScans = 500;
// Rows handed to libjpeg per call.
constexpr int kJpegRowBatch = 16;

struct JpegErrorTrap {
  jpeg_error_mgr manager;  // first: libjpeg hands back a pointer to it
  std::jmp_buf jump;
};

[[noreturn]] void jpeg_fail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrorTrap*>(info->err)->jump, 1); }
void jpeg_stay_quiet(j_common_ptr, int) {}
void jpeg_print_nothing(j_common_ptr) {}

void jpeg_limit_scans(j_common_ptr info) {
  if (info->is_decompressor && reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > kMaxJpegScans) {
    jpeg_fail(info);
  }
}

class JpegDecoder final : public PictureDecoder {
 public:
  explicit JpegDecoder(ByteView bytes) : bytes_(bytes) {
    info_.err = jpeg_std_error(&trap_.manager);
    trap_.manager.error_exit = jpeg_fail;
    trap_.manager.emit_message = jpeg_stay_quiet;
    trap_.manager.output_message = jpeg_print_nothing;
    progress_.progress_monitor = jpeg_limit_scans;
  }
  ~JpegDecoder() override {
    if (created_) jpeg_destroy_decompress(&info_);
  }
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  bool read_header() {
    if (setjmp(trap_.jump)) return false;
    jpeg_create_decompress(&info_);
    created_ = true;
    info_.mem->max_memory_to_use = static_cast<long>(kMaxDecoderMemory);
    info_.progress = &progress_;
    jpeg_mem_src(&info_, bytes_.data(), static_cast<unsigned long>(bytes_.size()));
    if (jpeg_read_header(&info_, TRUE) != JPEG_HEADER_OK) return false;
    switch (info_.jpeg_color_space) {
      case JCS_GRAYSCALE:
      case JCS_YCbCr:
      case JCS_RGB: info_.out_color_space = JCS_EXT_RGBA; break;
      case JCS_CMYK:
      case JCS_YCCK: info_.out_color_space = JCS_CMYK; break;
      default: return false;
    }
    width_ = info_.image_width;
    height_ = info_.image_height;
    return picture_size_allowed(width_, height_);
  }

  std::optional<DecodedPixels> decode(const PixelRect& wanted) override {
    if (decoding_started_ || wanted.width == 0 || wanted.height == 0 || wanted.x >= width_ || wanted.y >= height_ ||
        wanted.width > width_ - wanted.x || wanted.height > height_ - wanted.y) {
      return std::nullopt;
    }
    decoding_started_ = true;
    if (!start(wanted)) return std::nullopt;
    if (!picture_size_allowed(columns_, rows_)) return std::nullopt;
    out_ = RgbaPicture::blank(columns_, rows_);
    if (!read_rows()) return std::nullopt;
    if (info_.out_color_space == JCS_CMYK) cmyk_to_rgba();
    return DecodedPixels{std::move(out_), first_column_, first_row_};
  }

 private:
  bool start(const PixelRect& wanted) {
    if (setjmp(trap_.jump)) return false;
    jpeg_start_decompress(&info_);
    if (info_.output_width != width_ || info_.output_height != height_ || info_.output_components != 4) {
      return false;
    }
    const JDIMENSION margin_x = static_cast<JDIMENSION>(info_.max_h_samp_factor) * DCTSIZE;
    const JDIMENSION margin_y = static_cast<JDIMENSION>(info_.max_v_samp_factor) * DCTSIZE;
    JDIMENSION left = wanted.x > margin_x ? wanted.x - margin_x : 0;
    JDIMENSION columns = std::min<JDIMENSION>(width_ - left, wanted.x - left + wanted.width + margin_x);
    if (left > 0 || columns < width_) jpeg_crop_scanline(&info_, &left, &columns);
    first_column_ = left;
    columns_ = columns;
    const JDIMENSION top = wanted.y > margin_y ? wanted.y - margin_y : 0;
    first_row_ = top;
    rows_ = std::min<JDIMENSION>(height_ - top, wanted.y - top + wanted.height + margin_y);
    if (top > 0 && jpeg_skip_scanlines(&info_, top) != top) return false;
    return info_.output_width == columns_ && info_.output_scanline == first_row_;
  }

  bool read_rows() {
    if (setjmp(trap_.jump)) return false;
    const JDIMENSION end = first_row_ + rows_;
    while (info_.output_scanline < end) {
      JSAMPROW rows[kJpegRowBatch];
      const JDIMENSION at = info_.output_scanline;
      const JDIMENSION count = std::min<JDIMENSION>(kJpegRowBatch, end - at);
      for (JDIMENSION i = 0; i < count; ++i) rows[i] = out_.row(at - first_row_ + i);
      if (jpeg_read_scanlines(&info_, rows, count) == 0) return false;
    }
    return true;
  }

  // libjpeg gives CMYK as stored: amounts of ink, or (with an Adobe marker) amounts of light.
  void cmyk_to_rgba() {
    const bool inverted = info_.saw_Adobe_marker;
    for (std::size_t i = 0; i < out_.pixels.size(); i += kRgbaBytes) {
      std::uint8_t* p = out_.pixels.data() + i;
      const unsigned black_light = inverted ? p[3] : 255u - p[3];
      for (int c = 0; c < 3; ++c) {
        const unsigned light = inverted ? p[c] : 255u - p[c];
        p[c] = static_cast<std::uint8_t>((light * black_light + 127) / 255);
      }
      p[3] = 255;
    }
  }

  ByteView bytes_;
  JpegErrorTrap trap_{};
  jpeg_progress_mgr progress_{};
  jpeg_decompress_struct info_{};
  bool created_ = false;
  bool decoding_started_ = false;
  JDIMENSION first_column_ = 0;
  JDIMENSION columns_ = 0;
  JDIMENSION first_row_ = 0;
  JDIMENSION rows_ = 0;
  RgbaPicture out_;
};

}  // namespace

std::unique_ptr<PictureDecoder> open_jpeg(ByteView bytes) {
  auto decoder = std::make_unique<JpegDecoder>(bytes);
  if (!decoder->read_header()) return nullptr;
  return decoder;
}

}  // namespace quern::photos::decoders
