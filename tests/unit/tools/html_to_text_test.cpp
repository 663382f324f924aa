/*
 * Checks the HTML to text renderer from three sides: exact output for small pages, size limits on
 * very large or deeply nested ones, and stopping on request. The small pages sit in a table that a
 * parameterised test runs one by one. The large ones are built on demand by a shared list, which
 * one test uses to check the output cap and another to interrupt the work at chosen points. A last
 * table checks on its own the step that cuts surplus attributes out of tags.
 */
#include "tools/builtin/html_to_text.hpp"

#include "tools/builtin/html_attributes.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace tolvo::tools {
namespace {

// One page and its exact expected text. Both are C strings, so a page with a NUL byte in it can't
// be listed here.
struct Case {
  const char* name;
  const char* html;
  const char* text;
  // Entries that leave this out are wrapped at 100; the wrapping cases give a small width so that
  // a short sentence is enough to break.
  std::size_t width = 100;
};

class HtmlToTextCases : public ::testing::TestWithParam<Case> {};

TEST_P(HtmlToTextCases, RendersExactText) {
  const Case& c = GetParam();
  HtmlToTextOptions options;
  options.width = c.width;
  // Relative links need a page address with a directory and a file name: from here `rel` becomes
  // /guide/rel, `../up` becomes /up and `/docs/x` replaces the whole path.
  options.base_url = "https://docs.example.com/guide/intro.html";
  EXPECT_EQ(html_to_text(c.html, options), c.text);
}

// Line prefixes count towards the width. At 30, "* para one in item that is" takes 26 columns and
// " long" would make 31, so the line breaks there, though the words alone would fit. Width isn't
// counted in bytes: the line "café naïve 東京 данные x y" has 24 characters, within 26, but already
// 32 bytes by the end of its fourth word.
const Case kCases[] = {
    {"collapses_white_space", "<p>Hello   <b>world</b>,\n  again.</p><p>Second</p>", "Hello world, again.\n\nSecond"},
    {"words_across_elements_stay_joined", "<p>foo<b>bar</b> baz</p>", "foobar baz"},
    {"headings", "<h1>Title</h1><p>x</p><h3>Sub <i>head</i></h3>", "# Title\n\nx\n\n### Sub head"},
    {"empty_heading_leaves_no_marks", "<h2></h2><p>x</p>", "x"},
    {"nested_lists",
     "<ul><li>one</li><li>two<ul><li>a</li><li>b</li></ul></li></ul><ol start=3><li>x<li>y</ol>",
     "* one\n* two\n  * a\n  * b\n\n3. x\n4. y"},
    {"huge_list_start_is_clamped", "<ol start=99999999999999999999><li>a<li>b</ol>", "1000000000. a\n1000000001. b"},
    {"links_resolved_against_the_page",
     "<p><a href='/docs/x'>abs</a> <a href='http://e.com'>e</a> <a href='#top'>top</a> "
     "<a href='javascript:void(0)'>js</a> <a href='../up'>up</a> <a href='rel?q=1'>rel</a> "
     "<a href='//cdn.example.net/f'>cdn</a></p>",
     "[abs](https://docs.example.com/docs/x) [e](http://e.com) top js [up](https://docs.example.com/up)\n"
     "[rel](https://docs.example.com/guide/rel?q=1) [cdn](https://cdn.example.net/f)"},
    {"link_without_text_is_dropped", "<a href='/y'><img src='i.png'></a><a href='/z'><img alt='Logo'></a>",
     "[Logo](https://docs.example.com/z)"},
    {"link_closes_after_trailing_space", "<p><a href='/a'>go </a>on</p>", "[go](https://docs.example.com/a) on"},
    {"block_quote", "<blockquote><p>quoted</p><p>more</p></blockquote><p>after</p>", "> quoted\n>\n> more\n\nafter"},
    {"pre_kept_verbatim_in_a_fence", "<pre>\nline 1\n  indented\r\n\nend</pre><p>Use <code>make  all</code> now</p>",
     "```\nline 1\n  indented\n\nend\n```\n\nUse `make all` now"},
    {"data_table_as_aligned_grid",
     "<table><tr><th>Name</th><th>Value</th></tr><tr><td>a</td><td>1</td></tr><tr><td>long name</td><td>22</td></tr></table>",
     "| Name      | Value |\n| --------- | ----- |\n| a         | 1     |\n| long name | 22    |"},
    {"table_cells_escape_pipes_and_keep_links",
     "<table><caption>Cap</caption><tr><td>a|b</td><td><a href='/x'>link</a> text</td></tr><tr><td>only</td></tr></table>",
     "Cap\n| a\\|b | [link](https://docs.example.com/x) text |\n| only |  |", 30},
    {"layout_table_renders_cells_as_blocks",
     "<table><tr><td><p>layout</p><ul><li>x</li></ul></td><td>side</td></tr></table>", "layout\n\n* x\n\nside"},
    {"data_table_inside_layout_table",
     "<table><tr><td>a</td><td><table><tr><td>x</td><td>y</td></tr></table></td></tr></table>", "a\n\n| x   | y   |"},
    {"line_breaks_leave_at_most_one_blank_line", "a<br>b<br><br><br>c", "a\nb\n\nc"},
    {"entities_and_no_break_space", "<p>a&nbsp;b &amp; c &lt;d&gt;</p><hr><p>z</p>", "a b & c <d>\n\n---\n\nz"},
    {"hidden_and_non_content_elements_skipped",
     "<head><title>T</title><style>p{}</style></head><div hidden>secret</div><script>x=1</script>"
     "<select><option>opt</option></select><p>shown</p>",
     "shown"},
    {"definition_list", "<dl><dt>Term</dt><dd>Definition</dd></dl>", "Term\n  Definition"},
    {"wraps_at_width",
     "<p>The quick brown fox jumps over the lazy dog and keeps running until the end.</p>",
     "The quick brown fox jumps over\nthe lazy dog and keeps running\nuntil the end.", 30},
    {"wrapped_lines_keep_their_prefix",
     "<ul><li><p>para one in item that is long enough to wrap around</p><p>second</p></li><li>next</li></ul>",
     "* para one in item that is\n  long enough to wrap around\n\n  second\n\n* next", 30},
    {"quotes_wrap_and_nest",
     "<blockquote>Quote text that is fairly long and will wrap at the width<blockquote>inner</blockquote></blockquote>",
     "> Quote text that is fairly\n> long and will wrap at the\n> width\n>\n> > inner", 30},
    {"long_word_gets_its_own_line", "<p>supercalifragilisticexpialidocious-and-more words</p>",
     "supercalifragilisticexpialidocious-and-more\nwords", 20},
    {"width_counts_characters_not_bytes", "<p>café naïve 東京 данные x y the words</p>",
     "café naïve 東京 данные x y\nthe words", 26},
    {"meta_charset_does_not_redecode", "<meta charset='iso-8859-1'><p>café €</p>", "café €"},
    {"text_outside_any_element", "plain text only", "plain text only"},
    {"empty_input", "", ""},
};

// GoogleTest builds each test's name from the entry's name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Pages, HtmlToTextCases, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HtmlToText, DeepNestingStaysBoundedAndDoesNotCrash) {
  // Nesting far past anything real: the walk has no recursion, and indentation stops
  // growing, so the text stays about as large as the words in it.
  for (const char* open : {"<div>", "<ul><li>", "<blockquote>", "<table><tr><td>", "<b>", "<a href=x>"}) {
    std::string html;
    // The tags are left open on purpose, so all 100,000 levels are still open when the words
    // arrive. A single byte of indentation per level would already pass the 4096 bytes allowed
    // below.
    for (int i = 0; i < 100000; ++i) html += open;
    html += "deep words here";
    std::string text = html_to_text(html);
    EXPECT_LT(text.size(), 4096u) << open;
  }
  std::string lists;
  for (int i = 0; i < 200; ++i) lists += "<ul><li>item";
  std::string text = html_to_text(lists);
  EXPECT_NE(text.find("item"), std::string::npos);
  // Walks the text line by line, counting bytes without the newline. A last line with no newline
  // ends at the text's size, which puts start past the end and finishes the loop. At two columns a
  // level, 200 nested lists would indent by about 400.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    EXPECT_LE(end - start, 100u) << "indentation must stop growing";
    start = end + 1;
  }
}

