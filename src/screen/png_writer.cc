#include "screen/png_writer.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <system_error>
#include <thread>
#include <utility>

namespace velto::screen {
namespace {

// What libpng's callbacks reach. libpng reports errors by longjmp, so everything that needs
// destruction lives outside the function that calls setjmp.
struct EncodeState {
  std::vector<std::uint8_t>* out = nullptr;
  char error[256] = {};
};

void on_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<EncodeState*>(png_get_error_ptr(png));
  std::strncpy(state->error, message != nullptr ? message : "unknown error", sizeof state->error - 1);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t length) {
  auto* state = static_cast<EncodeState*>(png_get_io_ptr(png));
  bool grown = true;
  try {
    state->out->insert(state->out->end(), data, data + length);
  } catch (const std::bad_alloc&) {
    grown = false;
  }
  // Raised outside the handler: libpng leaves by longjmp, which must not cross a catch block.
  if (!grown) png_error(png, "out of memory");
}

void on_flush(png_structp) {}

// Returns false with state.error set on failure. No object with a destructor is created between
// setjmp and the end of the function.
bool encode(png_structp png, png_infop info, const std::uint8_t* rgba, std::uint32_t width, std::uint32_t height,
            const PngSettings& settings) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (settings.level != PngSettings::kDefault) png_set_compression_level(png, settings.level);
  if (settings.filters != PngSettings::kDefault) png_set_filter(png, PNG_FILTER_TYPE_BASE, settings.filters);
  if (settings.strategy != PngSettings::kDefault) png_set_compression_strategy(png, settings.strategy);
  // Larger deflate output chunks mean far fewer write callbacks for a full screen.
  png_set_compression_buffer_size(png, 1 << 16);
  png_write_info(png, info);
  const std::size_t stride = static_cast<std::size_t>(width) * 4;
  for (std::uint32_t y = 0; y < height; ++y) {
    png_write_row(png, const_cast<png_bytep>(rgba + stride * y));
  }
  png_write_end(png, nullptr);
  return true;
}

// A full-screen capture deflates in about a tenth of a second on one core, and the locate step waits
// for the file. With every row filtered "up" the rows of a strip need nothing but the row above, so
// strips of rows are filtered and deflated on separate threads and joined into one zlib stream: every
// strip but the last ends with a full flush (byte-aligned, nothing refers back into it), the last
// one finishes the stream, and the strips' checksums are combined.
constexpr std::uint32_t kMinStripRows = 128;
constexpr std::uint32_t kMaxStrips = 8;
constexpr std::uint32_t kMaxPngSide = 1'000'000;  // libpng's own limit for width and height

bool striped(const PngSettings& settings, std::uint32_t width, std::uint32_t height) {
  // zlib takes lengths of 32 bits: a picture whose filtered rows do not fit goes the single way.
  const std::uint64_t filtered = (std::uint64_t{width} * 4 + 1) * height;
  return settings.filters == PNG_FILTER_UP && width > 0 &&
         width <= kMaxPngSide && height >= 2 * kMinStripRows && height <= kMaxPngSide && filtered < (1ull << 31);
}

struct Strip {
  std::uint32_t first_row = 0;
  std::uint32_t rows = 0;
  std::vector<std::uint8_t> deflated;
  uLong adler = 0;
  uLong raw_length = 0;
  bool ok = false;
};

void deflate_strip(Strip& strip, const std::uint8_t* rgba, std::uint32_t width, int level, int strategy, bool last) {
  const std::size_t stride = std::size_t{width} * 4;
  std::vector<std::uint8_t> filtered((stride + 1) * strip.rows);
  std::uint8_t* out = filtered.data();
  for (std::uint32_t y = strip.first_row; y < strip.first_row + strip.rows; ++y) {
    const std::uint8_t* row = rgba + stride * y;
    *out++ = 2;  // the "up" filter; above the first row lies a row of zeros
    if (y == 0) {
      out = std::copy_n(row, stride, out);
      continue;
    }
    const std::uint8_t* above = row - stride;
    for (std::size_t i = 0; i < stride; ++i) *out++ = static_cast<std::uint8_t>(row[i] - above[i]);
  }
  strip.raw_length = static_cast<uLong>(filtered.size());
  strip.adler = adler32(adler32(0, nullptr, 0), filtered.data(), static_cast<uInt>(filtered.size()));

  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy) != Z_OK) return;
  strip.deflated.resize(deflateBound(&z, strip.raw_length) + 16);
  z.next_in = filtered.data();
  z.avail_in = static_cast<uInt>(filtered.size());
  z.next_out = strip.deflated.data();
  z.avail_out = static_cast<uInt>(strip.deflated.size());
  const int status = deflate(&z, last ? Z_FINISH : Z_FULL_FLUSH);
  strip.ok = (last ? status == Z_STREAM_END : status == Z_OK) && z.avail_in == 0;
  strip.deflated.resize(z.total_out);
  deflateEnd(&z);
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void put_chunk(std::vector<std::uint8_t>& out, const char (&type)[5], std::span<const std::uint8_t> data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t type_at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  put_u32(out, static_cast<std::uint32_t>(crc32(0, out.data() + type_at, static_cast<uInt>(out.size() - type_at))));
}

