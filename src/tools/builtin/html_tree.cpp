/*
 * Sorts the nodes of a libxml2 tree for rendering and keeps the result in each element's _private
 * field: the low byte holds the Tag, and two bits above it tell whether a table was scanned and
 * whether it is a grid. element_tag fills in the byte on first use; is_grid_table walks a table
 * once with a TableScan and adds the bits. The scan calls element_tag too, so the elements it
 * passes are already marked when the renderer reaches them.
 */
#include "tools/builtin/html_tree.hpp"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace tolvo::tools::html {
namespace {

const std::unordered_map<std::string_view, Tag>& tag_table() {
  // Built once, on the first call. The keys are views of string literals, which last as long as
  // the program.
  static const std::unordered_map<std::string_view, Tag> table = [] {
    std::unordered_map<std::string_view, Tag> t;
    for (const char* n : {"script", "style", "head", "title", "meta", "link", "base", "template", "svg",
                          "math", "select", "datalist", "textarea", "object", "embed", "iframe",
                          "canvas", "audio", "video", "noembed", "noframes", "frameset", "frame",
                          "input", "param", "source", "track", "area", "col", "colgroup", "map"})
      t.emplace(n, Tag::Skip);
    for (const char* n : {"div", "address", "article", "aside", "center", "details", "dialog", "dt",
                          "fieldset", "figcaption", "figure", "footer", "form", "header", "hgroup",
                          "legend", "main", "nav", "section", "summary", "option", "noscript",
                          "search"})
      t.emplace(n, Tag::Div);
    t.emplace("p", Tag::Para);
    t.emplace("dl", Tag::Para);
    t.emplace("h1", Tag::H1);
    t.emplace("h2", Tag::H2);
    t.emplace("h3", Tag::H3);
    t.emplace("h4", Tag::H4);
    t.emplace("h5", Tag::H5);
    t.emplace("h6", Tag::H6);
    t.emplace("ul", Tag::Ul);
    t.emplace("menu", Tag::Ul);
    t.emplace("dir", Tag::Ul);
    t.emplace("ol", Tag::Ol);
    t.emplace("li", Tag::Li);
    t.emplace("dd", Tag::Dd);
    t.emplace("blockquote", Tag::Blockquote);
    for (const char* n : {"pre", "listing", "xmp", "plaintext"}) t.emplace(n, Tag::Pre);
    t.emplace("br", Tag::Br);
    t.emplace("hr", Tag::Hr);
    t.emplace("a", Tag::A);
    t.emplace("img", Tag::Img);
    for (const char* n : {"code", "kbd", "samp", "tt"}) t.emplace(n, Tag::Code);
    t.emplace("table", Tag::Table);
    t.emplace("tr", Tag::Tr);
    t.emplace("td", Tag::Td);
    t.emplace("th", Tag::Th);
    t.emplace("caption", Tag::Caption);
    return t;
  }();
  return table;
}

// The parser lower-cases element names, so one exact lookup suffices.
Tag classify_name(const xmlChar* name) {
  if (!name) return Tag::Inline;
  const auto& table = tag_table();
  auto it = table.find(std::string_view(reinterpret_cast<const char*>(name)));
  return it == table.end() ? Tag::Inline : it->second;
}

// The flags start above the low byte, so that masking with 0xff still gives the Tag of a scanned
// table.
constexpr std::uintptr_t kTableScanned = 0x100;
constexpr std::uintptr_t kGridTable = 0x200;

std::uintptr_t mark_of(const xmlNode* n) { return reinterpret_cast<std::uintptr_t>(n->_private); }
void set_mark(xmlNode* n, std::uintptr_t mark) { n->_private = reinterpret_cast<void*>(mark); }

// Reads one table until it shows itself to be page layout (a block inside, a nested table, a
// long cell) or ends.
class TableScan {
 public:
  bool stop() const { return layout_; }

  bool enter(xmlNode* n) {
    if (is_text_node(n)) {
      if (n->content) {
        // Sums up the text of a cell over all its inline elements, in bytes and with white space
        // included; only the next cell sets it back to zero.
        cell_bytes_ += std::strlen(reinterpret_cast<const char*>(n->content));
        if (cell_bytes_ > kMaxCellBytes) layout_ = true;
      }
      return false;
    }
    if (n->type != XML_ELEMENT_NODE) return false;
    const Tag t = element_tag(n);
    switch (t) {
      case Tag::Skip:
        return false;
      case Tag::Ul: case Tag::Ol: case Tag::Li: case Tag::Dd: case Tag::Blockquote:
      // The walk starts at the children of the scanned table, so a table met here is a nested one.
      case Tag::Pre: case Tag::Hr: case Tag::Table:
        layout_ = true;
        return false;
      case Tag::Tr:
        cells_in_row_ = 0;
        return true;
      case Tag::Td: case Tag::Th:
        // Keeps the widest row: rows of one and three cells give 3. The count starts again at each
        // row.
        max_cells_ = std::max(max_cells_, ++cells_in_row_);
        cell_bytes_ = 0;
        return true;
      default:
        // Blocks such as div and p get through: the writer turns their boundaries into a space
        // while a cell is captured.
        if (is_heading(t)) layout_ = true;
        return !layout_;
    }
  }
  void leave(xmlNode*) {}

  // A table with a single column is taken for layout, even if its cells are short.
  bool grid() const { return !layout_ && max_cells_ >= 2; }

 private:
  static constexpr std::size_t kMaxCellBytes = 400;
  bool layout_ = false;
  unsigned cells_in_row_ = 0;
  unsigned max_cells_ = 0;
  std::size_t cell_bytes_ = 0;
};

}  // namespace

Tag element_tag(xmlNode* n) {
  // Zero means not seen yet; that works because the Tag values start at 1.
  if (std::uintptr_t mark = mark_of(n)) return static_cast<Tag>(mark & 0xff);
  Tag t = classify_name(n->name);
  // Only the presence of the attribute counts, so hidden="false" hides the element as well.
  if (t != Tag::Skip && n->properties && find_attr(n, "hidden")) t = Tag::Skip;
  set_mark(n, static_cast<std::uintptr_t>(t));
  return t;
}

bool is_grid_table(xmlNode* table) {
  std::uintptr_t mark = mark_of(table);
  if (!(mark & kTableScanned)) {
    TableScan scan;
    walk(table, scan);
    // The mark is put together anew from element_tag, so the kind is kept and a table that had no
    // mark yet gets one.
    mark = static_cast<std::uintptr_t>(element_tag(table)) | kTableScanned | (scan.grid() ? kGridTable : 0);
    set_mark(table, mark);
  }
  return (mark & kGridTable) != 0;
}

const xmlAttr* find_attr(const xmlNode* n, const char* name) {
  for (const xmlAttr* a = n->properties; a; a = a->next) {
    if (a->name && std::strcmp(reinterpret_cast<const char*>(a->name), name) == 0) return a;
  }
  return nullptr;
}

std::string_view attr_value(const xmlAttr* a, std::string& scratch) {
  if (!a || !a->children) return {};
  const xmlNode* c = a->children;
  // The usual single child needs no copy: the view points into the tree and is good as long as the
  // document is.
  if (!c->next && c->content) return reinterpret_cast<const char*>(c->content);
  scratch.clear();
  for (; c; c = c->next) {
    if (c->content) scratch += reinterpret_cast<const char*>(c->content);
  }
  return scratch;
}

}  // namespace tolvo::tools::html
