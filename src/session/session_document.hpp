#pragma once
// The JSON document a session is stored in: keys in declared field order, absent optional values
// as null, two-space indent, UTC times ending in "Z", no line break after the closing brace.
// The layout is part of the format, not a detail: files must read back byte for byte the same.

#include "base/json.hpp"
#include "session/session.hpp"

#include <stdexcept>
#include <string>
#include <string_view>

namespace tolvo::session {

// A session that cannot be turned into a document.
class DocumentWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws DocumentWriteError ("path contains invalid UTF-8 characters") when the working
// directory is not valid UTF-8; nothing else can fail. Text that is not valid UTF-8 elsewhere
// is written with U+FFFD in its place, so every document written reads back.
std::string write_session_document(const Session& session);

// Reads a whole document, or throws base::JsonError at the first problem; what() is the reason
// followed by " at line L column C", where reading stopped. Records may be objects (keys in any
// order, unknown keys skipped) or arrays of their values in declared order.
Session read_session_document(std::string_view text);

}  // namespace tolvo::session
