// Reading TOML from outside input: nesting is bounded before the library's recursive parser runs.

#include "base/toml.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <string>
#include <vector>

using namespace tolvo::base;

namespace {

// The separator goes between copies only: three parts "a" with "." give a.a.a, and n = 0 gives an
// empty string.
std::string repeat(std::string_view part, std::size_t n, std::string_view separator = "") {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out += separator;
    out += part;
  }
  return out;
}

std::string dotted(std::size_t parts) { return repeat("a", parts, "."); }
// Here and in arrays(), the key x takes one level itself, so n brackets put the innermost 1 at
// depth n + 1.
std::string inline_tables(std::size_t n) { return std::string("x = ") + repeat("{a = ", n) + "1" + repeat("}", n) + "\n"; }
std::string arrays(std::size_t n) { return std::string("x = ") + repeat("[", n) + "1" + repeat("]", n) + "\n"; }

// The depth of the deepest node under the root (the root's own values are at 1).
std::size_t tree_depth(const toml::node& node) {
  // Scalars and empty containers count 0, and each step into a child adds 1, so a.b.c = 1 measures
  // 3.
  std::size_t deepest = 0;
  if (const auto* t = node.as_table()) {
    for (const auto& [key, value] : *t) deepest = std::max(deepest, 1 + tree_depth(value));
  } else if (const auto* a = node.as_array()) {
    for (const auto& value : *a) deepest = std::max(deepest, 1 + tree_depth(value));
  }
  return deepest;
}

// Runs fn on a thread with the given stack, as small as a secondary thread's on macOS.
void on_small_stack(std::size_t bytes, std::function<void()> fn) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // std::thread offers no way to set the stack size, hence the pthread calls.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, bytes), 0);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<std::function<void()>*>(arg))();
    return nullptr;
  };
  // The thread gets the address of fn, which lives in this frame, so the join below must come
  // before the return.
  ASSERT_EQ(pthread_create(&thread, &attr, body, &fn), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// Turns a parse into one comparable string, "ok" or the error text with its position. Exceptions
// of other types pass through.
std::string outcome(std::string_view text) {
  try {
    parse_toml(text, "x.toml");
    return "ok";
  } catch (const TomlError& e) {
    return e.what();
  }
}

}  // namespace

TEST(Toml, DeepDocumentsAreRefusedBeforeParsing) {
  // A value may sit at depth 128 but not 129. Each key part, array and inline table adds a level,
  // and keys under a header start from the header's depth: 100 + 28 parts pass, 100 + 29 do not.
  // An array of tables adds one more for its element, so a header of 126 parts leaves room for one
  // key.
  const std::string too_deep = "nesting deeper than 128 levels";
  struct Case {
    std::string name;
    std::string text;
    std::string result;  // "ok" or the error
  };
  // The column is where the limit is crossed. In a dotted key the 128th dot, at column 256,
  // announces part 129; in arrays the 128th bracket stands at 4 + 128 = 132. A header that is too
  // deep is reported at its opening bracket.
  const std::vector<Case> cases = {
      // About 100 KB each: every one of these overflowed a thread's stack inside the library.
      {"dotted key", dotted(50000) + " = 1\n", too_deep + " at line 1, column 256"},
      {"table header", std::string("[") + dotted(50000) + "]\n", too_deep + " at line 1, column 1"},
      {"array of tables header", std::string("[[") + dotted(50000) + "]]\n", too_deep + " at line 1, column 1"},
      {"inline tables", inline_tables(50000), too_deep + " at line 1, column 640"},
      {"arrays", arrays(50000), too_deep + " at line 1, column 132"},
      {"dotted key in an inline table", std::string("x = {") + dotted(50000) + " = 1}\n", too_deep + " at line 1, column 259"},
      {"position on a later line", "ok = 1\n[t]\n" + dotted(200) + " = 1\n", too_deep + " at line 3, column 254"},
      // At the limit and one past it.
      {"dotted key of 128 parts", dotted(128) + " = 1\n", "ok"},
      {"dotted key of 129 parts", dotted(129) + " = 1\n", too_deep + " at line 1, column 256"},
      {"arrays at the limit", arrays(127), "ok"},
      {"arrays past the limit", arrays(128), too_deep + " at line 1, column 132"},
      {"header and key together", std::string("[") + dotted(100) + "]\n" + dotted(28) + " = 1\n", "ok"},
      {"header and key past the limit", std::string("[") + dotted(100) + "]\n" + dotted(29) + " = 1\n",
       too_deep + " at line 2, column 56"},
      {"array of tables at the limit", std::string("[[") + dotted(126) + "]]\nk = 1\n", "ok"},
      {"array of tables past the limit", std::string("[[") + dotted(127) + "]]\nk = 1\n", too_deep + " at line 2, column 3"},
      // Dots and brackets that are no nesting.
      {"dots in a string", "x = \"" + repeat("a.", 5000) + "\"\n", "ok"},
      {"dots in a quoted key", std::string("\"") + repeat("a.", 5000) + "\" = 1\n", "ok"},
      {"brackets in strings", std::string("x = '") + repeat("[{", 500) + "'\ny = \"\\\"" + repeat("[", 500) + "\"\n", "ok"},
      {"brackets in multi-line strings",
       "x = \"\"\"\n" + repeat("[", 500) + "\"\"\"\"\ny = '''" + repeat("{", 500) + "\n'''\n", "ok"},
      {"a comment", std::string("# ") + repeat("[a.", 500) + "\nx = 1\n", "ok"},
      {"many floats", std::string("x = [") + repeat("1.5", 10000, ", ") + "]\n", "ok"},
      {"many tables", repeat("[a.b.c]\nk.l = [1.5]\n[[d.e]]\nm = {n.o = 2}\n", 1) + repeat("[[x.y]]\nz = 1\n", 5000), "ok"},
      // Ordinary faults keep the library's message and position.
      {"invalid", "a = 1\nb = = 2\n", "Error while parsing value: could not determine value type"
                                      " at line 2, column 5"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.text), c.result) << c.name;
}

