#pragma once
// Small helpers shared by the tools tests: a temporary folder and a way to run a tool call.

#include "base/runtime.hpp"
#include "tools/tool.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace tolvo::tools::testing {

class TempDir {
 public:
  explicit TempDir(const char* tmpl = "/tmp/tolvo-tools-XXXXXX") {
    std::string t = tmpl;
    if (!::mkdtemp(t.data())) throw std::runtime_error("mkdtemp failed");
    path_ = std::filesystem::canonical(t);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

  std::filesystem::path write(const std::string& rel, const std::string& bytes) const {
    auto p = path_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  std::string read(const std::string& rel) const {
    std::ifstream in(path_ / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path path_;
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

}  // namespace tolvo::tools::testing