TEST(HtmlToText, ParserSeesOnlyTheFirstPartOfAHugePage) {
  std::string html = "<p>start</p><p>";
  // The filler alone is as long as the input limit, so the closing paragraph begins beyond it
  // whatever the length of the opening one.
  html.append(kMaxHtmlInputBytes, 'x');
  html += "</p><p>tail-marker</p>";
  std::string text = html_to_text(html);
  // rfind with position 0 can match only at the very beginning, so this is a starts-with check.
  EXPECT_EQ(text.rfind("start", 0), 0u);
  EXPECT_EQ(text.find("tail-marker"), std::string::npos);
}

TEST(HtmlToText, GarbageInputGivesTextNotACrash) {
  static const char kStart[] = "<p>a\0b</p><<<>>>&#0;&#xD800;&bogus;<x y='";
  // The length is passed because the text has a NUL after the first letter, where a plain C string
  // would end; the 1 taken off is the literal's own terminator.
  std::string garbage(kStart, sizeof(kStart) - 1);
  // Adds every byte value, including those that are not valid UTF-8. They begin inside the open
  // quoted value, which byte 39, the single quote, then closes.
  for (int i = 0; i < 256; ++i) garbage += static_cast<char>(i);
  EXPECT_NO_THROW(html_to_text(garbage));
  EXPECT_EQ(html_to_text("<p>a</p><!-- comment --><![CDATA[x]]><p>b</p>").find("comment"), std::string::npos);
}

// Pages shaped to make a careless parser or renderer spend minutes or gigabytes.
struct Hostile {
  const char* name;
  // A function rather than a string, so that a page of several megabytes exists only while a test
  // is using it.
  std::function<std::string()> page;
  // Has to be text that survives the caps, so the page of line breaks asks for a quote mark and
  // not for its last word.
  const char* must_contain;  // a word of the page that must survive
};

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