// Compares the text scan with the tree the parser really builds. A scan that counted too low would
// let deep text through to the recursive parser; one that counted too high would refuse valid
// documents.
TEST(Toml, NeverMeasuresShallowerThanTheTree) {
  const std::vector<std::string> docs = {
      "a = 1\n",
      "a.b.c = 1\n",
      "[t]\nx = [[1, [2]], {y = {z = 3}}]\n",
      "[[p.q]]\nr.s = {t = [{u = 1}]}\n[[p.q]]\nv = 2\n",
      "x = [\n  [1, 2],\n  [[3]],\n]\n",
      "\"a.b\".c = 1\n'd'.e.f = {g.h = [ { i = 1 } ]}\n",
      "[a]\n[a.b.c.d]\ne = 1\n[f]\ng = 1.5\n",
      "x = {a.b.c = 1, d = [1.5, [2.5]]}\n",
  };
  for (const std::string& doc : docs) {
    const std::size_t depth = tree_depth(parse_toml(doc, "x.toml"));
    // The second argument is the limit. Refusal at depth - 1 and acceptance at depth together pin
    // the measure to the exact value. In the fourth document p, q, the element, r, s, t, its
    // element and u make 8. Every document has at least one key, so depth - 1 cannot wrap around.
    EXPECT_TRUE(find_toml_too_deep(doc, depth - 1).has_value()) << doc << "depth " << depth;
    EXPECT_FALSE(find_toml_too_deep(doc, depth).has_value()) << doc << "depth " << depth;
  }
}

TEST(Toml, TheDeepestAcceptedDocumentParsesOnASmallStack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  const std::size_t stack = 4 << 20;  // instrumented frames are several times larger
#else
  const std::size_t stack = 512 << 10;  // a secondary thread's stack on macOS
#endif
  // Each document reaches depth 128 by another route; the last combines 64 header parts, the key x
  // and 63 inline tables.
  for (const std::string& doc : {arrays(127), inline_tables(127), dotted(128) + " = 1\n",
                                 std::string("[") + dotted(64) + "]\nx = " + repeat("{a = ", 63) + "1" + repeat("}", 63) + "\n"}) {
    std::string result;
    // An overflow here would crash the whole test program rather than fail an expectation. If the
    // thread cannot be started, result stays empty and the check below fails too.
    on_small_stack(stack, [&] { result = outcome(doc); });
    EXPECT_EQ(result, "ok") << doc.substr(0, 40);
  }
}
