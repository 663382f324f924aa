#pragma once
// A parsed HTML tree as the text renderer sees it: every element marked with the kind that
// matters for layout, tables sorted into grids and page layout, and a walk over the tree
// that needs neither recursion nor a stack of its own.

#include <libxml/tree.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvo::tools::html {

enum class Tag : std::uint8_t {
  Inline = 1,  // no effect of its own (span, b, body, unknown elements)
  Skip,        // not rendered, nor anything inside it (scripts, styles, hidden elements)
  Div,         // a block: its own lines
  Para,        // a block set off by blank lines
  H1, H2, H3, H4, H5, H6,
  Ul, Ol, Li, Dd, Blockquote, Pre, Br, Hr, A, Img, Code,
  Table, Tr, Td, Th, Caption,
};

// The element's kind, worked out on first use and kept in its `_private` slot (which the
// parser leaves alone), so no element's name is looked up twice.
Tag element_tag(xmlNode* n);

// Whether a table is drawn as a grid: two or more columns, only inline content and short
// cells. Any other table is page layout, and its cells are rendered as ordinary blocks. The
// scan stops at the first sign of layout, so no part of a page is scanned twice for this.
bool is_grid_table(xmlNode* table);

// The kind of an element already seen by element_tag.
inline Tag tag_of(const xmlNode* n) {
  return static_cast<Tag>(reinterpret_cast<std::uintptr_t>(n->_private) & 0xff);
}
inline bool is_heading(Tag t) { return t >= Tag::H1 && t <= Tag::H6; }

inline bool is_text_node(const xmlNode* n) {
  return n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE;
}

const xmlAttr* find_attr(const xmlNode* n, const char* name);
// The attribute's value; `scratch` holds it when the parser split it over several nodes.
std::string_view attr_value(const xmlAttr* a, std::string& scratch);

// Pre-order walk with a leave call for every node entered, driven by the tree's own links.
// `v.enter(n)` returns whether to go inside n; `v.stop()` ends the walk early.
template <class Visitor>
void walk(xmlNode* top, Visitor& v) {
  xmlNode* n = top->children;
  while (n) {
    if (v.stop()) return;
    bool inside = v.enter(n);
    if (inside && n->children) {
      n = n->children;
      continue;
    }
    if (inside) v.leave(n);
    while (n) {
      if (n->next) {
        n = n->next;
        break;
      }
      n = n->parent;
      if (!n || n == top) return;
      v.leave(n);
    }
  }
}

}  // namespace tolvo::tools::html
