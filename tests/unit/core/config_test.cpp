/*
 * Checks how settings are derived from an environment snapshot, from the float parser up to the
 * variables handed on to children. The tests set no process variables: they fill an EnvSnapshot by
 * hand and pass it in, once when a config is built and again when an effective value is read.
 * Those two moments can give different results, because a stored field is only a fallback for what
 * the snapshot says at the later read. Bytes that are not UTF-8 recur throughout, since settings
 * skip them while the raw map keeps them.
 */
#include "core/config.hpp"

#include "core/env.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <optional>
#include <string>

using tolvo::core::EnvSnapshot;
using tolvo::core::LlmSettings;
using tolvo::core::parse_float_strict;
using tolvo::core::TolvoConfig;

namespace {

// An environment as the binding takes it at a call.
EnvSnapshot env_of(std::map<std::string, std::string> vars = {}) { return EnvSnapshot(std::move(vars)); }

}  // namespace

TEST(ParseFloatStrict, AcceptsExactlyTheFloatGrammar) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  // Magnitudes outside the range of a double are accepted rather than refused: 1e400 lies above
  // the largest double, about 1.8e308, and reads as infinity, while 1e-400 lies below the smallest
  // and reads as zero.
  const Case cases[] = {
      {"0.2", 0.2},   {"-1", -1.0},  {"+3", 3.0},         {".5", 0.5},        {"5.", 5.0},
      {"1e3", 1000},  {"1E-2", 0.01}, {"inf", INFINITY},  {"-Infinity", -INFINITY},
      {"1e400", INFINITY}, {"1e-400", 0.0},
      {" 0.2", std::nullopt}, {"0.2 ", std::nullopt}, {"abc", std::nullopt}, {"", std::nullopt},
      {".", std::nullopt},    {"1e", std::nullopt},   {"0x10", std::nullopt}, {"nan(1)", std::nullopt},
      {"--1", std::nullopt},  {"1_0", std::nullopt},
      {"1e999", INFINITY}, {"-1e999", -INFINITY}, {"-1e-999", 0.0}, {"INF", INFINITY},
      {"+-1", std::nullopt}, {"-+1", std::nullopt}, {" 1", std::nullopt}, {"+", std::nullopt},
      {"infinit", std::nullopt}, {"nanx", std::nullopt}, {"-nan(1)", std::nullopt}, {"1e+", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_float_strict(c.text);
    // A mismatch has to stop the test here. Past this line a value in got implies one in c.value,
    // so both can be dereferenced.
    ASSERT_EQ(got.has_value(), c.value.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(*got, *c.value) << c.text;
    }
  }
  // NaN compares unequal to itself, so it cannot sit in the table above and is checked with isnan.
  for (const char* text : {"NaN", "nan", "-NAN"}) {
    auto nan = parse_float_strict(text);
    ASSERT_TRUE(nan) << text;
    EXPECT_TRUE(std::isnan(*nan)) << text;
  }
  // The table already holds this text, but -0.0 == 0.0 is true, so only signbit shows that the
  // minus sign survives the underflow.
  auto tiny = parse_float_strict("-1e-999");
  ASSERT_TRUE(tiny);
  EXPECT_TRUE(std::signbit(*tiny));
}

TEST(ConfigEnv, DefaultsAndFromEnvDefaults) {
  TolvoConfig d = TolvoConfig::defaults();
  EXPECT_EQ(d.llm.provider, "anthropic");
  EXPECT_EQ(d.llm.effective_model(env_of()), "claude-sonnet-4-6");
  EXPECT_EQ(d.llm.max_tokens, 8192u);
  EXPECT_EQ(d.tools.bash_timeout, 120u);
  EXPECT_EQ(d.persona, "coder");
  // One field that is set makes the whole chain true, so a failure here does not tell which one it
  // was.
  EXPECT_FALSE(d.llm.api_key || d.llm.base_url || d.llm.temperature || d.prompts_dir || d.project_prompt);
  EXPECT_FALSE(d.working_dir.empty());

  TolvoConfig e = TolvoConfig::from_env(env_of());
  EXPECT_EQ(e.llm.model, "claude-sonnet-4-6");
  EXPECT_EQ(e.llm.provider, "anthropic");
  EXPECT_FALSE(e.llm.api_key || e.llm.base_url);
}

TEST(ConfigEnv, FromEnvProviderFromMode) {
  // The match is case sensitive and takes "openai" alone or followed by a dot and more. A mere
  // beginning such as "open" falls back to anthropic, as does an empty mode.
  const std::pair<const char*, const char*> cases[] = {
      {"openai", "openai"}, {"openai.chat", "openai"}, {"OpenAI", "anthropic"},
      {"open", "anthropic"}, {"", "anthropic"}, {"anthropic.messages", "anthropic"}};
  for (auto [mode, provider] : cases) {
    EXPECT_EQ(TolvoConfig::from_env(env_of({{"TOLVO_LLM_MODE", mode}})).llm.provider, provider) << mode;
  }
}