const std::vector<Hostile>& hostile_pages() {
  // Sizes are chosen so that cost multiplies. Padding the ragged table to a full grid would take
  // 60,000 by 20,001 cells, about 1.2 billion, and twelve quote marks of two bytes on each of
  // 4,194,304 lines would come to about 100 million bytes.
  static const std::vector<Hostile> pages = {
      {"ragged table: one row of 60,000 cells, then 20,000 rows of one",
       [] { return "<table><tr>" + repeat("<td>c", 60000) + repeat("<tr><td>last", 20000) + "</table>"; }, "last"},
      {"one tag with 150,000 attributes",
       [] {
         std::string html = "<p";
         // Every name is different, so none can be dropped as a duplicate; checking each against
         // all earlier ones would take about 11 billion comparisons.
         for (int i = 0; i < 150000; ++i) html += " a" + std::to_string(i) + "=\"v\"";
         return html + ">words after</p>";
       },
       "words after"},
      {"many tags at the attribute limit",
       [] {
         std::string tag = "<p";
         // Stops exactly at the limit, so the attributes are not cut and the full cost is repeated
         // for all 2,000 tags.
         for (std::size_t i = 0; i < kMaxHtmlAttributesPerTag; ++i) tag += " a" + std::to_string(i);
         return repeat(tag + ">w ", 2000);
       },
       "w"},
      {"line breaks deep in quotes, inside pre-formatted text",
       [] { return repeat("<blockquote>", 12) + "<pre>" + std::string(4u << 20, '\n') + "end</pre>"; }, ">"},
      {"a wide table of short rows", [] { return "<table>" + repeat("<tr><td>a<td>b<td>c", 200000) + "</table>"; },
       "| a   | b   | c   |"},
  };
  return pages;
}

TEST(HtmlToText, HostileShapesStayWithinTheCaps) {
  for (const auto& h : hostile_pages()) {
    const std::string page = h.page();
    const std::string text = html_to_text(page);
    EXPECT_LE(text.size(), kMaxHtmlOutputBytes) << h.name;
    EXPECT_NE(text.find(h.must_contain), std::string::npos) << h.name;
  }
}

TEST(HtmlToText, AStopRequestEndsParsingAndRendering) {
  for (const auto& h : hostile_pages()) {
    const std::string page = h.page();
    // How often a whole run asks; then a run told to stop at the first question, halfway and
    // at the last one must end with the stop, whichever part of the work it is in.
    int questions = 0;
    HtmlToTextOptions counting;
    counting.should_stop = [&] {
      ++questions;
      return false;
    };
    // Being asked must not change the result: a callback that never stops gives the same text as
    // no callback.
    EXPECT_EQ(html_to_text(page, counting), html_to_text(page)) << h.name;
    // Ends the test here if nothing was asked, since the last stopping point would then be -1 and
    // no stop could happen.
    ASSERT_GE(questions, 1) << h.name;
    for (int allowed : {0, questions / 2, questions - 1}) {
      int asked = 0;
      HtmlToTextOptions options;
      // Answers no to the first `allowed` questions and yes to the next. With 5 questions in a
      // full run, the values 0, 2 and 4 stop at the first, third and fifth.
      options.should_stop = [&] { return asked++ >= allowed; };
      EXPECT_THROW(html_to_text(page, options), HtmlRenderStopped) << h.name << ", stopped after " << allowed;
    }
  }
}

TEST(HtmlAttributes, OnlyTagsPastTheLimitAreCut) {
  using html::limit_attributes;
  struct Case {
    const char* name;
    std::string html;
    // No value means that nothing was cut, which differs from returning an equal copy.
    std::optional<std::string> out;
  };
  // With a limit of 2, the count starts again at each tag. Only the attribute itself goes and its
  // separators stay: `<a b c d e>` loses d and e but keeps the spaces before them, giving `<a b c
  // >`.
  const std::vector<Case> cases = {
      {"within the limit", "<a href='x' b>t</a>", std::nullopt},
      {"past the limit", "<a b c d e>t</a><p x y z>u", "<a b c  >t</a><p x y >u"},
      {"quoted values may hold spaces and brackets", "<a b='1 2 >' c=\"3 4\" d=5 e>t", "<a b='1 2 >' c=\"3 4\"  >t"},
      {"self-closing slashes separate", "<br/a/b/c/d>", "<br/a/b//>"},
      {"comments are not tags", "<!-- <a b c d e> --><i>x</i>", std::nullopt},
      {"end tags and declarations are left alone", "<!DOCTYPE html a b c d></p a b c d>", std::nullopt},
      {"a tag cut off at the end", "<a b c d e", "<a b c  "},
      {"an unclosed quote runs to the end", "<a b c d='e f g", "<a b c "},
      {"a lone bracket", "a < b and c<", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(limit_attributes(c.html, 2), c.out) << c.name;
}

}  // namespace
}  // namespace tolvo::tools
