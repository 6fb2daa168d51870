/*
 * Builds small test pictures and turns them into JPEG, PNG, WebP, GIF and BMP files and bare EXIF
 * blocks, all as in-memory Bytes. JPEG, WebP, GIF and the extra PNG colour types go through their
 * libraries, which write into a Bytes buffer through a memory destination or a write callback. PNG
 * chunks, EXIF/TIFF structures and whole BMP files are built byte by byte with put16 and put32.
 * The palette outputs (palette PNG, GIF, 8- and 1-bit BMP) all share palette_of, so a picture with
 * too many distinct colours throws before any of them is written.
 */
#include "testing/photos/picture_fixtures.h"

#include <gif_lib.h>
#include <png.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>
// clang-format off
#include <jpeglib.h>
// clang-format on

#include "apps/photos/src/png_encode.h"

namespace quern::photos::test {

namespace {

// Appends the low 16 bits of `v` in the chosen byte order; higher bits are dropped by the casts.
void put16(Bytes& out, std::uint32_t v, bool big_endian) {
  if (big_endian) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  } else {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
}
// Splits `v` into two 16-bit halves, high half first for big-endian; e.g. 0x12345678 little-endian
// gives 78 56 34 12.
void put32(Bytes& out, std::uint32_t v, bool big_endian) {
  if (big_endian) {
    put16(out, v >> 16, true);
    put16(out, v & 0xFFFF, true);
  } else {
    put16(out, v & 0xFFFF, false);
    put16(out, v >> 16, false);
  }
}
void put_le16(Bytes& out, std::uint32_t v) { put16(out, v, false); }
void put_le32(Bytes& out, std::uint32_t v) { put32(out, v, false); }

// Packs r, g, b, a with red in the low byte, so later code gets red back with `c`, green with `c
// >> 8`, blue with `c >> 16` and alpha with `c >> 24`.
std::uint32_t rgba_key(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

// The picture's distinct colours in a stable order, and each pixel's index among them.
struct Palette {
  std::vector<std::uint32_t> colors;
  std::vector<std::uint8_t> indices;
};
// Numbers colours in order of first appearance, scanning pixels row by row, so the palette is the
// same on every run. Throws once a new colour would be number `max_colors` + 1. The uint8_t index
// fits because callers pass at most 256. An empty picture gives an empty palette.
Palette palette_of(const RgbaPicture& picture, std::size_t max_colors) {
  std::map<std::uint32_t, std::uint8_t> index;
  Palette out;
  for (std::size_t i = 0; i < picture.pixels.size(); i += 4) {
    const std::uint32_t key = rgba_key(picture.pixels.data() + i);
    auto [it, added] = index.emplace(key, static_cast<std::uint8_t>(out.colors.size()));
    if (added) {
      if (out.colors.size() == max_colors) throw std::runtime_error("too many colours for a palette");
      out.colors.push_back(key);
    }
    out.indices.push_back(it->second);
  }
  return out;
}

// Frames `data` as a PNG chunk: a big-endian length of the data alone, the four type letters, the
// data, then a CRC-32 over type and data but not the length.
Bytes png_chunk(const char* type, const Bytes& data) {
  Bytes out;
  put32(out, static_cast<std::uint32_t>(data.size()), true);
  Bytes typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  out.insert(out.end(), typed.begin(), typed.end());
  put32(out, static_cast<std::uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))), true);
  return out;
}

}  // namespace

// Each channel wraps modulo 256 through the cast; e.g. at x = 100, y = 0, red is 300 mod 256 = 44.
RgbaPicture pattern(std::uint32_t width, std::uint32_t height, bool with_alpha) {
  RgbaPicture p = RgbaPicture::blank(width, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* q = p.row(y) + x * 4;
      q[0] = static_cast<std::uint8_t>(x * 3 + y);
      q[1] = static_cast<std::uint8_t>(y * 5 + x / 7);
      q[2] = static_cast<std::uint8_t>((x * 11) ^ (y * 13));
      q[3] = with_alpha ? static_cast<std::uint8_t>(x + y * 2) : 255;
    }
  }
  return p;
}

