#include "tools/shell/braces.hpp"

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace tolvo::tools {
namespace {

// Most words one word may give, and the longest word whose braces are expanded.
constexpr std::size_t kMaxForms = 64, kMaxWord = 512;

RawWord slice(const RawWord& w, std::size_t from, std::size_t to) {
  RawWord out;
  out.text = w.text.substr(from, to - from);
  out.flags.assign(w.flags.begin() + static_cast<std::ptrdiff_t>(from), w.flags.begin() + static_cast<std::ptrdiff_t>(to) + 1);
  return out;
}

// A quote that ends `a` stands before what follows it.
void append(RawWord& a, const RawWord& b) {
  const std::uint8_t end = a.flags.back();
  a.flags.pop_back();
  a.text += b.text;
  a.flags.insert(a.flags.end(), b.flags.begin(), b.flags.end());
  a.flags[a.flags.size() - 1 - b.text.size()] |= end;
}

// A whole decimal number as bash reads a sequence's ends and step: an optional sign, digits,
// within 64 bits.
std::optional<std::intmax_t> number(const std::string& s) {
  std::size_t k = !s.empty() && (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (k == s.size()) return std::nullopt;
  for (std::size_t i = k; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  }
  errno = 0;
  const std::intmax_t v = std::strtoimax(s.c_str(), nullptr, 10);
  if (errno == ERANGE) return std::nullopt;
  return v;
}

bool zero_padded(const std::string& s) {
  return (s.size() > 1 && s[0] == '0') || (s.size() > 2 && s[0] == '-' && s[1] == '0');
}

enum class Sequence { None, Made, Unsure };

// "{from..to[..step]}"'s words (the inside given, unquoted), or None when it is not a sequence.
Sequence sequence(const std::string& inside, std::vector<RawWord>& out) {
  const auto dots = inside.find("..");
  if (dots == std::string::npos) return Sequence::None;
  const std::string lhs = inside.substr(0, dots);
  std::string rhs = inside.substr(dots + 2);
  std::intmax_t step = 1;
  if (auto more = rhs.find(".."); more != std::string::npos) {
    auto s = number(rhs.substr(more + 2));
    if (!s || *s == INTMAX_MIN) return Sequence::None;
    step = *s < 0 ? -*s : *s == 0 ? 1 : *s;
    rhs.resize(more);
  }
  auto letter = [](const std::string& s) { return s.size() == 1 && std::isalpha(static_cast<unsigned char>(s[0])); };
  std::int64_t from = 0, to = 0;
  int width = 0;
  const bool letters = letter(lhs) && letter(rhs);
  if (letters) {
    from = static_cast<unsigned char>(lhs[0]);
    to = static_cast<unsigned char>(rhs[0]);
  } else {
    auto a = number(lhs), b = number(rhs);
    if (!a || !b) return Sequence::None;
    from = *a;
    to = *b;
    if (zero_padded(lhs) || zero_padded(rhs)) width = static_cast<int>(std::max(lhs.size(), rhs.size()));
  }
  const unsigned __int128 span = from <= to ? static_cast<unsigned __int128>(static_cast<__int128>(to) - from)
                                            : static_cast<unsigned __int128>(static_cast<__int128>(from) - to);
  if (span / static_cast<unsigned __int128>(step) + 1 > kMaxForms) return Sequence::Unsure;
  const std::size_t count = static_cast<std::size_t>(span / static_cast<unsigned __int128>(step)) + 1;
  __int128 v = from;
  const __int128 delta = from <= to ? step : -static_cast<__int128>(step);
  for (std::size_t i = 0; i < count; ++i, v += delta) {
    RawWord w;
    if (letters) {
      // A backslash made here escapes what follows it.
      if (v == '\\') return Sequence::Unsure;
      w.push(static_cast<char>(v), 0);
    } else {
      char buf[96];
      const int n = std::snprintf(buf, sizeof buf, "%0*" PRIdMAX, width, static_cast<std::intmax_t>(v));
      if (n < 0 || static_cast<std::size_t>(n) >= sizeof buf) return Sequence::Unsure;
      for (int k = 0; k < n; ++k) w.push(buf[k], 0);
    }
    out.push_back(std::move(w));
  }
  return Sequence::Made;
}

class Expander {
 public:
  explicit Expander(BraceBudget& budget) : budget_(budget) {}

  // bash's order: the first brace that expands, each of its words with what follows expanded.
  bool expand(const RawWord& w, std::vector<RawWord>& out) {
    const std::size_t n = w.text.size();
    if (n > budget_.steps) {
      budget_ = BraceBudget{0, 0};
      return false;
    }
    budget_.steps -= n;
    auto active = [&](std::size_t k, char c) { return w.text[k] == c && !w.quoted(k); };

    // Each brace's match and whether a comma or a ".." stands inside it at its own level: one
    // pass with a stack.
    struct Open {
      std::size_t at;
      bool marks;
    };
    std::vector<Open> stack;
    std::vector<std::size_t> close(n, std::string::npos);
    std::vector<bool> marked(n, false);
    for (std::size_t k = 0; k < n; ++k) {
      if (active(k, '{')) {
        stack.push_back({k, false});
      } else if (active(k, '}') && !stack.empty()) {
        close[stack.back().at] = k;
        marked[stack.back().at] = stack.back().marks;
        stack.pop_back();
      } else if (!stack.empty() && (active(k, ',') || (active(k, '.') && k + 1 < n && active(k + 1, '.') &&
                                                       !(k + 2 < n && w.text[k + 2] == '}' && !w.touched(k + 2))))) {
        stack.back().marks = true;
      }
    }
    std::size_t open = 0;
    while (open < n && (!active(open, '{') || close[open] == std::string::npos || !marked[open])) ++open;
    if (open == n) {
      out.push_back(w);
      return out.size() <= kMaxForms;
    }
    const std::size_t end = close[open];
    RawWord inside = slice(w, open + 1, end);

    std::vector<RawWord> tack;
    std::vector<std::size_t> commas;  // at the brace's own level
    for (std::size_t k = open + 1, depth = 0; k < end; ++k) {
      if (active(k, '{')) ++depth;
      else if (active(k, '}') && depth) --depth;
      else if (active(k, ',') && depth == 0) commas.push_back(k);
    }
    bool list = !commas.empty();
    if (!list) {
      // bash looks for a comma anywhere inside, quoted or nested, and reads a sequence off the
      // text with its quotes: with quoting inside, this reading cannot follow it.
      for (std::size_t k = open + 1; k <= end; ++k) {
        if (w.touched(k)) return false;
      }
      list = inside.text.find(',') != std::string::npos;
    }
    if (list) {
      std::size_t from = open + 1;
      commas.push_back(end);
      for (std::size_t at : commas) {
        if (!expand(slice(w, from, at), tack)) return false;
        from = at + 1;
      }
    } else {
      switch (sequence(inside.text, tack)) {
        case Sequence::Made: break;
        case Sequence::Unsure: return false;
        case Sequence::None:
          if (end + 1 == n) {
            out.push_back(w);
            return out.size() <= kMaxForms;
          }
          tack.push_back(slice(w, open, end + 1));
      }
    }
    std::vector<RawWord> rest;
    if (!expand(slice(w, end + 1, n), rest)) return false;
    const RawWord before = slice(w, 0, open);
    for (const auto& t : tack) {
      for (const auto& r : rest) {
        RawWord made = before;
        append(made, t);
        append(made, r);
        if (out.size() >= kMaxForms) return false;
        if (made.text.size() > budget_.bytes) {
          budget_ = BraceBudget{0, 0};  // the line's share is spent: later words are not expanded
          return false;
        }
        budget_.bytes -= made.text.size();
        out.push_back(std::move(made));
      }
    }
    return true;
  }

 private:
  BraceBudget& budget_;
};

}  // namespace

bool expand_braces(const RawWord& word, std::vector<RawWord>& out, BraceBudget& budget) {
  std::vector<RawWord> made;
  if (word.text.find('{') == std::string::npos) {
    made.push_back(word);
  } else if (word.text.size() > kMaxWord || budget.steps == 0 || !Expander(budget).expand(word, made)) {
    return false;
  }
  for (auto& w : made) {
    // An empty word no quote kept is no word at all.
    if (!w.text.empty() || w.touched(0)) out.push_back(std::move(w));
  }
  return !out.empty();
}

}  // namespace tolvo::tools
