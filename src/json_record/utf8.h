// UTF-8 well-formedness, as JSON text and the settings need it: no overlong forms, no surrogates,
// nothing above U+10FFFF.
#pragma once

#include <string_view>

namespace velto::json_record {

bool is_valid_utf8(std::string_view text);

// `text` without the Unicode white space (White_Space property) at either end. A malformed sequence
// counts as text, never as white space.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace velto::json_record