RgbaPicture quadrants(std::uint32_t width, std::uint32_t height) {
  RgbaPicture p = RgbaPicture::blank(width, height);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // With an odd size the middle column and row go to the right and bottom halves; e.g. width 5
      // puts x = 2 on the right.
      const bool right = x >= width / 2, bottom = y >= height / 2;
      const std::uint8_t* c;
      static const std::uint8_t kRed[] = {255, 0, 0}, kGreen[] = {0, 255, 0}, kBlue[] = {0, 0, 255},
                                kWhite[] = {255, 255, 255};
      if (!bottom) {
        c = right ? kGreen : kRed;
      } else {
        c = right ? kBlue : kWhite;
      }
      std::uint8_t* q = p.row(y) + x * 4;
      q[0] = c[0], q[1] = c[1], q[2] = c[2], q[3] = 255;
    }
  }
  return p;
}

// Reads the four bytes at x * 4 of row y; it does no bounds checks.
std::vector<int> pixel(const RgbaPicture& picture, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = picture.row(y) + x * 4;
  return {p[0], p[1], p[2], p[3]};
}

// Averages over every byte, alpha included. An empty picture gives 0. Only a size mismatch gives
// 255.
double mean_difference(const RgbaPicture& a, const RgbaPicture& b) {
  if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return 255;
  double sum = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) sum += std::abs(int{a.pixels[i]} - int{b.pixels[i]});
  return a.pixels.empty() ? 0 : sum / static_cast<double>(a.pixels.size());
}

int max_difference(const RgbaPicture& a, const RgbaPicture& b) {
  if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size()) return 255;
  int most = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i)
    most = std::max(most, std::abs(int{a.pixels[i]} - int{b.pixels[i]}));
  return most;
}

// The TIFF offset 8 counts from the "MM"/"II" mark, whose header is eight bytes long, so IFD0
// starts right after it. The whole block is 6 + 8 + 2 + 12 + 4 = 32 bytes.
Bytes exif_block(const ExifField& field) {
  const bool be = field.big_endian;
  Bytes out{'E', 'x', 'i', 'f', 0, 0};
  if (be) {
    out.insert(out.end(), {'M', 'M', 0, 42});
  } else {
    out.insert(out.end(), {'I', 'I', 42, 0});
  }
  put32(out, 8, be);  // IFD0 right after the header
  put16(out, 1, be);  // one field
  put16(out, 0x0112, be);
  put16(out, field.type, be);
  put32(out, field.count, be);
  Bytes value = field.value;
  // Cuts or pads the value to exactly the four-byte inline field of an IFD entry.
  value.resize(4, 0);
  out.insert(out.end(), value.begin(), value.end());
  put32(out, 0, be);  // no next directory
  return out;
}

Bytes exif_orientation_block(std::uint16_t value) {
  // Type 3 (SHORT), count 1, low byte first to match the little-endian block; e.g. 6 is stored as
  // {6, 0}.
  return exif_block({3, 1, {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)}, false});
}

