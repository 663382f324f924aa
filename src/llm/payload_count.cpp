#include "llm/payload_count.hpp"

namespace tolvo::llm {

std::optional<std::uint64_t> read_payload_count(base::JsonPull& r, std::string& problem) {
  const int c = r.peek_ws();
  if (c != '-' && (c < '0' || c > '9')) {
    problem = base::invalid_type(r.skip_and_describe(), "u64");
    return std::nullopt;
  }
  const std::size_t start = r.offset();
  const base::JsonNumber n = r.read_number();
  switch (n.kind) {
    case base::JsonNumber::Kind::Unsigned: return n.u;
    case base::JsonNumber::Kind::Negative:
      problem = "invalid value: " + base::describe_number(n) + ", expected u64";
      return std::nullopt;
    case base::JsonNumber::Kind::Float: break;
  }
  // The reader keeps the sign of a minus zero as a float; written as an integer it is still zero.
  if (r.slice(start, r.offset()) == "-0") return 0;
  problem = base::invalid_type(base::describe_number(n), "u64");
  return std::nullopt;
}

}  // namespace tolvo::llm
