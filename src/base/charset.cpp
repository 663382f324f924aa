/*
 * Turns bytes of a labelled character set into UTF-8 text. A body's content type is parsed into
 * type, subtype and parameters; its charset label is looked up in the two constant tables below,
 * and the encoding found there picks one of the decoders. A byte order mark at the start of the
 * bytes outranks the label, and a missing or unknown label falls back to UTF-8. Decoders put
 * U+FFFD in place of what they can't read instead of reporting failure, while the parser rejects
 * malformed text as a whole. The only state kept between calls is a lookup map built once from the
 * tables.
 */
#include "base/charset.hpp"

#include <iconv.h>

#include <cerrno>
#include <cstdint>
#include <unordered_map>

#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace tolvo::base {

namespace {

// Chooses the branch taken in decode_text. A new value needs a case there, or its bytes fall
// through to the UTF-8 fallback at the end.
enum class Decoder { Utf8, Utf16Le, Utf16Be, Replacement, UserDefined, Iconv };

// One row per encoding. Rows are found by exact, case-sensitive name, and the lookup map keeps
// pointers to them, so they must stay in static storage.
struct Encoding {
  std::string_view name;   // WHATWG canonical name
  Decoder decoder;
  const char* iconv_name;  // for Decoder::Iconv: the closest iconv character set
  // Makes decode_iconv turn a rejected byte 0x80..0x9F into the C1 control of the same value
  // instead of U+FFFD.
  bool windows_single_byte;
};

// The WHATWG encodings. Where iconv's table differs in name, the superset the web uses is chosen
// (GBK decodes as gb18030, Big5 as Big5-HKSCS, Shift_JIS as windows-31j, EUC-KR as windows-949).
constexpr Encoding kEncodings[] = {
    {"UTF-8", Decoder::Utf8, nullptr, false},
    {"IBM866", Decoder::Iconv, "IBM866", false},
    {"ISO-8859-2", Decoder::Iconv, "ISO-8859-2", false},
    {"ISO-8859-3", Decoder::Iconv, "ISO-8859-3", false},
    {"ISO-8859-4", Decoder::Iconv, "ISO-8859-4", false},
    {"ISO-8859-5", Decoder::Iconv, "ISO-8859-5", false},
    {"ISO-8859-6", Decoder::Iconv, "ISO-8859-6", false},
    {"ISO-8859-7", Decoder::Iconv, "ISO-8859-7", false},
    {"ISO-8859-8", Decoder::Iconv, "ISO-8859-8", false},
    {"ISO-8859-8-I", Decoder::Iconv, "ISO-8859-8", false},
    {"ISO-8859-10", Decoder::Iconv, "ISO-8859-10", false},
    {"ISO-8859-13", Decoder::Iconv, "ISO-8859-13", false},
    {"ISO-8859-14", Decoder::Iconv, "ISO-8859-14", false},
    {"ISO-8859-15", Decoder::Iconv, "ISO-8859-15", false},
    {"ISO-8859-16", Decoder::Iconv, "ISO-8859-16", false},
    {"KOI8-R", Decoder::Iconv, "KOI8-R", false},
    {"KOI8-U", Decoder::Iconv, "KOI8-U", false},
    {"macintosh", Decoder::Iconv, "MACINTOSH", false},
    {"windows-874", Decoder::Iconv, "WINDOWS-874", true},
    {"windows-1250", Decoder::Iconv, "WINDOWS-1250", true},
    {"windows-1251", Decoder::Iconv, "WINDOWS-1251", true},
    {"windows-1252", Decoder::Iconv, "WINDOWS-1252", true},
    {"windows-1253", Decoder::Iconv, "WINDOWS-1253", true},
    {"windows-1254", Decoder::Iconv, "WINDOWS-1254", true},
    {"windows-1255", Decoder::Iconv, "WINDOWS-1255", true},
    {"windows-1256", Decoder::Iconv, "WINDOWS-1256", true},
    {"windows-1257", Decoder::Iconv, "WINDOWS-1257", true},
    {"windows-1258", Decoder::Iconv, "WINDOWS-1258", true},
    {"x-mac-cyrillic", Decoder::Iconv, "MAC-CYRILLIC", false},
    {"GBK", Decoder::Iconv, "GB18030", false},
    {"gb18030", Decoder::Iconv, "GB18030", false},
    {"Big5", Decoder::Iconv, "BIG5-HKSCS", false},
    {"EUC-JP", Decoder::Iconv, "EUC-JP", false},
    {"ISO-2022-JP", Decoder::Iconv, "ISO-2022-JP", false},
    {"Shift_JIS", Decoder::Iconv, "WINDOWS-31J", false},
    {"EUC-KR", Decoder::Iconv, "CP949", false},
    {"replacement", Decoder::Replacement, nullptr, false},
    {"UTF-16BE", Decoder::Utf16Be, nullptr, false},
    {"UTF-16LE", Decoder::Utf16Le, nullptr, false},
    {"x-user-defined", Decoder::UserDefined, nullptr, false},
};

// Labels must be written in lower case, because encoding_for lower-cases what it looks up. The
// encoding must match a name in kEncodings letter for letter; a mismatch would store a null
// pointer and make the label behave like an unknown one.
struct Label {
  std::string_view label;
  std::string_view encoding;
};

// The WHATWG label table.
constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", "UTF-8"}, {"unicode11utf8", "UTF-8"}, {"unicode20utf8", "UTF-8"},
    {"utf-8", "UTF-8"}, {"utf8", "UTF-8"}, {"x-unicode20utf8", "UTF-8"},
    {"866", "IBM866"}, {"cp866", "IBM866"}, {"csibm866", "IBM866"}, {"ibm866", "IBM866"},
    {"csisolatin2", "ISO-8859-2"}, {"iso-8859-2", "ISO-8859-2"}, {"iso-ir-101", "ISO-8859-2"},
    {"iso8859-2", "ISO-8859-2"}, {"iso88592", "ISO-8859-2"}, {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"}, {"l2", "ISO-8859-2"}, {"latin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"}, {"iso-8859-3", "ISO-8859-3"}, {"iso-ir-109", "ISO-8859-3"},
    {"iso8859-3", "ISO-8859-3"}, {"iso88593", "ISO-8859-3"}, {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"}, {"l3", "ISO-8859-3"}, {"latin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"}, {"iso-8859-4", "ISO-8859-4"}, {"iso-ir-110", "ISO-8859-4"},
    {"iso8859-4", "ISO-8859-4"}, {"iso88594", "ISO-8859-4"}, {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"}, {"l4", "ISO-8859-4"}, {"latin4", "ISO-8859-4"},
    {"csisolatincyrillic", "ISO-8859-5"}, {"cyrillic", "ISO-8859-5"}, {"iso-8859-5", "ISO-8859-5"},
    {"iso-ir-144", "ISO-8859-5"}, {"iso8859-5", "ISO-8859-5"}, {"iso88595", "ISO-8859-5"},
    {"iso_8859-5", "ISO-8859-5"}, {"iso_8859-5:1988", "ISO-8859-5"},
    {"arabic", "ISO-8859-6"}, {"asmo-708", "ISO-8859-6"}, {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"}, {"csisolatinarabic", "ISO-8859-6"}, {"ecma-114", "ISO-8859-6"},
    {"iso-8859-6", "ISO-8859-6"}, {"iso-8859-6-e", "ISO-8859-6"}, {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-ir-127", "ISO-8859-6"}, {"iso8859-6", "ISO-8859-6"}, {"iso88596", "ISO-8859-6"},
    {"iso_8859-6", "ISO-8859-6"}, {"iso_8859-6:1987", "ISO-8859-6"},
    {"csisolatingreek", "ISO-8859-7"}, {"ecma-118", "ISO-8859-7"}, {"elot_928", "ISO-8859-7"},
    {"greek", "ISO-8859-7"}, {"greek8", "ISO-8859-7"}, {"iso-8859-7", "ISO-8859-7"},
    {"iso-ir-126", "ISO-8859-7"}, {"iso8859-7", "ISO-8859-7"}, {"iso88597", "ISO-8859-7"},
    {"iso_8859-7", "ISO-8859-7"}, {"iso_8859-7:1987", "ISO-8859-7"}, {"sun_eu_greek", "ISO-8859-7"},
    {"csiso88598e", "ISO-8859-8"}, {"csisolatinhebrew", "ISO-8859-8"}, {"hebrew", "ISO-8859-8"},
    {"iso-8859-8", "ISO-8859-8"}, {"iso-8859-8-e", "ISO-8859-8"}, {"iso-ir-138", "ISO-8859-8"},
    {"iso8859-8", "ISO-8859-8"}, {"iso88598", "ISO-8859-8"}, {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"}, {"visual", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8-I"}, {"iso-8859-8-i", "ISO-8859-8-I"}, {"logical", "ISO-8859-8-I"},
    {"csisolatin6", "ISO-8859-10"}, {"iso-8859-10", "ISO-8859-10"}, {"iso-ir-157", "ISO-8859-10"},
    {"iso8859-10", "ISO-8859-10"}, {"iso885910", "ISO-8859-10"}, {"l6", "ISO-8859-10"},
    {"latin6", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"}, {"iso8859-13", "ISO-8859-13"}, {"iso885913", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"}, {"iso8859-14", "ISO-8859-14"}, {"iso885914", "ISO-8859-14"},
    {"csisolatin9", "ISO-8859-15"}, {"iso-8859-15", "ISO-8859-15"}, {"iso8859-15", "ISO-8859-15"},
    {"iso885915", "ISO-8859-15"}, {"iso_8859-15", "ISO-8859-15"}, {"l9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"cskoi8r", "KOI8-R"}, {"koi", "KOI8-R"}, {"koi8", "KOI8-R"}, {"koi8-r", "KOI8-R"}, {"koi8_r", "KOI8-R"},
    {"koi8-ru", "KOI8-U"}, {"koi8-u", "KOI8-U"},
    {"csmacintosh", "macintosh"}, {"mac", "macintosh"}, {"macintosh", "macintosh"}, {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"}, {"iso-8859-11", "windows-874"}, {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"}, {"tis-620", "windows-874"}, {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"}, {"windows-1250", "windows-1250"}, {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"}, {"windows-1251", "windows-1251"}, {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"}, {"ascii", "windows-1252"}, {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"}, {"csisolatin1", "windows-1252"}, {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"}, {"iso-ir-100", "windows-1252"}, {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"}, {"iso_8859-1", "windows-1252"}, {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"}, {"latin1", "windows-1252"}, {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"}, {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"}, {"windows-1253", "windows-1253"}, {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"}, {"csisolatin5", "windows-1254"}, {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"}, {"iso8859-9", "windows-1254"}, {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"}, {"iso_8859-9:1989", "windows-1254"}, {"l5", "windows-1254"},
    {"latin5", "windows-1254"}, {"windows-1254", "windows-1254"}, {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"}, {"windows-1255", "windows-1255"}, {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"}, {"windows-1256", "windows-1256"}, {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"}, {"windows-1257", "windows-1257"}, {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"}, {"windows-1258", "windows-1258"}, {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"}, {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "GBK"}, {"csgb2312", "GBK"}, {"csiso58gb231280", "GBK"}, {"gb2312", "GBK"},
    {"gb_2312", "GBK"}, {"gb_2312-80", "GBK"}, {"gbk", "GBK"}, {"iso-ir-58", "GBK"}, {"x-gbk", "GBK"},
    {"gb18030", "gb18030"},
    {"big5", "Big5"}, {"big5-hkscs", "Big5"}, {"cn-big5", "Big5"}, {"csbig5", "Big5"}, {"x-x-big5", "Big5"},
    {"cseucpkdfmtjapanese", "EUC-JP"}, {"euc-jp", "EUC-JP"}, {"x-euc-jp", "EUC-JP"},
    {"csiso2022jp", "ISO-2022-JP"}, {"iso-2022-jp", "ISO-2022-JP"},
    {"csshiftjis", "Shift_JIS"}, {"ms932", "Shift_JIS"}, {"ms_kanji", "Shift_JIS"}, {"shift-jis", "Shift_JIS"},
    {"shift_jis", "Shift_JIS"}, {"sjis", "Shift_JIS"}, {"windows-31j", "Shift_JIS"}, {"x-sjis", "Shift_JIS"},
    {"cseuckr", "EUC-KR"}, {"csksc56011987", "EUC-KR"}, {"euc-kr", "EUC-KR"}, {"iso-ir-149", "EUC-KR"},
    {"korean", "EUC-KR"}, {"ks_c_5601-1987", "EUC-KR"}, {"ks_c_5601-1989", "EUC-KR"}, {"ksc5601", "EUC-KR"},
    {"ksc_5601", "EUC-KR"}, {"windows-949", "EUC-KR"},
    {"csiso2022kr", "replacement"}, {"hz-gb-2312", "replacement"}, {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"}, {"iso-2022-kr", "replacement"}, {"replacement", "replacement"},
    {"unicodefffe", "UTF-16BE"}, {"utf-16be", "UTF-16BE"},
    {"csunicode", "UTF-16LE"}, {"iso-10646-ucs-2", "UTF-16LE"}, {"ucs-2", "UTF-16LE"}, {"unicode", "UTF-16LE"},
    {"unicodefeff", "UTF-16LE"}, {"utf-16", "UTF-16LE"}, {"utf-16le", "UTF-16LE"},
    {"x-user-defined", "x-user-defined"},
};

// A linear scan is enough here: it runs once per label while the map is built, not once per
// lookup.
const Encoding* encoding_named(std::string_view name) {
  for (const Encoding& e : kEncodings) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

// Includes the form feed, unlike is_http_space further down, which accepts only space and tab.
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The result is a view into the caller's text and is valid only as long as that text.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

// Finds the encoding for a label whatever its letter case or surrounding white space: " Latin1 "
// is trimmed and lower-cased to "latin1", which leads to the windows-1252 row. Null means the
// label is empty, too long or unknown.
const Encoding* encoding_for(std::string_view label) {
  // Built on the first call; the language makes this initialization safe when several threads
  // arrive together. Keys and values point at string literals and constexpr rows, so they never
  // dangle.
  static const std::unordered_map<std::string_view, const Encoding*> table = [] {
    std::unordered_map<std::string_view, const Encoding*> m;
    for (const Label& l : kLabels) m.emplace(l.label, encoding_named(l.encoding));
    return m;
  }();
  label = trim_ascii(label);
  // The longest label in the table has 19 characters, so the limit loses no match and spares
  // copying and hashing an arbitrarily long label. Raise it if a label over 32 characters is ever
  // added.
  if (label.empty() || label.size() > 32) return nullptr;
  // The lower-cased temporary lives until the end of this statement, long enough for the lookup,
  // which keeps no reference to it.
  auto it = table.find(ascii_lower(label));
  return it == table.end() ? nullptr : it->second;
}

// Decodes 16-bit units and joins surrogate pairs. The units D83D DE00 give 0x10000 + (0x3D << 10)
// + 0x200 = 0x1F600. It does not strip a byte order mark itself; decode_text removes it
// beforehand.
std::string decode_utf16(std::string_view bytes, bool little_endian) {
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  // Reads two bytes, so the caller must have checked that i + 1 < n. Little-endian bytes 41 00
  // give 0x0041.
  auto unit = [&](std::size_t i) -> char32_t {
    return little_endian ? char32_t(p[i] | (p[i + 1] << 8)) : char32_t((p[i] << 8) | p[i + 1]);
  };
  std::size_t i = 0;
  // Written as i + 1 < n rather than i < n - 1, which would wrap round for empty input because the
  // sizes are unsigned.
  while (i + 1 < n) {
    char32_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      // The index moves past the second unit only when it completes a pair. In D800 0041 the lead
      // becomes U+FFFD and the next turn still yields "A".
      if (i + 1 < n) {
        char32_t v = unit(i);
        if (v >= 0xDC00 && v <= 0xDFFF) {
          append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
          i += 2;
          continue;
        }
      }
      out.append(kReplacementChar);  // unpaired lead surrogate; the next unit is read on its own
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      // A trail surrogate that no lead came before; a paired one was already consumed above.
      out.append(kReplacementChar);
    } else {
      append_utf8(out, u);
    }
  }
  // The loop ends with i equal to n for an even length and n - 1 for an odd one.
  if (i < n) out.append(kReplacementChar);  // an odd byte at the end
  return out;
}

// Bytes below 0x80 stay as they are; 0x80..0xFF map to U+F780..U+F7FF in the private use area.
// Those take three UTF-8 bytes each, so the reservation covers the worst case.
std::string decode_user_defined(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3);
  for (unsigned char b : bytes) {
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
    } else {
      append_utf8(out, 0xF780 + (b - 0x80));
    }
  }
  return out;
}

// Malformed input never stops the conversion: each offending byte becomes U+FFFD (or, in the
// windows-125x sets, a byte 0x80..0x9F without a character becomes the C1 control of that value,
// as web browsers decode them) and conversion resumes after it.
std::string decode_iconv(std::string_view bytes, const Encoding& enc) {
  iconv_t cd = iconv_open("UTF-8", enc.iconv_name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return utf8_lossy(bytes);  // set not installed

  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  char buf[4096];
  // iconv's interface wants a non-const pointer although it only advances it; the input bytes are
  // not modified.
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  // The loop has two phases: first the input is converted, then, once this is set, calls with null
  // input drain the decoder's state until one succeeds or fails for good.
  bool flushing = false;
  while (true) {
    char* dst = buf;
    std::size_t dst_left = sizeof buf;
    // Compared after the call to tell a full buffer, where another turn helps, from a call that
    // made no progress and would repeat for ever.
    const std::size_t before = in_left;
    std::size_t r = flushing ? iconv(cd, nullptr, nullptr, &dst, &dst_left) : iconv(cd, &in, &in_left, &dst, &dst_left);
    // Saved at once, because the append below may allocate and change errno.
    const int err = errno;
    // Done before the result is examined: a call that ends in an error may still have converted
    // characters ahead of the bad spot, and the buffer is reused on the next turn.
    out.append(buf, static_cast<std::size_t>(dst - buf));
    const bool produced = dst != buf;
    if (r != static_cast<std::size_t>(-1)) {
      if (flushing) break;
      flushing = true;  // input done: let a stateful decoder emit what it holds
      continue;
    }
    if (err == E2BIG) {
      if (!produced && in_left == before) break;  // no room for even one character: give up
      continue;
    }
    // An error while draining can't be skipped past, as there is no input left to advance; what
    // was decoded so far is kept.
    if (flushing) break;
    // iconv leaves the pointer at the start of the invalid sequence. Only one byte is skipped, so
    // a valid character right behind a stray lead byte is still decoded.
    if (err == EILSEQ && in_left > 0) {
      unsigned char b = static_cast<unsigned char>(*in);
      if (enc.windows_single_byte && b >= 0x80 && b <= 0x9F) {
        append_utf8(out, b);
      } else {
        out.append(kReplacementChar);
      }
      ++in;
      --in_left;
      continue;
    }
    // EINVAL: the input ends inside a character; anything else: nothing more can be read.
    if (in_left > 0) out.append(kReplacementChar);
    // Whatever is left counts as one U+FFFD, however many bytes it has. The next turn then drains
    // the decoder and leaves the loop.
    flushing = true;
    in_left = 0;
  }
  iconv_close(cd);
  return out;
}

bool is_http_space(char c) { return c == ' ' || c == '\t'; }

}  // namespace

// Gives the canonical name, so "latin1" yields "windows-1252". The view points at a string literal
// and may be kept.
std::optional<std::string_view> encoding_for_label(std::string_view label) {
  const Encoding* e = encoding_for(label);
  if (e == nullptr) return std::nullopt;
  return e->name;
}

// Checks the marks before the label: FF FE 41 00 labelled "utf-8" is read as UTF-16LE and gives
// "A". The mark itself is left out of the text.
std::string decode_text(std::string_view bytes, std::string_view label) {
  if (bytes.starts_with("\xEF\xBB\xBF")) return utf8_lossy(bytes.substr(3));
  if (bytes.starts_with("\xFF\xFE")) return decode_utf16(bytes.substr(2), true);
  if (bytes.starts_with("\xFE\xFF")) return decode_utf16(bytes.substr(2), false);
  const Encoding* e = encoding_for(label);
  if (e == nullptr) return utf8_lossy(bytes);
  switch (e->decoder) {
    case Decoder::Utf8:
      return utf8_lossy(bytes);
    case Decoder::Utf16Le:
      return decode_utf16(bytes, true);
    case Decoder::Utf16Be:
      return decode_utf16(bytes, false);
    case Decoder::Replacement:
      // Whole input, whatever its length, collapses to a single U+FFFD; labels such as
      // "iso-2022-kr" lead here, so their content is deliberately not decoded.
      return bytes.empty() ? std::string() : std::string(kReplacementChar);
    case Decoder::UserDefined:
      return decode_user_defined(bytes);
    case Decoder::Iconv:
      return decode_iconv(bytes, *e);
  }
  return utf8_lossy(bytes);
}

// Only the requested name is lower-cased, so stored keys must already be in lower case, as
// parse_media_type leaves them. With duplicate keys the first one wins.
std::optional<std::string> MediaType::parameter(std::string_view name) const {
  for (const auto& [key, value] : parameters) {
    // Also keeps name[i] within bounds in the comparison below.
    if (key.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < key.size() && same; ++i) same = key[i] == ascii_lower(name[i]);
    if (same) return value;
  }
  return std::nullopt;
}

// Parses all or nothing: one syntax error, even after valid parameters, gives nullopt. For
// Text/HTML; Charset="UTF-8" the result is type "text", subtype "html" and the parameter charset
// with value "UTF-8"; names are lower-cased, values keep their case.
std::optional<MediaType> parse_media_type(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto skip_space = [&] {
    while (i < n && is_http_space(text[i])) ++i;
  };
  // Returns an empty string without moving when no token character is next, so each caller has to
  // test for that.
  auto token = [&] {
    std::size_t start = i;
    while (i < n && is_http_token_char(text[i])) ++i;
    return ascii_lower(text.substr(start, i - start));
  };

  MediaType mt;
  skip_space();
  mt.type = token();
  // No space is skipped around the slash, so "text / html" is rejected.
  if (mt.type.empty() || i >= n || text[i] != '/') return std::nullopt;
  ++i;
  mt.subtype = token();
  if (mt.subtype.empty()) return std::nullopt;
  skip_space();
  // On each turn the index stands on the first non-space character after the subtype or the
  // previous parameter, which has to be a semicolon.
  while (i < n) {
    if (text[i] != ';') return std::nullopt;
    ++i;
    skip_space();
    if (i >= n) break;        // a trailing ";"
    // The index stays on this semicolon for the next turn to consume, so "a/b;;c=d" still parses.
    if (text[i] == ';') continue;  // an empty parameter
    std::string name = token();
    // Spaces around the equals sign are not accepted either: "charset =utf-8" fails here.
    if (name.empty() || i >= n || text[i] != '=') return std::nullopt;
    ++i;
    std::string value;
    if (i < n && text[i] == '"') {
      ++i;
      bool closed = false;
      while (i < n) {
        char c = text[i++];
        if (c == '"') {
          closed = true;
          break;
        }
        // A backslash makes the next character literal, so an escaped quote joins the value
        // without closing it. A backslash at the very end of the text is kept as itself, and the
        // missing quote then fails the parse.
        if (c == '\\' && i < n) c = text[i++];
        value.push_back(c);
      }
      if (!closed) return std::nullopt;
    } else {
      std::size_t start = i;
      while (i < n && is_http_token_char(text[i])) ++i;
      value.assign(text.substr(start, i - start));
      // An unquoted value can't be empty, whereas the quoted form "" is accepted.
      if (value.empty()) return std::nullopt;
    }
    mt.parameters.emplace_back(std::move(name), std::move(value));
    // Restores the position the loop expects; without it a space before the next semicolon would
    // fail the parse.
    skip_space();
  }
  return mt;
}

// A content type that doesn't parse, or has no charset, is no error: the label is then empty, and
// decode_text goes by the byte order mark or else UTF-8.
std::string decode_body_text(std::string_view bytes, std::string_view content_type) {
  // Owns its string, so the view passed to decode_text stays valid after the parsed media type is
  // gone.
  std::optional<std::string> charset;
  if (auto mt = parse_media_type(content_type)) charset = mt->charset();
  return decode_text(bytes, charset ? std::string_view(*charset) : std::string_view());
}

}  // namespace tolvo::base
