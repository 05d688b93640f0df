#include "runtime/template_files.h"

#include <sodium.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

#include "files/regular_file.h"
#include "matcher/open_image.h"
#include "matcher/resize_bilinear.h"
#include "json_record/utf8.h"
#include "screen/capture_folder.h"
#include "screen/png_writer.h"
#include "screen/screen_capture.h"
#include "tools/locate_codes.h"

namespace velto::runtime {
namespace {

namespace fs = std::filesystem;

bool path_form(std::string_view reference) {
  return reference.find('/') != std::string_view::npos || reference.find('\\') != std::string_view::npos ||
         (reference.size() >= 4 && reference.ends_with(".png"));
}

// Far above any template; a file this large is not one of ours.
constexpr std::size_t kMaxTemplateBytes = 256 * 1024 * 1024;

std::string content_digest(const std::string& bytes) {
  static const int initialised [[maybe_unused]] = sodium_init();
  unsigned char digest[16];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), nullptr, 0);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : digest) {
    text += kHex[byte >> 4];
    text += kHex[byte & 15];
  }
  return text;
}

std::uint32_t scaled_size(std::uint32_t size, float factor) {
  const float product = static_cast<float>(size) * factor;
  const float rounded = std::round(product);
  if (!(rounded >= 1.0f)) return 1;
  if (rounded >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(rounded);
}

// The scaled copy of `file` in the cache, made when missing. Errors are texts for the log.
std::expected<fs::path, std::string> scaled_copy(const RunEnvironment& env, const fs::path& file, float factor) {
  auto dir = env.scaled_template_dir();
  if (!dir) return std::unexpected("TEMPLATE_CACHE_FAILED: " + dir.error());
  if (auto made = screen::ensure_private_dir(*dir); !made) return std::unexpected("TEMPLATE_CACHE_FAILED: " + made.error());
  auto bytes = files::read_regular_file(file, kMaxTemplateBytes);
  if (!bytes) return std::unexpected("TEMPLATE_OPEN_FAILED: " + bytes.error().text(kMaxTemplateBytes));
  std::string stem = file.stem().string();
  if (stem.empty() || !json_record::is_valid_utf8(stem)) stem = "template";
  fs::path copy = *dir / (stem + "_" + content_digest(*bytes) + "_scale_" + scale_text(factor) + ".png");
  std::error_code ignored;
  if (fs::exists(copy, ignored)) return copy;
  auto image = matcher::decode_image_rgba(file);
  if (!image || image->width == 0 || image->height == 0) return std::unexpected(std::string("TEMPLATE_OPEN_FAILED"));
  const std::uint32_t width = scaled_size(image->width, factor);
  const std::uint32_t height = scaled_size(image->height, factor);
  auto encoded = screen::encode_png(matcher::resize_bilinear(*image, width, height), width, height);
  if (!encoded) return std::unexpected("TEMPLATE_SCALE_FAILED: " + encoded.error());
  if (auto written = screen::write_file_replacing(copy, *encoded); !written) {
    return std::unexpected("TEMPLATE_SCALE_FAILED: " + written.error());
  }
  return copy;
}

}  // namespace

std::vector<fs::path> template_candidates(std::string_view reference, const std::optional<fs::path>& template_root) {
  std::vector<fs::path> candidates;
  if (path_form(reference)) {
    candidates.emplace_back(std::string(reference));
    if (template_root && reference.size() >= 10 && reference.starts_with("templates") &&
        (reference[9] == '/' || reference[9] == '\\')) {
      // Only a file inside the template folder: a rest that climbs out ("templates/../x") or is
      // absolute (which would replace the folder in the join) is a path elsewhere, looked at only
      // as the reference itself above.
      const fs::path rest = fs::path(std::string(reference.substr(10))).lexically_normal();
      if (!rest.empty() && rest.is_relative() && *rest.begin() != "..") candidates.push_back(*template_root / rest);
    }
    return candidates;
  }
  const std::string file_name = std::string(reference) + ".png";
  candidates.push_back(fs::path("./templates") / file_name);
  candidates.push_back(fs::path("../templates") / file_name);
  candidates.push_back(fs::path(std::string(kNativeTemplatesFolder)) / file_name);
  if (template_root) candidates.push_back(*template_root / file_name);
  return candidates;
}

std::optional<fs::path> first_existing_path(std::vector<fs::path> paths) {
  for (auto& path : paths) {
    std::error_code error;
    (void)fs::status(path, error);
    if (!error) return std::move(path);
  }
  return std::nullopt;
}

float dpi_factor(std::uint32_t dpi) { return dpi == 0 ? 1.0f : static_cast<float>(dpi) / 96.0f; }

std::string scale_text(float factor) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(factor));
  std::string out(text);
  for (char& c : out) {
    if (c == '.') c = '_';
  }
  return out;
}

std::expected<std::vector<fs::path>, RuntimeTaskError> resolve_template_files(const RunEnvironment& env,
                                                                              std::string_view reference) {
  auto found = first_existing_path(template_candidates(reference, env.template_root()));
  if (!found) {
    return std::unexpected(
        RuntimeTaskError{RuntimeTaskError::Kind::TemplateNotFound, std::string(tools::locate_target::kTemplateNotFound)});
  }
  std::vector<fs::path> files{*found};
  const float factor = dpi_factor(env.system_dpi());
  if (std::fabs(factor - 1.0f) < 0.05f) return files;
  auto copy = scaled_copy(env, *found, factor);
  if (!copy) {
    std::fprintf(stderr, "[Orchestrator] scaled template for %s not made, matching the template itself: %s\n",
                 found->string().c_str(), copy.error().c_str());
    return files;
  }
  files.push_back(*copy);
  return files;
}

}  // namespace velto::runtime
