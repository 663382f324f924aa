#pragma once
// Canonical reason phrases of HTTP status codes, for the texts the web tools show.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvo::tools::web {

// "Not Found" for 404; nullopt for a code without a registered phrase.
std::optional<std::string_view> canonical_reason(std::uint16_t code);

// "503 Service Unavailable", or "599 <unknown status code>" for a code without a phrase.
std::string status_text(std::uint16_t code);

}  // namespace tolvo::tools::web
