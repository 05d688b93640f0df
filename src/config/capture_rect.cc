/*
 * Defines the JSON keys of the capture rectangle and of the template capture argument, whose
 * "rect" is itself read as such a rectangle.
 */
#include "config/capture_rect.h"

namespace velto::config {

const json_record::Schema<CaptureRect>& describe(json_record::Tag<CaptureRect>) {
  // All four are required, so a missing side is an error and not the 0 of the member's
  // initialiser.
  static const auto schema = json_record::Schema<CaptureRect>("CaptureRect")
                                 .required("x", &CaptureRect::x)
                                 .required("y", &CaptureRect::y)
                                 .required("w", &CaptureRect::w)
                                 .required("h", &CaptureRect::h);
  return schema;
}

const json_record::Schema<CaptureTemplateInput>& describe(json_record::Tag<CaptureTemplateInput>) {
  // Only the rectangle is required; an absent key leaves its optional empty.
  static const auto schema = json_record::Schema<CaptureTemplateInput>("CaptureTemplateInput")
                                 .required("rect", &CaptureTemplateInput::rect)
                                 .optional("imageRef", &CaptureTemplateInput::image_ref)
                                 .optional("name", &CaptureTemplateInput::name);
  return schema;
}

}  // namespace velto::config
