#pragma once
// What the system prompt is built for: the run's working directory, tools, model, date and
// project instructions.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tolvo::infra {

class PromptContextBuilder;

struct PromptContext {
  std::filesystem::path working_dir;
  std::vector<std::string> tools;
  std::string model = "unknown";
  std::string date;  // local "%Y-%m-%d", taken when the default is built
  std::optional<std::string> project_prompt;

  // The current directory (empty when unknown), no tools, model "unknown", today, no project
  // instructions. With `date`, that date instead of reading the clock: a run takes its date where
  // the environment was read, so no pool thread makes the C library read the time zone.
  static PromptContext defaults(std::optional<std::string> date = std::nullopt);
  static PromptContextBuilder builder(std::optional<std::string> date = std::nullopt);
};

class PromptContextBuilder {
 public:
  explicit PromptContextBuilder(PromptContext start) : ctx_(std::move(start)) {}

  PromptContextBuilder working_dir(const std::filesystem::path& dir) && {
    ctx_.working_dir = dir;
    return std::move(*this);
  }
  PromptContextBuilder model(std::string model) && {
    ctx_.model = std::move(model);
    return std::move(*this);
  }
  PromptContextBuilder project_prompt(std::optional<std::string> prompt) && {
    ctx_.project_prompt = std::move(prompt);
    return std::move(*this);
  }
  PromptContextBuilder tools(std::vector<std::string> names) && {
    ctx_.tools = std::move(names);
    return std::move(*this);
  }
  PromptContext build() && { return std::move(ctx_); }

 private:
  PromptContext ctx_;
};

inline PromptContextBuilder PromptContext::builder(std::optional<std::string> date) {
  return PromptContextBuilder(defaults(std::move(date)));
}

}  // namespace tolvo::infra
