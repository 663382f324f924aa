#pragma once
// Reading the body of a non-success answer as text, for the error it maps to.

#include "base/http_client.hpp"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <string>

namespace tolvo::llm {

// At most `cap` bytes of the body, decoded by the charset its content type names (UTF-8 when
// none or an unknown one; malformed bytes become U+FFFD). A body that cannot be read counts as
// the empty text.
asio::awaitable<std::string> read_error_body(std::unique_ptr<base::HttpResponse> response,
                                             std::size_t cap = std::size_t{1} << 20);

}  // namespace tolvo::llm
