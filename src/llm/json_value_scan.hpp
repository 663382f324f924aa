#pragma once
// Tells, a piece of text at a time, whether the text seen so far is one whole JSON value (white
// space around it allowed), the start of one that more text could still complete, or neither.
// Syntax only, in one pass over each byte: what the value holds is left to the readers. The
// nesting is bounded as the readers bound it, so a value they would refuse for its depth is
// broken here too, and the scan keeps no more than that bound's worth of state.

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvo::llm {

class JsonValueScan {
 public:
  enum class State : std::uint8_t {
    Partial,  // a start that more text may complete
    Whole,    // one whole value, were the text to end here
    Broken,   // no text that follows can make it one value
  };

  // Scans the next piece of the text; returns state().
  State feed(std::string_view text);
  State state() const;
  void reset();

 private:
  enum class Mode : std::uint8_t {
    Value,         // a value is due
    ValueOrClose,  // after "[": a value or "]"
    KeyOrClose,    // after "{": a key or "}"
    Key,           // after "," in an object
    Colon,         // after a key
    AfterValue,    // in a container, after a value: "," or its closer
    Done,          // the outermost value has ended: white space only
    String,
    Number,
    Literal,
    Broken,
  };
  enum class Num : std::uint8_t { Minus, Zero, Int, Dot, Frac, E, ESign, Exp };

  bool step(char c);
  bool value_start(char c);
  void value_end();
  bool open(char c);
  bool close(char c);

  Mode mode_ = Mode::Value;
  Num num_ = Num::Minus;
  bool key_ = false;            // the string being read is a key
  std::uint8_t escape_ = 0;     // in a string: 1 after "\", 2..5 hex digits of "\u" still due
  std::string_view literal_;    // the rest of true, false or null still due
  std::string stack_;           // the open containers, "{" or "[" each
};

}  // namespace tolvo::llm
