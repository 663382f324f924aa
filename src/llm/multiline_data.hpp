#pragma once
// The data lines of one event-stream event that, read so far, are the start of a JSON value a
// server printed over several lines. The format joins an event's data lines with line feeds, up
// to the blank line that ends the event; a reader of one JSON value per data line holds such
// lines here, joined so, until they make one value or can no longer.
//
// Only a line that is not one JSON value by itself begins such a run: a line that is one value
// can be read at once, since the lines after it could make the event's joined data one value
// only by being blank, and it would then be that same value. Nor does a run wait for the blank
// line: it is read as soon as its lines make one value. The held text is bounded.

#include "llm/json_value_scan.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvo::llm {

class MultilineData {
 public:
  enum class Added { Whole, Partial, Broken };

  explicit MultilineData(std::size_t max_bytes) : max_bytes_(max_bytes) {}

  // Holds `first`, one line's data that is not one JSON value, when it is the start of one that
  // further lines could complete; false (nothing held) otherwise.
  bool begin(std::string_view first);

  // Joins the next data line of the event to those held: Whole when they now make one JSON value
  // (take() gives it), Partial when further lines may still, Broken when none can (or the run
  // would pass the bound): the line is then not held, and the lines held never make one value.
  Added add(std::string_view line);

  bool empty() const { return text_.empty(); }
  // The lines held, each followed by a line feed; nothing is held afterwards.
  std::string take();

 private:
  std::size_t max_bytes_;
  std::string text_;  // each line followed by a line feed
  JsonValueScan scan_;
};

}  // namespace tolvo::llm
