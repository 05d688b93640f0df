// UTF-8 well-formedness, as JSON text and the settings need it: no overlong forms, no surrogates,
// nothing above U+10FFFF.
#pragma once

#include <string_view>

namespace velto::record {

bool is_valid_utf8(std::string_view text);

}  // namespace velto::record
