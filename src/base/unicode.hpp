#pragma once
// Unicode case handling: full lower-casing of UTF-8 text and case-insensitive search built on it.

#include <string>
#include <string_view>

namespace tolvo::base {

// Full Unicode lower-casing: every character's lower-case mapping (U+0130 becomes "i" followed by
// U+0307), and a capital sigma at the end of a word becomes the final form. Bytes that are not
// valid UTF-8 are copied unchanged.
std::string to_lower(std::string_view text);

// True when the lower-cased needle occurs in the lower-cased haystack (an empty needle always does).
bool contains_ignore_case(std::string_view haystack, std::string_view needle);

}  // namespace tolvo::base
