/*
 * Writes a whole file after its path has been checked. execute() runs two blocking jobs in turn:
 * the first validates the path and yields the target, the second creates missing parent folders
 * and writes the content atomically. A failure in the second job comes back as a string and is
 * thrown as a ToolError once the job has ended.
 */
#include "tools/builtin/write.hpp"

#include "base/runtime.hpp"
#include "tools/args.hpp"
#include "tools/description.hpp"
#include "tools/file_io.hpp"
#include "tools/security.hpp"

#include <filesystem>
#include <system_error>

namespace tolvo::tools {

std::string WriteTool::description() const {
  static const std::string desc = ToolDescriptions::get("write", kWriteDescription);
  return desc;
}

Json WriteTool::parameters_schema() const {
  return Json{{"type", "object"},
              {"properties",
               {{"file_path", {{"type", "string"}, {"description", "The absolute path to the file to write"}}},
                {"content", {{"type", "string"}, {"description", "The content to write to the file"}}}}},
              {"required", Json::array({"file_path", "content"})}};
}

asio::awaitable<ToolOutput> WriteTool::execute(Json args, ToolContext ctx) const {
  std::string file_path = required_string(args, "file_path");
  std::string content = required_string(args, "content");
  // The path check walks the file system (the links on the way, those of the home folder).
  auto check = [file_path, ctx] { return security::validate_write_path_from_context(file_path, ctx); };
  std::filesystem::path target = co_await base::blocking(std::move(check));
  // Taken now because the content is moved into the job below, and the success message still needs
  // its size.
  const std::size_t bytes = content.size();

  // Empty: written; else the failure's fixed prefix and text.
  auto job = [target, content = std::move(content)]() -> std::string {
    std::error_code ec;
    if (target.has_parent_path()) {
      // Folders that already exist are not an error here; ec is set only when one cannot be
      // created, and then nothing is written.
      std::filesystem::create_directories(target.parent_path(), ec);
      if (ec) return "Failed to create directory: " + ec.message();
    }
    try {
      write_file_atomic(target, content);
    } catch (const std::exception& e) {
      return std::string("Failed to write file: ") + e.what();
    }
    return {};
  };
  std::string error = co_await base::blocking(std::move(job));
  if (!error.empty()) throw ToolError::execution_failed(std::move(error));
  co_return ToolOutput::success("Successfully wrote " + std::to_string(bytes) + " bytes to " + target.native());
}

}  // namespace tolvo::tools
