#pragma once
// The "read" tool: a text file's lines, or a window of them, each after its line number.

#include "tools/tool.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tolvo::tools {

class ReadTool : public Tool {
 public:
  std::string name() const override { return "read"; }
  std::string description() const override;
  Json parameters_schema() const override;
  asio::awaitable<ToolOutput> execute(Json args, ToolContext ctx) const override;
};

// Formats lines [offset, offset + limit) of the file (1-based; 0 counts as 1) as the read tool
// shows them, keeping at most max_kept bytes and counting the rest in omitted_bytes (for the
// executor's notice that the output was cut). Reads the file in pieces, so a huge file costs no
// more memory than its window, and stops between two pieces once `cancel` is cancelled, or once
// the kept text is full: a line that does not fit is cut there, and what the window may hold
// after the piece that filled it counts as the file's bytes not read. Throws base::FileError
// (ECANCELED when it stopped).
ToolOutput format_file_lines(const std::filesystem::path& path, std::uint64_t offset,
                             std::optional<std::uint64_t> limit, std::size_t max_kept,
                             const base::CancellationToken& cancel);

}  // namespace tolvo::tools
