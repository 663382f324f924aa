/*
 * Fills a PromptContext with the working directory and a date, leaving a field empty when the
 * system cannot supply it.
 */
#include "infra/prompt_context.hpp"

#include <ctime>
#include <system_error>

namespace tolvo::infra {

PromptContext PromptContext::defaults(std::optional<std::string> date) {
  PromptContext ctx;
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (!ec) ctx.working_dir = cwd;
  if (date) {
    ctx.date = std::move(*date);
    return ctx;
  }
  std::time_t now = std::time(nullptr);
  // localtime_r writes into this local struct, not into storage shared between threads.
  std::tm local{};
  char buf[32] = {0};
  if (::localtime_r(&now, &local) && std::strftime(buf, sizeof buf, "%Y-%m-%d", &local) > 0) ctx.date = buf;
  return ctx;
}

}  // namespace tolvo::infra
