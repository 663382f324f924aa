// Rendering a large page as text, against libxml2's own parse of the same page.
//
// The page is made here, deterministically, in the shape of a long real-world document: a
// navigation bar, scripts and styles in the head, articles with headings, long paragraphs full
// of inline markup and links, nested lists, data tables, layout tables, pre-formatted code and
// block quotes. Both benchmarks parse from the same bytes; each includes freeing its tree.
//
// Prints, last, "web_render_ratio <x>": the best parse-and-render time divided by the best
// parse-only time, both measured in this one run with their repetitions interleaved.

#include "tools/builtin/html_to_text.hpp"

#include "common/bench_util.hpp"

#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

class Words {
 public:
  std::string words(int n) { return tolvo::bench::random_words(*this, kWords, static_cast<std::size_t>(n)); }
  std::uint32_t next() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::uint32_t>(state_ >> 33);
  }

 private:
  static constexpr const char* kWords[] = {
      "the", "of", "and", "to", "in", "is", "that", "for", "it", "as", "was", "with", "be", "by",
      "on", "not", "this", "are", "or", "from", "at", "which", "but", "have", "an", "they", "you",
      "were", "there", "been", "one", "all", "would", "when", "will", "more", "can", "out", "some",
      "into", "only", "other", "time", "than", "them", "could", "first", "new", "these", "about",
      "after", "like", "made", "over", "such", "where", "through", "configuration", "performance",
      "implementation", "documentation", "parameters", "interface", "café", "naïve", "größe",
      "résumé", "東京", "данные", "&amp;", "&lt;tag&gt;", "x&nbsp;=&nbsp;1", "2024", "v1.2.3"};
  std::uint64_t state_ = 0x9e3779b97f4a7c15ULL;
};

// The page, and its visible blocks as separate markup in page order: each renders on its own to
// what it renders to inside the page.
struct Page {
  std::string html;
  std::vector<std::string> blocks;
};

Page make_page(std::size_t target_bytes) {
  Words w;
  Page page;
  std::string& p = page.html;
  std::size_t block_start = 0;
  auto end_block = [&] {
    page.blocks.push_back(p.substr(block_start));
    block_start = p.size();
  };
  p.reserve(target_bytes + 100000);
  p += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Reference manual</title>\n"
       "<style>body{font:14px/1.5 sans-serif}.nav li{display:inline}pre{background:#eee}</style>\n"
       "<script>window.dataLayer=window.dataLayer||[];function gtag(){dataLayer.push(arguments)}"
       "if(a<b&&c>d){gtag('js',new Date())}</script></head>\n<body class=\"docs\">\n"
       "<header><nav class=\"nav\">";
  block_start = p.size();
  p += "<ul>";
  for (int i = 0; i < 30; ++i) {
    p += "<li><a href=\"/section/" + std::to_string(i) + "\">" + w.words(2) + "</a></li>";
  }
  p += "</ul>";
  end_block();
  p += "</nav></header>\n<table class=\"layout\" width=\"100%\"><tr><td class=\"sidebar\">";
  block_start = p.size();
  p += "<ul>";
  for (int i = 0; i < 40; ++i) p += "<li><a href=\"../topic/" + std::to_string(i) + ".html\">" + w.words(3) + "</a></li>";
  p += "</ul>";
  end_block();
  p += "</td><td class=\"content\"><main>\n";
  block_start = p.size();
  int n = 0;
  while (p.size() < target_bytes) {
    ++n;
    const std::string id = std::to_string(n);
    p += "<article id=\"a" + id + "\"><h2>" + w.words(5) + "</h2>\n";
    for (int k = 0; k < 3; ++k) {
      p += "<p class=\"body\">" + w.words(35) + " <a href=\"https://example.com/ref/" + id +
           "?tab=" + std::to_string(k) + "\">" + w.words(3) + "</a> " + w.words(20) + " <b>" +
           w.words(2) + "</b> <code>" + w.words(1) + "()</code>, <em>" + w.words(4) + "</em>.\n" +
           w.words(30) + "</p>\n";
    }
    p += "<div class=\"note\"><div class=\"note-body\"><span class=\"icon\"></span><p>" + w.words(18) +
         "</p></div></div>\n<ul class=\"features\">";
    for (int i = 0; i < 4; ++i) {
      p += "<li>" + w.words(9) + "<ul><li>" + w.words(7) + "</li><li><a href=\"#s" + id + "\">" +
           w.words(3) + "</a><ol><li>" + w.words(5) + "</li><li>" + w.words(6) + "</li></ol></li></ul></li>\n";
    }
    p += "</ul>\n<table class=\"data\"><thead><tr><th>Option</th><th>Default</th><th>Description</th></tr>"
         "</thead><tbody>\n";
    for (int i = 0; i < 6; ++i) {
      p += "<tr><td><code>" + w.words(1) + "_" + std::to_string(i) + "</code></td><td>" +
           std::to_string(w.next() % 1000) + "</td><td>" + w.words(7) + "</td></tr>\n";
    }
    p += "</tbody></table>\n";
    if (n % 3 == 0) {
      p += "<pre><code>int main() {\n  std::string s = \"" + w.words(4) +
           "\";\n  return s.size() &lt; 10;\n}\n</code></pre>\n";
    }
    if (n % 4 == 0) p += "<blockquote><p>" + w.words(30) + "</p></blockquote>\n";
    p += "</article>\n";
    end_block();
  }
  p += "</main></td></tr></table>\n<footer>";
  block_start = p.size();
  p += "<p>&copy; 2024 " + w.words(6) + "</p>";
  end_block();
  p += "</footer></body></html>\n";
  return page;
}

