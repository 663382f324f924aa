#include "llm/json_value_scan.hpp"

#include "base/json_pull.hpp"

namespace tolvo::llm {

namespace {

bool white(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool hex(char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

void JsonValueScan::reset() { *this = JsonValueScan(); }

JsonValueScan::State JsonValueScan::state() const {
  if (mode_ == Mode::Broken) return State::Broken;
  if (mode_ == Mode::Done) return State::Whole;
  // A number standing alone ends with the text.
  if (mode_ == Mode::Number && stack_.empty() &&
      (num_ == Num::Zero || num_ == Num::Int || num_ == Num::Frac || num_ == Num::Exp)) {
    return State::Whole;
  }
  return State::Partial;
}

JsonValueScan::State JsonValueScan::feed(std::string_view text) {
  for (const char c : text) {
    if (mode_ == Mode::Broken) break;
    if (!step(c)) mode_ = Mode::Broken;
  }
  return state();
}

bool JsonValueScan::step(char c) {
  switch (mode_) {
    case Mode::String:
      if (escape_ == 1) {
        if (c == 'u') {
          escape_ = 5;
          return true;
        }
        escape_ = 0;
        return c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't';
      }
      if (escape_ > 1) {
        if (!hex(c)) return false;
        if (--escape_ == 1) escape_ = 0;
        return true;
      }
      if (c == '\\') {
        escape_ = 1;
      } else if (c == '"') {
        if (key_) {
          key_ = false;
          mode_ = Mode::Colon;
        } else {
          value_end();
        }
      } else if (static_cast<unsigned char>(c) < 0x20) {
        return false;
      }
      return true;
    case Mode::Number:
      switch (num_) {
        case Num::Minus:
          if (c == '0') {
            num_ = Num::Zero;
          } else if (digit(c)) {
            num_ = Num::Int;
          } else {
            return false;
          }
          return true;
        case Num::Zero:
        case Num::Int:
          if (digit(c) && num_ == Num::Int) return true;
          if (c == '.') {
            num_ = Num::Dot;
            return true;
          }
          if (c == 'e' || c == 'E') {
            num_ = Num::E;
            return true;
          }
          break;
        case Num::Dot:
          if (!digit(c)) return false;
          num_ = Num::Frac;
          return true;
        case Num::Frac:
          if (digit(c)) return true;
          if (c == 'e' || c == 'E') {
            num_ = Num::E;
            return true;
          }
          break;
        case Num::E:
          if (c == '+' || c == '-') {
            num_ = Num::ESign;
            return true;
          }
          [[fallthrough]];
        case Num::ESign:
          if (!digit(c)) return false;
          num_ = Num::Exp;
          return true;
        case Num::Exp:
          if (digit(c)) return true;
          break;
      }
      // The number has ended: the byte after it belongs to what follows.
      value_end();
      return step(c);
    case Mode::Literal:
      if (c != literal_.front()) return false;
      literal_.remove_prefix(1);
      if (literal_.empty()) value_end();
      return true;
    default:
      break;
  }
  if (white(c)) return true;
  switch (mode_) {
    case Mode::Value:
      return value_start(c);
    case Mode::ValueOrClose:
      return c == ']' ? close(c) : value_start(c);
    case Mode::KeyOrClose:
      if (c == '}') return close(c);
      [[fallthrough]];
    case Mode::Key:
      if (c != '"') return false;
      key_ = true;
      mode_ = Mode::String;
      return true;
    case Mode::Colon:
      if (c != ':') return false;
      mode_ = Mode::Value;
      return true;
    case Mode::AfterValue:
      if (c == ',') {
        mode_ = stack_.back() == '{' ? Mode::Key : Mode::Value;
        return true;
      }
      return close(c);
    default:
      return false;  // Done: only white space may follow
  }
}

bool JsonValueScan::value_start(char c) {
  switch (c) {
    case '{':
    case '[':
      return open(c);
    case '"':
      key_ = false;
      mode_ = Mode::String;
      return true;
    case '-':
      num_ = Num::Minus;
      mode_ = Mode::Number;
      return true;
    case 't':
      literal_ = "rue";
      break;
    case 'f':
      literal_ = "alse";
      break;
    case 'n':
      literal_ = "ull";
      break;
    default:
      if (!digit(c)) return false;
      num_ = c == '0' ? Num::Zero : Num::Int;
      mode_ = Mode::Number;
      return true;
  }
  mode_ = Mode::Literal;
  return true;
}

bool JsonValueScan::open(char c) {
  // The readers refuse a value that uses up their whole nesting budget.
  if (stack_.size() + 1 >= base::JsonPull::kMaxDepth) return false;
  stack_.push_back(c);
  mode_ = c == '{' ? Mode::KeyOrClose : Mode::ValueOrClose;
  return true;
}

bool JsonValueScan::close(char c) {
  if ((c != '}' && c != ']') || stack_.empty() || stack_.back() != (c == '}' ? '{' : '[')) return false;
  stack_.pop_back();
  value_end();
  return true;
}

void JsonValueScan::value_end() { mode_ = stack_.empty() ? Mode::Done : Mode::AfterValue; }

}  // namespace tolvo::llm
