/*
 * Turns strings and doubles into JSON text, and strings into a quoted form for error messages.
 * String escaping alternates between copying the plain run found by scan_json_run and escaping the
 * one byte that ended it, so ordinary text is appended in bulk. Floats are split into significant
 * digits and a decimal exponent, which together decide between plain and exponent notation.
 */
#include "base/json_text.hpp"

#include "base/utf8.hpp"

#include <charconv>
#include <cmath>

namespace tolvo::base {

namespace {

constexpr char kHex[] = "0123456789abcdef";

}  // namespace

template <detail::Simd S>
void append_json_string_with(std::string& out, std::string_view s) {
  const char* p = s.data();
  const char* const end = p + s.size();
  out.push_back('"');
  for (;;) {
    const JsonRun run = scan_json_run<S>(p, end);
    const std::string_view text(p, static_cast<std::size_t>(run.end - p));
    if (run.non_ascii && !is_valid_utf8(text)) {
      // A run ends before an ASCII byte or at the end, so it cuts no valid sequence and the
      // replacements come out as they would for the whole string.
      out += utf8_lossy(text);
    } else {
      out += text;
    }
    p = run.end;
    // Without this check, a run that reached the end would be followed by a read past the input.
    if (p == end) break;
    const auto c = static_cast<unsigned char>(*p++);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(esc, 6);
      }
    }
  }
  out.push_back('"');
}

// The header only declares the template, so both variants are instantiated here for other files to
// link against.
template void append_json_string_with<detail::Simd::Scalar>(std::string& out, std::string_view s);
template void append_json_string_with<detail::Simd::Sse2>(std::string& out, std::string_view s);

void append_json_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (value == 0) {
    // -0.0 compares equal to 0, so only the sign bit tells them apart.
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  // sci is "d[.ddd]e[+-]XX": collect the significant digits and the decimal exponent.
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char ch : sci.substr(0, e_pos)) {
    if (ch != '.') digits.push_back(ch);
  }
  int sci_exp = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  // from_chars rejects a leading plus and would leave sci_exp at 0.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), sci_exp);
  const int n = static_cast<int>(digits.size());
  const int k = sci_exp - n + 1;  // value = digits x 10^k
  const int kk = n + k;           // 10^(kk-1) <= value < 10^kk
  // 100 gives digits 1, k 2 and kk 3, so two zeros and .0 follow; 1e16 has kk 17 and takes the
  // exponent form.
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - n), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    // 12.5 gives digits 125 and kk 2: the point goes after the second digit.
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // 0.00012 gives digits 12 and kk -3: three zeros follow the point.
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (n > 1) {
      out.push_back('.');
      out.append(digits, 1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
}

std::string quoted_for_message(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u{";
          if (c >= 16) out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
          out.push_back('}');
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace tolvo::base