Bytes jpeg_of(const RgbaPicture& picture, const JpegOptions& options) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = picture.width;
  info.image_height = picture.height;
  info.input_components = 4;
  info.in_color_space = JCS_EXT_RGBA;
  // jpeg_set_defaults must come before the quality, colour space and sampling settings, because it
  // resets all of them.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, options.quality, TRUE);
  if (options.grayscale) {
    jpeg_set_colorspace(&info, JCS_GRAYSCALE);
  } else {
    // Only the luma component's factors are changed; the chroma components keep the 1 × 1 that
    // jpeg_set_defaults gives them, so these factors alone set the ratio.
    int h = 2, v = 2;
    switch (options.chroma) {
      case Chroma::k420: break;
      case Chroma::k422: v = 1; break;
      case Chroma::k444: h = 1, v = 1; break;
      case Chroma::k440: h = 1; break;
      case Chroma::k411: h = 4, v = 1; break;
    }
    info.comp_info[0].h_samp_factor = h;
    info.comp_info[0].v_samp_factor = v;
  }
  if (options.progressive) jpeg_simple_progression(&info);
  jpeg_start_compress(&info, TRUE);
  // libjpeg only accepts markers after jpeg_start_compress and before the first scanline, so the
  // APP1 (APP0 + 1) EXIF segment goes here.
  if (options.exif) {
    jpeg_write_marker(&info, JPEG_APP0 + 1, options.exif->data(), static_cast<unsigned>(options.exif->size()));
  }
  while (info.next_scanline < info.image_height) {
    // JSAMPROW is a non-const pointer type, hence the cast on the picture's const row.
    JSAMPROW row = const_cast<JSAMPROW>(picture.row(info.next_scanline));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  // The buffer that jpeg_mem_dest allocated still exists after jpeg_destroy_compress; it is copied
  // out and then released with std::free.
  Bytes out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

Bytes png_of(const RgbaPicture& picture) {
  auto png = encode_png(picture);
  if (!png) throw std::runtime_error("the PNG encoder failed");
  return *png;
}

Bytes png_with_exif(const RgbaPicture& picture, const Bytes& tiff) {
  Bytes png = png_of(picture);
  // Signature (8) + IHDR length and type (8) + IHDR data (13) + CRC (4) = 33. PNG requires IHDR to
  // be the first chunk, so the eXIf chunk goes right after it.
  const std::size_t after_ihdr = 8 + 8 + 13 + 4;
  const Bytes chunk = png_chunk("eXIf", tiff);
  png.insert(png.begin() + after_ihdr, chunk.begin(), chunk.end());
  return png;
}

Bytes png_header_only(std::uint32_t width, std::uint32_t height) {
  Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  put32(ihdr, width, true);
  put32(ihdr, height, true);
  // Bit depth 8, colour type 6 (RGBA), then compression, filter and interlace methods all 0.
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  for (const Bytes& c : {png_chunk("IHDR", ihdr), png_chunk("IDAT", {}), png_chunk("IEND", {})}) {
    out.insert(out.end(), c.begin(), c.end());
  }
  return out;
}

Bytes png_kind_of(const RgbaPicture& picture, PngKind kind) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  Bytes out;
  // libpng hands every encoded byte to this callback, which appends it to `out` through the io
  // pointer. No flush function is needed for a memory buffer.
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + n);
      },
      nullptr);
  // With no other kind selected, the output is 8-bit RGBA and not interlaced.
  int color_type = PNG_COLOR_TYPE_RGBA, depth = 8, interlace = PNG_INTERLACE_NONE;
  switch (kind) {
    case PngKind::kGray8: color_type = PNG_COLOR_TYPE_GRAY; break;
    case PngKind::kGray16: color_type = PNG_COLOR_TYPE_GRAY, depth = 16; break;
    case PngKind::kGrayAlpha8: color_type = PNG_COLOR_TYPE_GRAY_ALPHA; break;
    case PngKind::kPalette: color_type = PNG_COLOR_TYPE_PALETTE; break;
    case PngKind::kRgb16: color_type = PNG_COLOR_TYPE_RGB, depth = 16; break;
    case PngKind::kInterlacedRgba: interlace = PNG_INTERLACE_ADAM7; break;
  }
  png_set_IHDR(png, info, picture.width, picture.height, depth, color_type, interlace, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  Palette palette;
  if (kind == PngKind::kPalette) {
    palette = palette_of(picture, 256);
    std::vector<png_color> colors;
    std::vector<png_byte> alphas;
    for (std::uint32_t c : palette.colors) {
      colors.push_back({static_cast<png_byte>(c), static_cast<png_byte>(c >> 8), static_cast<png_byte>(c >> 16)});
      alphas.push_back(static_cast<png_byte>(c >> 24));
    }
    // The tRNS chunk gets one alpha per palette entry, in the same order, so transparent colours
    // survive the palette.
    png_set_PLTE(png, info, colors.data(), static_cast<int>(colors.size()));
    png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
  }
  png_write_info(png, info);
  // Each row is a separate Bytes, kept alive in `rows` until png_write_image, and the row pointers
  // are taken only after every row is complete. The rows are given in plain order; for Adam7,
  // png_write_image makes the passes.
  std::vector<Bytes> rows(picture.height);
  for (std::uint32_t y = 0; y < picture.height; ++y) {
    Bytes& row = rows[y];
    for (std::uint32_t x = 0; x < picture.width; ++x) {
      const std::uint8_t* p = picture.row(y) + x * 4;
      switch (kind) {
        // The grey kinds take the red channel as the grey level.
        case PngKind::kGray8: row.push_back(p[0]); break;
        // Multiplying by 257 maps 0..255 onto the full 0..65535 range (255 * 257 = 65535), written
        // big-endian as PNG stores 16-bit samples.
        case PngKind::kGray16: put16(row, p[0] * 257u, true); break;
        case PngKind::kGrayAlpha8: row.insert(row.end(), {p[0], p[3]}); break;
        case PngKind::kPalette: row.push_back(palette.indices[std::size_t{y} * picture.width + x]); break;
        case PngKind::kRgb16:
          for (int c = 0; c < 3; ++c) put16(row, p[c] * 257u, true);
          break;
        case PngKind::kInterlacedRgba: row.insert(row.end(), p, p + 4); break;
      }
    }
  }
  std::vector<png_bytep> pointers;
  for (Bytes& row : rows) pointers.push_back(row.data());
  png_write_image(png, pointers.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes webp_of(const RgbaPicture& picture, std::optional<Bytes> tiff) {
  std::uint8_t* encoded = nullptr;
  // Stride is passed explicitly. A return of 0 is the only failure signal.
  const std::size_t size =
      WebPEncodeLosslessRGBA(picture.pixels.data(), static_cast<int>(picture.width), static_cast<int>(picture.height),
                             static_cast<int>(picture.stride()), &encoded);
  if (size == 0) throw std::runtime_error("the WebP encoder failed");
  Bytes out(encoded, encoded + size);
  WebPFree(encoded);
  if (!tiff) return out;
  WebPMux* mux = WebPMuxNew();
  const WebPData image{out.data(), out.size()};
  const WebPData exif{tiff->data(), tiff->size()};
  WebPData assembled{};
  // The last argument 1 makes the mux copy both the image and the EXIF data. The assembled file is
  // a new buffer, freed with WebPDataClear after copying.
  if (WebPMuxSetImage(mux, &image, 1) != WEBP_MUX_OK || WebPMuxSetChunk(mux, "EXIF", &exif, 1) != WEBP_MUX_OK ||
      WebPMuxAssemble(mux, &assembled) != WEBP_MUX_OK) {
    throw std::runtime_error("the WebP muxer failed");
  }
  Bytes with(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  WebPMuxDelete(mux);
  return with;
}

Bytes gif_of(const RgbaPicture& picture, const GifOptions& options) {
  // Throws for pictures with more than 256 distinct colours.
  const Palette palette = palette_of(picture, 256);
  Bytes out;
  int error = 0;
  // giflib calls this writer for each output block, and it appends the block to `out` through
  // UserData.
  GifFileType* gif = EGifOpen(
      &out,
      [](GifFileType* g, const GifByteType* data, int n) {
        auto* o = static_cast<Bytes*>(g->UserData);
        o->insert(o->end(), data, data + n);
        return n;
      },
      &error);
  // The colour map is always 256 entries, unused ones zero, since giflib needs a power-of-two
  // colour count and 256 covers any palette size.
  std::vector<GifColorType> colors(256);
  for (std::size_t i = 0; i < palette.colors.size(); ++i) {
    const std::uint32_t c = palette.colors[i];
    colors[i] = {static_cast<GifByteType>(c), static_cast<GifByteType>(c >> 8), static_cast<GifByteType>(c >> 16)};
  }
  ColorMapObject* map = GifMakeMapObject(256, colors.data());
  // Asks for GIF89a, the version that carries graphics control extensions such as transparency.
  EGifSetGifVersion(gif, true);
  const std::uint32_t sw = options.screen_width ? options.screen_width : picture.width;
  const std::uint32_t sh = options.screen_height ? options.screen_height : picture.height;
  // Colour resolution 8 and background colour index 0.
  EGifPutScreenDesc(gif, static_cast<int>(sw), static_cast<int>(sh), 8, 0, map);
  if (options.transparent >= 0) {
    GraphicsControlBlock control{};
    control.TransparentColor = options.transparent;
    GifByteType extension[4];
    // Turns the graphics control block into its four extension bytes; only TransparentColor is
    // set, all other fields stay zero.
    const std::size_t length = EGifGCBToExtension(&control, extension);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), extension);
  }
  EGifPutImageDesc(gif, static_cast<int>(options.left), static_cast<int>(options.top), static_cast<int>(picture.width),
                   static_cast<int>(picture.height), options.interlaced, nullptr);
  std::vector<std::uint32_t> order;
  if (options.interlaced) {
    // EGifPutLine writes rows in the order it is given them, so for an interlaced image the rows
    // are fed in GIF pass order. Every 8th row from 0, every 8th from 4, every 4th from 2, then
    // every 2nd from 1; e.g. height 10 gives 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
    for (auto [start, step] : {std::pair{0u, 8u}, {4u, 8u}, {2u, 4u}, {1u, 2u}}) {
      for (std::uint32_t y = start; y < picture.height; y += step) order.push_back(y);
    }
  } else {
    for (std::uint32_t y = 0; y < picture.height; ++y) order.push_back(y);
  }
  for (std::uint32_t y : order) {
    std::vector<GifPixelType> line(palette.indices.begin() + std::size_t{y} * picture.width,
                                   palette.indices.begin() + std::size_t{y + 1} * picture.width);
    EGifPutLine(gif, line.data(), static_cast<int>(picture.width));
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

Bytes bmp_of(const RgbaPicture& picture, BmpKind kind) {
  const std::uint32_t w = picture.width, h = picture.height;
  // k24, k24TopDown and k24Core keep 24 bits. Header sizes are 40 by default, 124 for k32Alpha and
  // 12 for k24Core.
  std::uint32_t bits = 24, header = 40;
  switch (kind) {
    case BmpKind::k32:
    case BmpKind::k32Alpha: bits = 32; break;
    case BmpKind::k16: bits = 16; break;
    case BmpKind::k8: bits = 8; break;
    case BmpKind::k1: bits = 1; break;
    default: break;
  }
  if (kind == BmpKind::k32Alpha) header = 124;
  if (kind == BmpKind::k24Core) header = 12;
  Palette palette;
  // Palettes are capped at 2^bits entries: 256 for 8 bits, 2 for 1 bit. Higher depths get none, so
  // palette_bytes is 0.
  if (bits <= 8) palette = palette_of(picture, std::size_t{1} << bits);
  const std::uint32_t palette_bytes = static_cast<std::uint32_t>(palette.colors.size()) * 4;
  // Rounds each row up to whole 32-bit words; e.g. 24 bits × width 5 = 120 bits, giving (120 + 31)
  // / 32 * 4 = 16 bytes, and 1 bit × width 10 gives 4 bytes.
  const std::uint32_t stride = (bits * w + 31) / 32 * 4;
  // 14 bytes of file header, then the info header, then 4 bytes per palette entry.
  const std::uint32_t data_at = 14 + header + palette_bytes;
  Bytes out{'B', 'M'};
  put_le32(out, data_at + stride * h);
  put_le32(out, 0);
  put_le32(out, data_at);
  put_le32(out, header);
  if (kind == BmpKind::k24Core) {
    put_le16(out, w);
    put_le16(out, h);
    put_le16(out, 1);
    put_le16(out, 24);
  } else {
    put_le32(out, w);
    // A negative height, stored in two's complement, marks rows as top-down.
    put_le32(out, kind == BmpKind::k24TopDown ? static_cast<std::uint32_t>(-static_cast<std::int32_t>(h)) : h);
    put_le16(out, 1);
    put_le16(out, bits);
    // Compression 3 means the masks after the header define the channels. 0 means plain RGB, which
    // for 16 bits means 5-5-5.
    put_le32(out, kind == BmpKind::k32Alpha ? 3 : 0);
    put_le32(out, stride * h);
    // 2835 pixels per metre, about 72 dpi, horizontally and vertically.
    put_le32(out, 2835);
    put_le32(out, 2835);
    put_le32(out, static_cast<std::uint32_t>(palette.colors.size()));
    put_le32(out, 0);
    if (kind == BmpKind::k32Alpha) {
      // Masks for red, green, blue and alpha as a little-endian word read from B, G, R, A bytes,
      // matching the pixel writes below. The rest of the 124-byte header is zero-filled.
      for (std::uint32_t mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}) put_le32(out, mask);
      out.resize(14 + header, 0);
    }
  }
  for (std::uint32_t c : palette.colors) {
    // Palette entries are stored as blue, green, red, then a zero byte.
    out.insert(out.end(), {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8),
                           static_cast<std::uint8_t>(c), 0});
  }
  for (std::uint32_t i = 0; i < h; ++i) {
    // Bottom-up files store the picture's last row first.
    const std::uint32_t y = kind == BmpKind::k24TopDown ? i : h - 1 - i;
    Bytes row(stride, 0);
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint8_t* p = picture.row(y) + x * 4;
      switch (bits) {
        // Packs the most significant bit first: x = 0 lands in bit 7 of byte 0, x = 9 in bit 6 of
        // byte 1.
        case 1: row[x / 8] |= static_cast<std::uint8_t>(palette.indices[std::size_t{y} * w + x] << (7 - x % 8)); break;
        case 8: row[x] = palette.indices[std::size_t{y} * w + x]; break;
        case 16: {
          // Keeps the top five bits of each channel; e.g. pure red gives 31 << 10 = 0x7C00, stored
          // as 00 7C.
          const std::uint32_t v = (std::uint32_t{p[0]} >> 3) << 10 | (std::uint32_t{p[1]} >> 3) << 5 | p[2] >> 3;
          row[x * 2] = static_cast<std::uint8_t>(v), row[x * 2 + 1] = static_cast<std::uint8_t>(v >> 8);
          break;
        }
        case 24: row[x * 3] = p[2], row[x * 3 + 1] = p[1], row[x * 3 + 2] = p[0]; break;
        case 32:
          row[x * 4] = p[2], row[x * 4 + 1] = p[1], row[x * 4 + 2] = p[0];
          // Plain 32-bit keeps the fourth byte at 0; only k32Alpha stores the alpha there.
          row[x * 4 + 3] = kind == BmpKind::k32Alpha ? p[3] : 0;
          break;
      }
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

std::string test_data_path(const std::string& relative) { return std::string(QUERN_TEST_DATA_DIR) + "/" + relative; }

// A file that cannot be opened yields an empty result, not an error.
Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const Bytes& bytes) {
  // Truncates any existing file; write errors are not reported.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace quern::photos::test
