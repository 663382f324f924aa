#include "core/config.hpp"

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "core/env.hpp"

#include <charconv>
#include <limits>
#include <system_error>

namespace tolvo::core {
namespace {

std::filesystem::path current_dir() {
  std::error_code ec;
  auto dir = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path() : dir;
}

}  // namespace

std::optional<double> parse_float_strict(std::string_view text) {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (body.empty() || body[0] == '+' || body[0] == '-') return std::nullopt;
  // from_chars also takes "nan(chars)".
  if ((body[0] == 'n' || body[0] == 'N') && !base::ascii_iequals(body, "nan")) return std::nullopt;
  double value = 0;
  const char* end = body.data() + body.size();
  auto [ptr, ec] = std::from_chars(body.data(), end, value);
  if (ptr != end) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value unset; overflow saturates to infinity and underflow to zero.
    auto e = body.find_first_of("eE");
    bool tiny = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::string LlmSettings::effective_model(const EnvSnapshot& env) const {
  if (auto value = env.get("TOLVO_LLM_MODEL")) return *value;
  return model;
}

double LlmSettings::effective_temperature(const EnvSnapshot& env) const {
  if (auto value = env.get("TOLVO_LLM_TEMPERATURE")) {
    if (auto number = parse_float_strict(*value)) return *number;
  }
  return temperature.value_or(0.7);
}

TolvoConfig TolvoConfig::defaults() {
  TolvoConfig config;
  config.working_dir = current_dir();
  return config;
}

TolvoConfig TolvoConfig::from_env(const EnvSnapshot& env) {
  std::optional<std::string> api_key;
  for (const char* name : {"TOLVO_LLM_API_KEY", "ANTHROPIC_API_KEY", "OPENAI_API_KEY"}) {
    if ((api_key = env.get(name))) break;
  }
  std::string model = env.get("TOLVO_LLM_MODEL").value_or(std::string(llm::kDefaultModel));
  std::optional<std::string> base_url = env.get("TOLVO_LLM_BASE_URL");
  std::string mode = env.get("TOLVO_LLM_MODE").value_or("anthropic.messages");

  TolvoConfig config = defaults();
  config.llm.provider = mode.compare(0, 6, "openai") == 0 && mode.size() >= 6 ? "openai" : "anthropic";
  config.llm.model = std::move(model);
  config.llm.api_key = std::move(api_key);
  config.llm.base_url = std::move(base_url);
  return config;
}

}  // namespace tolvo::core
