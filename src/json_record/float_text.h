// Shortest decimal text of a float, in the style the stored records use: the fewest digits that
// read back to the same value at the float's own width, "20.0" for whole values, and an exponent
// ("1e20", "1.5e-7") once the magnitude leaves the range where plain decimals stay short.
// Used by the record writer and by the "floating point `...`" wording of reading errors.
#pragma once

#include <string>

namespace velto::json_record {

// Non-finite values have no JSON form; callers write null for them. These return "NaN", "inf"
// or "-inf" so that an error message can still show what was found.
std::string float_text(float value);
std::string float_text(double value);

}  // namespace velto::json_record
