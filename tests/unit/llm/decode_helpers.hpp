#pragma once
// Feeding a decoder a transcript in different cuts, and comparing item sequences readably.

#include "llm/llm_event.hpp"
#include "llm/stream_decoder.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::llm::test {

inline std::vector<std::string> describe_all(const std::vector<LlmStreamItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(describe(item));
  return out;
}

// Feeds the pieces in order to a fresh decoder made by make(), then ends the body.
template <class Make>
std::vector<LlmStreamItem> decode_pieces(Make make, const std::vector<std::string_view>& pieces) {
  std::unique_ptr<StreamDecoder> decoder = make();
  std::vector<LlmStreamItem> items;
  for (std::string_view piece : pieces) decoder->feed(piece, items);
  decoder->end(items);
  return items;
}

template <class Make>
std::vector<LlmStreamItem> decode_whole(Make make, std::string_view body) {
  return decode_pieces(make, {body});
}

template <class Make>
std::vector<LlmStreamItem> decode_bytewise(Make make, std::string_view body) {
  std::vector<std::string_view> pieces;
  for (std::size_t i = 0; i < body.size(); ++i) pieces.push_back(body.substr(i, 1));
  return decode_pieces(make, pieces);
}

template <class Make>
std::vector<LlmStreamItem> decode_split(Make make, std::string_view body, std::size_t at) {
  return decode_pieces(make, {body.substr(0, at), body.substr(at)});
}

// An event stream written with "data: " and "event: " fields and line feeds, respelled: each of
// those fields' colons followed by `after_colon` (e.g. nothing or a tab), each line ended with
// `line_end`.
inline std::string respelled(std::string_view body, std::string_view after_colon, std::string_view line_end) {
  std::string out;
  while (!body.empty()) {
    const std::size_t eol = body.find('\n');
    std::string_view line = body.substr(0, eol);
    body.remove_prefix(eol == std::string_view::npos ? body.size() : eol + 1);
    for (std::string_view field : {"data: ", "event: "}) {
      if (line.starts_with(field)) {
        line.remove_prefix(field.size());
        out.append(field.substr(0, field.size() - 1));
        out.append(after_colon);
        break;
      }
    }
    out.append(line);
    if (eol != std::string_view::npos) out.append(line_end);
  }
  return out;
}

}  // namespace tolvo::llm::test
