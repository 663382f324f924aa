#include "llm/multiline_data.hpp"

#include <utility>

namespace tolvo::llm {

bool MultilineData::begin(std::string_view first) {
  text_.clear();
  scan_.reset();
  scan_.feed(first);
  // The line feed that joins the next line: a string or a number left open at the end of a
  // line cannot go on in the next one.
  if (first.size() + 1 > max_bytes_ || scan_.feed("\n") != JsonValueScan::State::Partial) return false;
  text_.append(first);
  text_.push_back('\n');
  return true;
}

MultilineData::Added MultilineData::add(std::string_view line) {
  if (text_.size() + line.size() + 1 > max_bytes_) return Added::Broken;
  scan_.feed(line);
  switch (scan_.feed("\n")) {
    case JsonValueScan::State::Broken:
      return Added::Broken;
    case JsonValueScan::State::Whole:
      text_.append(line);
      text_.push_back('\n');
      return Added::Whole;
    case JsonValueScan::State::Partial:
      break;
  }
  text_.append(line);
  text_.push_back('\n');
  return Added::Partial;
}

std::string MultilineData::take() {
  std::string text = std::move(text_);
  text_.clear();
  scan_.reset();
  return text;
}

}  // namespace tolvo::llm