const Page& generated() {
  static const Page p = make_page(5u << 20);
  return p;
}

const std::string& page() { return generated().html; }

// One article and the page's frame, rendered by hand (columns are padded in code points): the renderer's output for it must be
// exactly this, so the large page is checked block by block against renderings known to be right.
constexpr const char* kSampleHtml =
    "<html><head><title>t</title><script>if(a<b){}</script></head><body><nav><ul><li><a href=\"/s/0\">the of</a>"
    "</li></ul></nav><table class=\"layout\"><tr><td><main><article><h2>heading caf\xC3\xA9</h2>\n"
    "<p class=\"body\">some words <a href=\"https://example.com/ref/1?tab=0\">link text</a> more &amp; words "
    "<b>bold</b> <code>fn()</code>, <em>x&nbsp;=&nbsp;1</em>.\nnext line</p>\n<div class=\"note\"><div><span>"
    "</span><p>note words</p></div></div>\n<ul><li>item one<ul><li>sub item</li><li><a href=\"#s1\">anchor</a>"
    "<ol><li>first</li><li>second</li></ol></li></ul></li>\n</ul>\n<table class=\"data\"><thead><tr><th>Option"
    "</th><th>Default</th></tr></thead><tbody>\n<tr><td><code>\xE6\x9D\xB1\xE4\xBA\xAC_0</code></td><td>5</td>"
    "</tr>\n<tr><td>x</td><td>&lt;tag&gt;</td></tr></tbody></table>\n<pre><code>int main() {\n  return s.size() "
    "&lt; 10;\n}\n</code></pre>\n<blockquote><p>quoted words</p></blockquote>\n</article></main></td></tr>"
    "</table><footer><p>&copy; 2024</p></footer></body></html>";
constexpr const char* kSampleText =
    "* [the of](/s/0)\n\n## heading caf\xC3\xA9\n\nsome words [link text](https://example.com/ref/1?tab=0) more "
    "& words bold `fn()`, x = 1. next line\n\nnote words\n\n* item one\n  * sub item\n  * anchor\n"
    "    1. first\n    2. second\n\n| Option | Default |\n| ------ | ------- |\n"
    "| `\xE6\x9D\xB1\xE4\xBA\xAC_0` | 5       |\n| x      | <tag>   |\n\n```\nint main() {\n"
    "  return s.size() < 10;\n}\n```\n\n> quoted words\n\n\xC2\xA9 2024";

// Empty when the renderer gives the expected text, else what differs.
std::string check_rendering() {
  std::string got = tolvo::tools::html_to_text(kSampleHtml);
  if (got != kSampleText) return "the sample page renders as:\n" + got;
  const Page& p = generated();
  std::string expected;
  for (const std::string& block : p.blocks) {
    if (!expected.empty()) expected += "\n\n";
    expected += tolvo::tools::html_to_text("<html><body>" + block + "</body></html>");
  }
  got = tolvo::tools::html_to_text(p.html);
  if (got == expected) return {};
  std::size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  const std::size_t from = at > 200 ? at - 200 : 0;
  return "the large page differs from its blocks at byte " + std::to_string(at) + ":\n--- got\n" +
         got.substr(from, 400) + "\n--- expected\n" + expected.substr(from, 400);
}

constexpr int kParseOptions = HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING |
                              HTML_PARSE_RECOVER | HTML_PARSE_COMPACT | HTML_PARSE_IGNORE_ENC;

void BM_LibxmlParse(benchmark::State& state) {
  const std::string& html = page();
  for (auto _ : state) {
    xmlDoc* doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8", kParseOptions);
    benchmark::DoNotOptimize(doc);
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_LibxmlParse)->Unit(benchmark::kMillisecond);

void BM_ParseAndRender(benchmark::State& state) {
  const std::string& html = page();
  std::size_t out = 0;
  for (auto _ : state) {
    std::string text = tolvo::tools::html_to_text(html);
    out = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
  state.counters["text_bytes"] = static_cast<double>(out);
}
BENCHMARK(BM_ParseAndRender)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  xmlInitParser();
  page();
  if (!tolvo::bench::init_benchmarks(argc, argv)) return 1;
  // Timing a renderer that drops or garbles text would measure nothing.
  if (const std::string problem = check_rendering(); !problem.empty()) {
    std::fprintf(stderr, "web benchmark: %s\n", problem.c_str());
    return 1;
  }
  tolvo::bench::BestTimeRecorder recorder;
  const auto best = tolvo::bench::run_benchmarks(recorder, "web", {"BM_LibxmlParse", "BM_ParseAndRender"});
  if (!best) return 1;
  const double parse = (*best)[0], full = (*best)[1];
  tolvo::bench::print_figure("web_render_ratio", full / parse, 3);
  return 0;
}
