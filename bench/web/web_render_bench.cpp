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
#include <string>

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

std::string make_page(std::size_t target_bytes) {
  Words w;
  std::string p;
  p.reserve(target_bytes + 100000);
  p += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Reference manual</title>\n"
       "<style>body{font:14px/1.5 sans-serif}.nav li{display:inline}pre{background:#eee}</style>\n"
       "<script>window.dataLayer=window.dataLayer||[];function gtag(){dataLayer.push(arguments)}"
       "if(a<b&&c>d){gtag('js',new Date())}</script></head>\n<body class=\"docs\">\n"
       "<header><nav class=\"nav\"><ul>";
  for (int i = 0; i < 30; ++i) {
    p += "<li><a href=\"/section/" + std::to_string(i) + "\">" + w.words(2) + "</a></li>";
  }
  p += "</ul></nav></header>\n<table class=\"layout\" width=\"100%\"><tr><td class=\"sidebar\">"
       "<ul>";
  for (int i = 0; i < 40; ++i) p += "<li><a href=\"../topic/" + std::to_string(i) + ".html\">" + w.words(3) + "</a></li>";
  p += "</ul></td><td class=\"content\"><main>\n";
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
  }
  p += "</main></td></tr></table>\n<footer><p>&copy; 2024 " + w.words(6) + "</p></footer></body></html>\n";
  return p;
}

const std::string& page() {
  static const std::string p = make_page(5u << 20);
  return p;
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
  tolvo::bench::BestTimeRecorder recorder;
  const auto best = tolvo::bench::run_benchmarks(recorder, "web", {"BM_LibxmlParse", "BM_ParseAndRender"});
  if (!best) return 1;
  const double parse = (*best)[0], full = (*best)[1];
  tolvo::bench::print_figure("web_render_ratio", full / parse, 3);
  return 0;
}
