// The pixel rectangle drawn on the capture overlay, and the argument of a template capture.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json_record/record.h"

namespace velto::config {

struct CaptureRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t w = 0;
  std::int32_t h = 0;
  bool operator==(const CaptureRect&) const = default;
};

struct CaptureTemplateInput {
  CaptureRect rect;
  std::optional<std::string> image_ref;  // the screen image to cut from; none: a fresh capture
  std::optional<std::string> name;
};

const json_record::Schema<CaptureRect>& describe(json_record::Tag<CaptureRect>);
const json_record::Schema<CaptureTemplateInput>& describe(json_record::Tag<CaptureTemplateInput>);

}  // namespace velto::config
