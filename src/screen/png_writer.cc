#include "screen/png_writer.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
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

}  // namespace

void bgrx_to_opaque_rgba(std::span<std::uint8_t> pixels) {
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) {
    std::swap(pixels[i], pixels[i + 2]);
    pixels[i + 3] = 255;
  }
}

PngSettings capture_png_settings() { return PngSettings{1, PNG_FILTER_UP, PngSettings::kDefault}; }

std::expected<std::vector<std::uint8_t>, std::string> encode_png(std::span<const std::uint8_t> rgba,
                                                                 std::uint32_t width, std::uint32_t height,
                                                                 const PngSettings& settings) {
  if (static_cast<unsigned __int128>(width) * height * 4 > rgba.size()) {
    return std::unexpected("pixel buffer too short for " + std::to_string(width) + "x" + std::to_string(height));
  }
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
