#pragma once
// Helpers shared by the session suites: running a coroutine to completion, a temporary folder,
// and sessions with every kind of content.

#include "base/runtime.hpp"
#include "base/time.hpp"
#include "session/session.hpp"
#include "support/source_dir.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_until.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace session_test {

namespace fs = std::filesystem;
using namespace tolvo::session;

// Runs a coroutine on the runtime and waits for its result on the test thread (a hang stops the
// suite instead of blocking it).
template <class F>
auto run(tolvo::base::Runtime& rt, F f) {
  return tolvo::test::run_to_end(rt, std::move(f));
}

using tolvo::test::TempDir;

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline fs::path fixture_dir() { return tolvo::test::source_dir() / "tests/unit/session/fixtures"; }

inline UtcTime at(const char* rfc3339) { return tolvo::base::parse_rfc3339(rfc3339); }

inline Message message(MessageRole role, MessageContent content, UtcTime when) {
  Message m;
  m.role = role;
  m.content = std::move(content);
  m.timestamp = when;
  return m;
}

inline ContentBlock text_block(std::string text) { return ContentBlock{ContentBlock::Text{std::move(text)}}; }
inline ContentBlock tool_use(std::string id, std::string name, tolvo::base::Json input) {
  return ContentBlock{ContentBlock::ToolUse{std::move(id), std::move(name), std::move(input)}};
}
inline ContentBlock tool_result(std::string id, std::string content, bool is_error) {
  return ContentBlock{ContentBlock::ToolResult{std::move(id), std::move(content), is_error}};
}

inline Session plain_session(std::string working_dir = "/work/app") {
  SessionConfig config;
  config.max_context_tokens = 8192;
  config.model = "model-a";
  config.working_dir = std::move(working_dir);
  return Session::create(SessionId::new_v4(), std::move(config));
}

}  // namespace session_test
