/*
 * Renders markup in three steps: cut the input to its bounds, let libxml2 build a tree, then walk
 * the tree with a Renderer that turns elements into calls on a line writer. Ordinary text flows
 * straight to the writer, while the cells of a grid table are captured as strings and drawn when
 * the table closes. The should_stop question is asked from the parser's handlers, through a
 * thread-local watch, and again during the walk. A stopped parse throws by itself; a stopped walk
 * just ends, and html_to_text has to ask the renderer afterwards.
 */
#include "tools/builtin/html_to_text.hpp"

#include "base/library_init.hpp"
#include "base/utf8.hpp"
#include "tools/builtin/html_attributes.hpp"
#include "tools/builtin/html_link.hpp"
#include "tools/builtin/html_tree.hpp"
#include "tools/builtin/html_writer.hpp"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <utility>
#include <memory>
#include <string>
#include <vector>

namespace tolvo::tools {
namespace {

using html::Tag;
using html::tag_of;

// Counts code points: UTF-8 continuation bytes (10xxxxxx) are left out, so a two-byte letter is
// one column.
std::size_t columns(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Walks the marked tree and tells the writer what each element means.
class Renderer {
 public:
  Renderer(const HtmlToTextOptions& options, std::size_t input_size)
      // Text is rarely longer than its markup: one allocation up front spares the copies of
      // a growing buffer.
      : out_(options.width, input_size, kMaxHtmlOutputBytes),
        links_(options.base_url),
        width_(std::max<std::size_t>(options.width, 1)),
        should_stop_(options.should_stop) {}

  // The walk asks this before each node. Cells already taken out of the writer are counted in
  // grid_bytes_, so a huge table reaches the limit while it is collected, not only once it is
  // drawn.
  bool stop() { return interrupted() || out_.size() + grid_bytes_ > kMaxHtmlOutputBytes; }

  // Whether the caller asked to stop; asked once every so many calls, as the question may
  // read a clock.
  bool interrupted() {
    // Once stopped_ is set it stays set and the question is not asked again; html_to_text relies
    // on that when it checks after the walk.
    if (!stopped_ && should_stop_ && ++ticks_ % kTicksPerQuestion == 0) stopped_ = should_stop_();
    return stopped_;
  }

  bool enter(xmlNode* n) {
    if (html::is_text_node(n)) {
      if (n->content) text(reinterpret_cast<const char*>(n->content));
      return false;
    }
    if (n->type != XML_ELEMENT_NODE) return false;
    // This also stores the kind in the node, which is what allows leave to use the plain tag_of.
    const Tag tag = html::element_tag(n);
    switch (tag) {
      case Tag::Skip:
        // Returning false also means that leave is not called for this node, so a case that does
        // so must leave nothing pushed or counted.
        return false;
      case Tag::Inline:
        return true;
      case Tag::Div:
        out_.block(1);
        return true;
      case Tag::Para:
        out_.block(2);
        return true;
      case Tag::H1: case Tag::H2: case Tag::H3: case Tag::H4: case Tag::H5: case Tag::H6:
        out_.block(2);
        if (!out_.capturing()) {
          // The heading kinds follow one another in the enum, so the distance from H1 gives the
          // level: H3 is 2 away, plus 1 makes three marks.
          std::string marks(static_cast<std::size_t>(tag) - static_cast<std::size_t>(Tag::H1) + 1, '#');
          out_.set_line_marker(marks + " ");
        }
        return true;
      case Tag::Ul: case Tag::Ol: {
        // Only an outermost list is set off by a blank line; a nested one just starts on a new
        // line, close to its item.
        out_.block(lists_.empty() ? 2 : 1);
        long start = 1;
        if (tag == Tag::Ol) {
          auto s = html::attr_value(html::find_attr(n, "start"), scratch_);
          // Clamped, so that counting on from a huge start cannot overflow.
          if (!s.empty()) start = std::clamp(std::strtol(std::string(s).c_str(), nullptr, 10), -1'000'000'000L, 1'000'000'000L);
        }
        lists_.push_back(List{tag == Tag::Ol, start});
        return true;
      }
      case Tag::Li: {
        out_.block(1);
        std::string marker = "* ";
        // An item outside any list, or in an unordered one, keeps the bullet. With start="3" the
        // items of an ordered list get "3. ", "4. " and so on.
        if (!lists_.empty() && lists_.back().ordered) marker = std::to_string(lists_.back().next++) + ". ";
        out_.push_indent(std::move(marker), true);
        return true;
      }
      case Tag::Dd:
        out_.block(1);
        out_.push_indent("  ", false);
        return true;
      case Tag::Blockquote:
        out_.block(2);
        out_.push_indent("> ", false);
        return true;
      case Tag::Pre:
        if (out_.capturing()) return true;
        // Only the outermost of nested elements writes the fence; leave counts down and closes it
        // at the same level. Both pass over the counter during a capture, which keeps it balanced.
        if (pre_depth_++ == 0) {
          out_.block(2);
          out_.whole_line("```");
          pre_first_ = true;
        }
        return true;
      case Tag::Br:
        out_.line_break();
        return false;
      case Tag::Hr:
        out_.block(2);
        out_.whole_line("---");
        out_.block(2);
        return false;
      case Tag::A:
        // The depth is counted even when no brackets are written, because leave lowers it for
        // every link. Inside pre-formatted text no marks are pushed, as pre_text would not write
        // them.
        if (link_depth_++ == 0 && pre_depth_ == 0) {
          std::string target = links_.resolve(html::attr_value(html::find_attr(n, "href"), scratch_));
          // The node serves as the key: pop_inline in leave does nothing unless this very node is
          // on top, so a link that pushed nothing needs no special case.
          if (!target.empty()) out_.push_inline(n, "[", "](" + target + ")");
        }
        return true;
      case Tag::Img: {
        auto alt = html::attr_value(html::find_attr(n, "alt"), scratch_);
        if (!alt.empty()) {
          // The writer reads up to a terminating zero, which a string_view does not promise, hence
          // the copy.
          std::string copy(alt);
          text(copy.c_str());
        }
        return false;
      }
      case Tag::Code:
        if (code_depth_++ == 0 && pre_depth_ == 0) out_.push_inline(n, "`", "`");
        return true;
      case Tag::Table:
        // One grid is collected at a time, since there is a single set of rows and one caption.
        // Any other table falls back to blocks, and leave tells the two apart by comparing the
        // node with grid_.
        if (html::is_grid_table(n) && !grid_) {
          out_.block(2);
          grid_ = n;
          rows_.clear();
          caption_.clear();
          grid_bytes_ = 0;
        } else {
          out_.block(1);
        }
        return true;
      case Tag::Tr:
        if (grid_) {
          close_cell();
          rows_.emplace_back();
        } else {
          out_.block(1);
        }
        return true;
      case Tag::Td: case Tag::Th: case Tag::Caption:
        if (grid_) {
          // A capture still running has to be closed first, since begin_capture does nothing
          // during another one and the two cells would run together.
          close_cell();
          if (tag != Tag::Caption) {
            // A cell that comes before any row still needs one to be stored in.
            if (rows_.empty()) rows_.emplace_back();
            // Adds 1 for a header cell; draw_grid compares the sum with the row's cell count.
            rows_.back().header_cells += tag == Tag::Th;
          }
          cell_is_caption_ = tag == Tag::Caption;
          out_.begin_capture();
        } else {
          out_.block(1);
        }
        return true;
    }
    return true;
  }

  void leave(xmlNode* n) {
    if (n->type != XML_ELEMENT_NODE) return;
    switch (tag_of(n)) {
      case Tag::Div:
        out_.block(1);
        break;
      case Tag::Para:
        out_.block(2);
        break;
      case Tag::H1: case Tag::H2: case Tag::H3: case Tag::H4: case Tag::H5: case Tag::H6:
        // An empty heading opens no line, so its marks would otherwise wait and appear in front of
        // the next line that opens.
        out_.set_line_marker({});
        out_.block(2);
        break;
      case Tag::Ul: case Tag::Ol:
        if (!lists_.empty()) lists_.pop_back();
        // The list is popped before this test, so closing the outermost one sees an empty stack
        // and gets the same blank line as its opening.
        out_.block(lists_.empty() ? 2 : 1);
        break;
      case Tag::Li: case Tag::Dd:
        out_.block(1);
        // An item without text has opened no line, so its unused marker goes away together with
        // the indent.
        out_.pop_indent();
        break;
      case Tag::Blockquote:
        // A paragraph at the end of the quote leaves a separator line holding ">". It is taken
        // back while the quote is still open, and the block call below then writes a blank line
        // without the prefix.
        out_.retract_blank_line();
        out_.pop_indent();
        out_.block(2);
        break;
      case Tag::Pre:
        if (out_.capturing() || pre_depth_ == 0) break;
        if (--pre_depth_ == 0) {
          out_.whole_line("```");
          out_.block(2);
        }
        break;
      case Tag::A:
        --link_depth_;
        out_.pop_inline(n);
        break;
      case Tag::Code:
        --code_depth_;
        out_.pop_inline(n);
        break;
      case Tag::Table:
        if (n == grid_) {
          // The last cell must be closed before drawing, because whole_line writes nothing during
          // a capture.
          close_cell();
          draw_grid();
          out_.block(2);
        } else {
          out_.block(1);
        }
        break;
      case Tag::Tr: case Tag::Td: case Tag::Th: case Tag::Caption:
        if (grid_) {
          close_cell();
        } else {
          out_.block(1);
        }
        break;
      default:
        break;
    }
  }

  std::string finish() {
    // The walk may end at the output limit in the middle of a table; what was collected until then
    // is still drawn.
    if (grid_) {
      close_cell();
      draw_grid();
    }
    return out_.finish();
  }

 private:
  struct List {
    bool ordered;
    // The number for the next item; it is read only in ordered lists.
    long next;
  };
  struct Row {
    std::vector<std::string> cells;
    std::size_t header_cells = 0;
  };

  void text(const char* s) {
    if (grid_ && !out_.capturing()) return;  // white space between rows and cells
    // A cell has to stay on one line, so its white space is collapsed even when the table stands
    // inside <pre>.
    if (pre_depth_ == 0 || out_.capturing()) {
      out_.text(s);
      return;
    }
    if (pre_first_) {
      // Cleared by the first text whatever it starts with, so only a line break at the very
      // beginning is dropped.
      pre_first_ = false;
      if (*s == '\n') ++s;  // a line break right after <pre> is not part of the text
    }
    out_.pre_text(s);
  }

  void close_cell() {
    if (!out_.capturing()) return;
    std::string text = out_.end_capture();
    // The 4 added per cell makes empty cells count too, so a table of very many empty cells also
    // reaches the limit tested in stop.
    grid_bytes_ += text.size() + 4;
    if (cell_is_caption_) {
      // Several captions of one table are joined into one line with a space between them.
      if (!caption_.empty() && !text.empty()) caption_ += ' ';
      caption_ += text;
    } else if (!rows_.empty()) {
      rows_.back().cells.push_back(std::move(text));
    }
  }

  // Keeps a bar inside a cell from reading as a column border: "a|b" becomes "a\|b".
  static std::string escape_cell(std::string s) {
    if (s.find('|') == std::string::npos) return s;
    std::string r;
    for (char c : s) {
      if (c == '|') r += '\\';
      r += c;
    }
    return r;
  }

  // Columns are padded to line up when the whole table fits the width; otherwise each row is
  // written as it is, which still reads as a Markdown table. Short rows get empty cells up to
  // the widest row only while that is a handful of columns: padding every row of a ragged
  // table of a few hundred kilobytes (one row of 60,000 cells, then 20,000 rows of one) to the
  // widest would grow it to gigabytes.
  void draw_grid() {
    // From here on text goes straight to the writer again instead of being dropped between cells.
    grid_ = nullptr;
    if (!caption_.empty()) out_.whole_line(caption_);
    std::size_t ncols = 0;
    for (auto& row : rows_) {
      // Escaping comes before the measuring below, so that the added backslashes are part of the
      // column widths.
      for (auto& cell : row.cells) cell = escape_cell(std::move(cell));
      ncols = std::max(ncols, row.cells.size());
    }
    // Only a table that can fit needs its column widths: at most width / 4 columns.
    bool aligned = out_.indent_width() + 1 + 4 * ncols <= width_;
    std::vector<std::size_t> widths;
    if (aligned) {
      // No column is narrower than 3, the length of the shortest "---" in the rule under a header.
      widths.assign(ncols, 3);
      for (const auto& row : rows_) {
        for (std::size_t c = 0; c < row.cells.size(); ++c) widths[c] = std::max(widths[c], columns(row.cells[c]));
      }
      std::size_t total = 1;
      // Each column costs its width plus two spaces and a bar. Cells "ab" and "hello" give widths
      // 3 and 5, so 1 + 6 + 8 = 15 columns, as in "| ab  | hello |".
      for (auto w : widths) total += w + 3;
      aligned = out_.indent_width() + total <= width_;
    }

    const std::string empty;
    std::string line;
    bool first = true;
    for (const auto& row : rows_) {
      // Asked for each row, because the whole table is drawn within a single call and the walk
      // cannot check in between.
      if (out_.full() || interrupted()) break;
      if (row.cells.empty()) continue;
      // With 100 columns that are not aligned, a row of two cells is written with two; with 10
      // columns it gets eight empty cells.
      const std::size_t cols = aligned || ncols <= kMaxPaddedColumns ? ncols : row.cells.size();
      line.assign(1, '|');
      for (std::size_t c = 0; c < cols; ++c) {
        const std::string& cell = c < row.cells.size() ? row.cells[c] : empty;
        line += ' ';
        line += cell;
        if (aligned) line.append(widths[c] - columns(cell), ' ');
        line += " |";
      }
      out_.whole_line(line);
      // The rule goes only under the first row written, and only if all its cells are header
      // cells; a row with a single header cell at its left is ordinary data.
      if (first && row.header_cells > 0 && row.header_cells == row.cells.size()) {
        line.assign(1, '|');
        for (std::size_t c = 0; c < cols; ++c) {
          line += ' ';
          line.append(aligned ? widths[c] : 3, '-');
          line += " |";
        }
        out_.whole_line(line);
      }
      first = false;
    }
    rows_.clear();
    caption_.clear();
    // The drawn rows now count in the writer's own size, so keeping this sum would count them
    // twice in stop.
    grid_bytes_ = 0;
  }

  static constexpr unsigned kTicksPerQuestion = 256;
  static constexpr std::size_t kMaxPaddedColumns = 64;

  html::LineWriter out_;
  html::LinkBase links_;
  std::size_t width_ = 0;
  // A reference to the caller's options, which therefore have to outlive the renderer.
  const std::function<bool()>& should_stop_;
  unsigned ticks_ = 0;
  bool stopped_ = false;
  // Shared by the attr_value calls: a view into it is good only until the next of them.
  std::string scratch_;
  std::vector<List> lists_;  // as deep as lists nest, which the parser bounds
  int link_depth_ = 0;
  int code_depth_ = 0;
  int pre_depth_ = 0;
  bool pre_first_ = false;

  const xmlNode* grid_ = nullptr;  // the table being collected as a grid
  std::vector<Row> rows_;
  std::string caption_;
  bool cell_is_caption_ = false;
  std::size_t grid_bytes_ = 0;
};

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

struct CtxtFree {
  void operator()(htmlParserCtxt* c) const { htmlFreeParserCtxt(c); }
};

// Asks the caller's question every so many parser events and stops the parser when it says so.
// The parser's own handlers build the tree as before; these only count and pass on.
struct ParseWatch {
  htmlParserCtxt* ctxt = nullptr;
  const std::function<bool()>* should_stop = nullptr;
  startElementSAXFunc start_element = nullptr;
  endElementSAXFunc end_element = nullptr;
  charactersSAXFunc characters = nullptr;
  ignorableWhitespaceSAXFunc whitespace = nullptr;
  commentSAXFunc comment = nullptr;
  cdataBlockSAXFunc cdata = nullptr;
  unsigned ticks = 0;
  bool stopped = false;

  void tick() {
    // Only every 256th event asks, and events that still arrive after a stop ask no more.
    if (stopped || ++ticks % 256 != 0) return;
    bool stop = true;
    try {
      stop = (*should_stop)();
    } catch (...) {
      // Nothing may unwind through the parser's C frames; a failing question means stop.
    }
    if (stop) {
      // Nothing is thrown here; the flag is what parse reads once the parser has returned.
      stopped = true;
      xmlStopParser(ctxt);
    }
  }
};

// The parse runs start to end on one thread, so the watch of the running parse is found here.
thread_local ParseWatch* t_watch = nullptr;

void on_start_element(void* ctx, const xmlChar* name, const xmlChar** atts) {
  // The parser's own handler runs first, so the event is in the tree before a stop can take
  // effect. A handler that was null is simply passed over. The handlers below follow the same
  // order.
  if (t_watch->start_element) t_watch->start_element(ctx, name, atts);
  t_watch->tick();
}
void on_end_element(void* ctx, const xmlChar* name) {
  if (t_watch->end_element) t_watch->end_element(ctx, name);
  t_watch->tick();
}
void on_characters(void* ctx, const xmlChar* ch, int len) {
  if (t_watch->characters) t_watch->characters(ctx, ch, len);
  t_watch->tick();
}
void on_whitespace(void* ctx, const xmlChar* ch, int len) {
  if (t_watch->whitespace) t_watch->whitespace(ctx, ch, len);
  t_watch->tick();
}
void on_comment(void* ctx, const xmlChar* value) {
  if (t_watch->comment) t_watch->comment(ctx, value);
  t_watch->tick();
}
void on_cdata(void* ctx, const xmlChar* value, int len) {
  if (t_watch->cdata) t_watch->cdata(ctx, value, len);
  t_watch->tick();
}

// The text is UTF-8 already: a charset named inside the page must not re-decode it.
constexpr int kParseOptions = HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_RECOVER |
                              HTML_PARSE_COMPACT | HTML_PARSE_IGNORE_ENC;

std::unique_ptr<xmlDoc, DocFree> parse(std::string_view html, const std::function<bool()>& should_stop) {
  // With no question to ask there is nothing to watch, and the parser keeps its own handlers. The
  // size fits an int, since html_to_text has cut the input to 8 MiB.
  if (!should_stop) {
    return std::unique_ptr<xmlDoc, DocFree>(
        htmlReadMemory(html.data(), static_cast<int>(html.size()), nullptr, "UTF-8", kParseOptions));
  }
  std::unique_ptr<htmlParserCtxt, CtxtFree> ctxt(htmlNewParserCtxt());
  if (!ctxt || !ctxt->sax) return nullptr;
  ParseWatch watch;
  watch.ctxt = ctxt.get();
  watch.should_stop = &should_stop;
  xmlSAXHandler* sax = ctxt->sax;
  // Each exchange puts a counting handler in place and keeps the parser's own one in the watch,
  // where the counting handler finds it.
  watch.start_element = std::exchange(sax->startElement, &on_start_element);
  watch.end_element = std::exchange(sax->endElement, &on_end_element);
  watch.characters = std::exchange(sax->characters, &on_characters);
  watch.whitespace = std::exchange(sax->ignorableWhitespace, &on_whitespace);
  watch.comment = std::exchange(sax->comment, &on_comment);
  watch.cdata = std::exchange(sax->cdataBlock, &on_cdata);
  // The previous watch is kept and put back after the parse, so a should_stop that itself renders
  // a page on this thread does not take away the watch of the parse that asked it.
  ParseWatch* const outer = std::exchange(t_watch, &watch);
  std::unique_ptr<xmlDoc, DocFree> doc(
      htmlCtxtReadMemory(ctxt.get(), html.data(), static_cast<int>(html.size()), nullptr, "UTF-8", kParseOptions));
  t_watch = outer;
  // Thrown only now, when the parser's C frames are gone; doc and ctxt free the partial tree and
  // the context on the way out.
  if (watch.stopped) throw HtmlRenderStopped();
  return doc;
}

}  // namespace

std::string html_to_text(std::string_view html, const HtmlToTextOptions& options) {
  base::init_libraries();

  if (html.size() > kMaxHtmlInputBytes) html = html.substr(0, base::floor_char_boundary(html, kMaxHtmlInputBytes));
  if (html.empty()) return {};
  // The counters ask only at every 256th event, so a small page might otherwise be rendered
  // without the question being asked at all.
  if (options.should_stop && options.should_stop()) throw HtmlRenderStopped();

  const std::optional<std::string> limited = html::limit_attributes(html, kMaxHtmlAttributesPerTag);
  // From here html views the string in limited, which has to stay alive until the rendering is
  // done.
  if (limited) html = *limited;
  std::unique_ptr<xmlDoc, DocFree> doc = parse(html, options.should_stop);
  if (!doc) return {};

  // In libxml2 a document begins with the same fields as a node, so the walk can start from its
  // children as from those of any element.
  auto* top = reinterpret_cast<xmlNode*>(doc.get());
  Renderer renderer(options, html.size());
  html::walk(top, renderer);
  // Asked before finish, so that a cut-off text is not completed, and once more after it, because
  // drawing a leftover table there can also be stopped.
  if (renderer.interrupted()) throw HtmlRenderStopped();
  std::string text = renderer.finish();
  if (renderer.interrupted()) throw HtmlRenderStopped();
  // The limit is tested between nodes and words, so the last piece written may have run past it.
  if (text.size() > kMaxHtmlOutputBytes) text.resize(base::floor_char_boundary(text, kMaxHtmlOutputBytes));
  return text;
}

}  // namespace tolvo::tools