std::expected<std::vector<std::uint8_t>, std::string> encode_striped(const std::uint8_t* rgba, std::uint32_t width,
                                                                     std::uint32_t height, const PngSettings& settings) {
  const std::uint32_t count = std::clamp<std::uint32_t>(
      std::min(height / kMinStripRows, std::max(1u, std::thread::hardware_concurrency())), 1, kMaxStrips);
  std::vector<Strip> strips(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    strips[i].first_row = static_cast<std::uint32_t>(std::uint64_t{height} * i / count);
    strips[i].rows = static_cast<std::uint32_t>(std::uint64_t{height} * (i + 1) / count) - strips[i].first_row;
  }
  const int level = settings.level == PngSettings::kDefault ? Z_DEFAULT_COMPRESSION : settings.level;
  const int strategy = settings.strategy == PngSettings::kDefault ? Z_DEFAULT_STRATEGY : settings.strategy;
  {
    std::vector<std::jthread> threads;
    std::uint32_t inline_from = 1;
    for (; inline_from < count; ++inline_from) {
      try {
        threads.emplace_back(deflate_strip, std::ref(strips[inline_from]), rgba, width, level, strategy,
                             inline_from + 1 == count);
      } catch (const std::system_error&) {
        break;  // no thread: this one deflates the rest itself
      }
    }
    deflate_strip(strips[0], rgba, width, level, strategy, count == 1);
    for (std::uint32_t i = inline_from; i < count; ++i)
      deflate_strip(strips[i], rgba, width, level, strategy, i + 1 == count);
  }

  std::size_t deflated = 0;
  for (const Strip& strip : strips) {
    if (!strip.ok) return std::unexpected(std::string("deflate failed"));
    deflated += strip.deflated.size();
  }
  std::vector<std::uint8_t> idat;
  idat.reserve(deflated + 6);
  idat.push_back(0x78);  // deflate with a 32 KiB window; no preset dictionary
  idat.push_back(0x01);
  uLong adler = adler32(0, nullptr, 0);
  for (const Strip& strip : strips) {
    idat.insert(idat.end(), strip.deflated.begin(), strip.deflated.end());
    adler = adler32_combine(adler, strip.adler, static_cast<z_off_t>(strip.raw_length));
  }
  put_u32(idat, static_cast<std::uint32_t>(adler));

  std::vector<std::uint8_t> out;
  out.reserve(idat.size() + 64);
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  out.insert(out.end(), std::begin(kSignature), std::end(kSignature));
  std::vector<std::uint8_t> header;
  put_u32(header, width);
  put_u32(header, height);
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8 bits, RGBA, deflate, adaptive filtering, no interlace
  put_chunk(out, "IHDR", header);
  constexpr std::size_t kIdatBytes = 1 << 20;  // chunk lengths are limited to 31 bits
  for (std::size_t at = 0; at < idat.size(); at += kIdatBytes)
    put_chunk(out, "IDAT", std::span(idat).subspan(at, std::min(kIdatBytes, idat.size() - at)));
  put_chunk(out, "IEND", {});
  return out;
}

}  // namespace

void bgrx_to_opaque_rgba(std::span<std::uint8_t> pixels) {
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
    std::swap(pixels[i], pixels[i + 2]);
    pixels[i + 3] = 255;
  }
}

// Rows filtered "up" and deflated as runs only (Z_RLE): on a busy screen (noise, photos) level 1's
// search for matches finds next to nothing and costs a quarter more time than runs alone, which
// also make smaller files there and on flat screens alike (capture_png_bench.cc).
PngSettings capture_png_settings() { return PngSettings{1, PNG_FILTER_UP, Z_RLE}; }

std::expected<std::vector<std::uint8_t>, std::string> encode_png(std::span<const std::uint8_t> rgba,
                                                                 std::uint32_t width, std::uint32_t height,
                                                                 const PngSettings& settings) {
  if (static_cast<unsigned __int128>(width) * height * 4 > rgba.size()) {
    return std::unexpected("pixel buffer too short for " + std::to_string(width) + "x" + std::to_string(height));
  }
  if (striped(settings, width, height)) return encode_striped(rgba.data(), width, height, settings);
  std::vector<std::uint8_t> out;
  // Screens compress to roughly a tenth of their raw size: start there to avoid most regrowth.
  out.reserve(static_cast<std::size_t>(width) * height * 4 / 8);
  EncodeState state;
  state.out = &out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_error, on_warning);
  if (png == nullptr) return std::unexpected("png_create_write_struct failed");
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return std::unexpected("png_create_info_struct failed");
  }
  png_set_write_fn(png, &state, on_write, on_flush);
  bool ok = encode(png, info, rgba.data(), width, height, settings);
  png_destroy_write_struct(&png, &info);
  if (!ok) return std::unexpected(std::string(state.error));
  return out;
}

}  // namespace velto::screen
