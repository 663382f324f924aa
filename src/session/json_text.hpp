#pragma once
// Small text pieces shared by the session document's writer and reader: string escaping, float
// printing, and the quoted form of a string inside an error message.

#include <string>
#include <string_view>

namespace tolvo::session::detail {

// Appends s as a JSON string literal: only '"', '\\' and control characters are escaped
// (\b \f \n \r \t, else \u00xx in lower case); everything else, non-ASCII included, is copied.
// A byte sequence that is not valid UTF-8 is written as U+FFFD, so the output always reads back.
void append_json_string(std::string& out, std::string_view s);

// Shortest text of a double that reads back exactly, with ".0" on whole numbers and exponent
// form outside the usual range ("1e20", "1.5e-7"). Non-finite values print as "null".
void append_json_float(std::string& out, double value);

// The string between double quotes with quotes, backslashes and control characters escaped,
// as error messages show a value they could not use: string "a\nb".
std::string quoted_for_message(std::string_view s);

}  // namespace tolvo::session::detail
