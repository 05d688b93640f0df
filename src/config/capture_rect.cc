#include "config/capture_rect.h"

namespace velto::config {

const record::Schema<CaptureRect>& describe(record::Tag<CaptureRect>) {
  static const auto schema = record::Schema<CaptureRect>("CaptureRect")
                                 .required("x", &CaptureRect::x)
                                 .required("y", &CaptureRect::y)
                                 .required("w", &CaptureRect::w)
                                 .required("h", &CaptureRect::h);
  return schema;
}

const record::Schema<CaptureTemplateInput>& describe(record::Tag<CaptureTemplateInput>) {
  static const auto schema = record::Schema<CaptureTemplateInput>("CaptureTemplateInput")
                                 .required("rect", &CaptureTemplateInput::rect)
                                 .optional("imageRef", &CaptureTemplateInput::image_ref)
                                 .optional("name", &CaptureTemplateInput::name);
  return schema;
}

}  // namespace velto::config