TEST(ConfigEnv, FromEnvKeyOrderAndValues) {
  // One snapshot grows through the test, each step adding a key that outranks those already there.
  // The weaker keys stay set, so each check proves precedence and not just presence.
  EnvSnapshot env;
  env.set("OPENAI_API_KEY", "sk-openai");
  EXPECT_EQ(TolvoConfig::from_env(env).llm.api_key, "sk-openai");
  env.set("ANTHROPIC_API_KEY", "sk-ant");
  EXPECT_EQ(TolvoConfig::from_env(env).llm.api_key, "sk-ant");
  env.set("TOLVO_LLM_API_KEY", "");  // set but empty still wins
  EXPECT_EQ(TolvoConfig::from_env(env).llm.api_key, "");
  // This replaces the empty value from the step before, and the lookup moves on to the next key in
  // rank, not to the last one.
  env.set("TOLVO_LLM_API_KEY", "\xff\xfe");  // not valid UTF-8: counts as unset
  EXPECT_EQ(TolvoConfig::from_env(env).llm.api_key, "sk-ant");

  env.set("TOLVO_LLM_BASE_URL", "http://127.0.0.1:9");
  env.set("TOLVO_LLM_MODEL", "m");
  env.set("TOLVO_LLM_TEMPERATURE", "0.1");
  TolvoConfig c = TolvoConfig::from_env(env);
  EXPECT_EQ(c.llm.base_url, "http://127.0.0.1:9");
  EXPECT_EQ(c.llm.model, "m");
  EXPECT_FALSE(c.llm.temperature) << "the temperature is not read by from_env";
  EXPECT_EQ(c.llm.effective_temperature(env), 0.1) << "but applies when the effective value is read";
}

TEST(ConfigEnv, EffectiveTemperature) {
  // The variable wins if it parses, then the field, then 0.7. With the field at 0.9, "0.2" gives
  // 0.2, but " 0.2" fails the strict parser and gives 0.9.
  LlmSettings s;
  EXPECT_EQ(s.effective_temperature(env_of()), 0.7);
  s.temperature = 0.9;
  EXPECT_EQ(s.effective_temperature(env_of()), 0.9);
  const auto with = [](const char* value) { return env_of({{"TOLVO_LLM_TEMPERATURE", value}}); };
  EXPECT_EQ(s.effective_temperature(with("0.2")), 0.2);
  EXPECT_EQ(s.effective_temperature(with(" 0.2")), 0.9);
  EXPECT_EQ(s.effective_temperature(with("\xff")), 0.9);
  // With the field gone, a variable that does not parse has only the built-in 0.7 left to fall
  // back on.
  s.temperature.reset();
  EXPECT_EQ(s.effective_temperature(with("abc")), 0.7);
  EXPECT_TRUE(std::isnan(s.effective_temperature(with("NaN"))));
  // The value is not clamped to a range: a negative number passes through as it is, like the NaN
  // above.
  EXPECT_EQ(s.effective_temperature(with("-3")), -3.0);
}

TEST(ConfigEnv, EffectiveModelOverride) {
  LlmSettings s;
  s.model = "y";
  const auto with = [](const char* value) { return env_of({{"TOLVO_LLM_MODEL", value}}); };
  EXPECT_EQ(s.effective_model(with("x")), "x");
  EXPECT_EQ(s.effective_model(with("")), "");
  // A lone \xc3 opens a two-byte UTF-8 sequence that never ends, so the variable counts as unset
  // and the field is used, whereas the empty string above is valid and wins.
  EXPECT_EQ(s.effective_model(with("\xc3")), "y");
}

TEST(Config, CopiesAreIndependent) {
  TolvoConfig a = TolvoConfig::defaults();
  TolvoConfig b = a;
  b.llm.model = "changed";
  b.llm.api_key = "k";
  EXPECT_NE(a.llm.model, b.llm.model);
  EXPECT_FALSE(a.llm.api_key);
}

// Children get the host's environment byte for byte, minus the engine's keys; only the engine's
// own settings treat bytes that are not UTF-8 as unset.
TEST(EnvSnapshot, ChildrenGetEveryVariableByteForByte) {
  // A hex escape takes in as many hex digits as follow it, so in new rows the character after one
  // must not be such a digit, or the literal has to be split.
  const std::map<std::string, std::string> host = {
      {"PATH", "/opt/caf\xe9/bin:/usr/bin"},       // legacy bytes in a value
      {"HOME", "/home/\xff\xfe"},
      {"N\xff", "name not UTF-8"},                 // and in a name
      {"LANG", "C.UTF-8"},
      {"EMPTY", ""},
      {"TOLVO_LLM_MODEL", "m\xc3"},                // a setting that is not UTF-8: unset for the engine
      {"TOLVO_LLM_API_KEY", "k1"}, {"ANTHROPIC_API_KEY", "\xff"}, {"OPENAI_API_KEY", "k3"},
      {"BRAVE_SEARCH_API_KEY", "k4"},
  };
  EnvSnapshot env(host);
  EXPECT_EQ(env.vars(), host);
  std::map<std::string, std::string> expected = host;
  // Removal goes by name alone: ANTHROPIC_API_KEY is dropped although its value is unreadable as a
  // setting, and TOLVO_LLM_MODEL stays although its value is too.
  for (const char* key : {"TOLVO_LLM_API_KEY", "ANTHROPIC_API_KEY", "OPENAI_API_KEY", "BRAVE_SEARCH_API_KEY"}) {
    expected.erase(key);
  }
  EXPECT_EQ(env.tool_vars(), expected);

  EXPECT_EQ(env.get("PATH"), std::nullopt);
  EXPECT_EQ(env.get("TOLVO_LLM_MODEL"), std::nullopt);
  EXPECT_EQ(env.get("ANTHROPIC_API_KEY"), std::nullopt);
  EXPECT_EQ(env.get("EMPTY"), "");
  EXPECT_EQ(env.get("LANG"), "C.UTF-8");
}
