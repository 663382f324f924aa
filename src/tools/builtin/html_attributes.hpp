#pragma once
// A bound on the attributes of one tag, applied to the markup before it is parsed: the parser
// checks each attribute against all earlier ones of its tag, so a tag with a hundred thousand
// attributes would keep it busy for minutes. Attributes past the limit are cut out of the text.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvo::tools::html {

// The markup with every start tag's attributes beyond `max_per_tag` removed, or nullopt when no
// tag has that many (the common case: nothing is copied). Tags are found the way the parser
// finds them: comments and declarations are passed over, attribute values may be quoted.
std::optional<std::string> limit_attributes(std::string_view html, std::size_t max_per_tag);

}  // namespace tolvo::tools::html
