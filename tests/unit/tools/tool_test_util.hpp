#pragma once
// Small helpers shared by the tools tests: a temporary folder and a way to run a tool call.

#include "base/runtime.hpp"
#include "support/temp_dir.hpp"
#include "tools/tool.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <filesystem>
#include <string>

namespace tolvo::tools::test {

// Under /tmp unless told otherwise, whatever TMPDIR says: the file tools allow it without asking.
class TempDir : public tolvo::test::TempDir {
 public:
  explicit TempDir(const std::filesystem::path& base = "/tmp") : tolvo::test::TempDir(base) {}
};

inline ToolContext context_for(const std::filesystem::path& wd) {
  ToolContext ctx;
  ctx.working_dir = wd;
  return ctx;
}

// Runs one call to its end on the runtime; a ToolError comes back as an exception.
inline ToolOutput call(base::Runtime& rt, const Tool& tool, Json args, ToolContext ctx) {
  return asio::co_spawn(rt.executor(), tool.execute(std::move(args), std::move(ctx)), asio::use_future).get();
}

// The display text of the error a call fails with, or "" when it succeeds.
inline std::string call_error(base::Runtime& rt, const Tool& tool, Json args, ToolContext ctx) {
  try {
    call(rt, tool, std::move(args), std::move(ctx));
  } catch (const ToolError& e) {
    return e.what();
  }
  return "";
}

}  // namespace tolvo::tools::test
