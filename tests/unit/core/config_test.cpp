#include "core/config.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>

using tolvo::core::LlmSettings;
using tolvo::core::parse_float_strict;
using tolvo::core::TolvoConfig;

namespace {

const char* const kVars[] = {"TOLVO_LLM_API_KEY", "ANTHROPIC_API_KEY", "OPENAI_API_KEY", "TOLVO_LLM_MODEL",
                             "TOLVO_LLM_BASE_URL", "TOLVO_LLM_MODE", "TOLVO_LLM_TEMPERATURE"};

// Each test starts from an environment without the engine's variables.
class ConfigEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kVars) {
      if (const char* old = std::getenv(v)) saved_[v] = old;
      unsetenv(v);
    }
  }
  void TearDown() override {
    for (const char* v : kVars) unsetenv(v);
    for (auto& [k, v] : saved_) setenv(k.c_str(), v.c_str(), 1);
  }
  std::map<std::string, std::string> saved_;
};

}  // namespace

TEST(ParseFloatStrict, AcceptsExactlyTheFloatGrammar) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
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
    ASSERT_EQ(got.has_value(), c.value.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(*got, *c.value) << c.text;
    }
  }
  for (const char* text : {"NaN", "nan", "-NAN"}) {
    auto nan = parse_float_strict(text);
    ASSERT_TRUE(nan) << text;
    EXPECT_TRUE(std::isnan(*nan)) << text;
  }
  auto tiny = parse_float_strict("-1e-999");
  ASSERT_TRUE(tiny);
  EXPECT_TRUE(std::signbit(*tiny));
}

TEST_F(ConfigEnv, DefaultsAndFromEnvDefaults) {
  TolvoConfig d = TolvoConfig::defaults();
  EXPECT_EQ(d.llm.provider, "anthropic");
  EXPECT_EQ(d.llm.effective_model(), "claude-sonnet-4-6");
  EXPECT_EQ(d.llm.max_tokens, 8192u);
  EXPECT_EQ(d.tools.bash_timeout, 120u);
  EXPECT_EQ(d.persona, "coder");
  EXPECT_FALSE(d.llm.api_key || d.llm.base_url || d.llm.temperature || d.prompts_dir || d.project_prompt);
  EXPECT_FALSE(d.working_dir.empty());

  TolvoConfig e = TolvoConfig::from_env();
  EXPECT_EQ(e.llm.model, "claude-sonnet-4-6");
  EXPECT_EQ(e.llm.provider, "anthropic");
  EXPECT_FALSE(e.llm.api_key || e.llm.base_url);
}

TEST_F(ConfigEnv, FromEnvProviderFromMode) {
  const std::pair<const char*, const char*> cases[] = {
      {"openai", "openai"}, {"openai.chat", "openai"}, {"OpenAI", "anthropic"},
      {"open", "anthropic"}, {"", "anthropic"}, {"anthropic.messages", "anthropic"}};
  for (auto [mode, provider] : cases) {
    setenv("TOLVO_LLM_MODE", mode, 1);
    EXPECT_EQ(TolvoConfig::from_env().llm.provider, provider) << mode;
  }
}

TEST_F(ConfigEnv, FromEnvKeyOrderAndValues) {
  setenv("OPENAI_API_KEY", "sk-openai", 1);
  EXPECT_EQ(TolvoConfig::from_env().llm.api_key, "sk-openai");
  setenv("ANTHROPIC_API_KEY", "sk-ant", 1);
  EXPECT_EQ(TolvoConfig::from_env().llm.api_key, "sk-ant");
  setenv("TOLVO_LLM_API_KEY", "", 1);  // set but empty still wins
  EXPECT_EQ(TolvoConfig::from_env().llm.api_key, "");
  setenv("TOLVO_LLM_API_KEY", "\xff\xfe", 1);  // not valid UTF-8: counts as unset
  EXPECT_EQ(TolvoConfig::from_env().llm.api_key, "sk-ant");

  setenv("TOLVO_LLM_BASE_URL", "http://127.0.0.1:9", 1);
  setenv("TOLVO_LLM_MODEL", "m", 1);
  setenv("TOLVO_LLM_TEMPERATURE", "0.1", 1);
  TolvoConfig c = TolvoConfig::from_env();
  EXPECT_EQ(c.llm.base_url, "http://127.0.0.1:9");
  EXPECT_EQ(c.llm.model, "m");
  EXPECT_FALSE(c.llm.temperature) << "the temperature is not read by from_env";
  EXPECT_EQ(c.llm.effective_temperature(), 0.1) << "but applies when the effective value is read";
}

TEST_F(ConfigEnv, EffectiveTemperature) {
  LlmSettings s;
  EXPECT_EQ(s.effective_temperature(), 0.7);
  s.temperature = 0.9;
  EXPECT_EQ(s.effective_temperature(), 0.9);
  setenv("TOLVO_LLM_TEMPERATURE", "0.2", 1);
  EXPECT_EQ(s.effective_temperature(), 0.2);
  setenv("TOLVO_LLM_TEMPERATURE", " 0.2", 1);
  EXPECT_EQ(s.effective_temperature(), 0.9);
  setenv("TOLVO_LLM_TEMPERATURE", "abc", 1);
  s.temperature.reset();
  EXPECT_EQ(s.effective_temperature(), 0.7);
  setenv("TOLVO_LLM_TEMPERATURE", "NaN", 1);
  EXPECT_TRUE(std::isnan(s.effective_temperature()));
  setenv("TOLVO_LLM_TEMPERATURE", "-3", 1);
  EXPECT_EQ(s.effective_temperature(), -3.0);
}

TEST_F(ConfigEnv, EffectiveModelOverride) {
  LlmSettings s;
  s.model = "y";
  setenv("TOLVO_LLM_MODEL", "x", 1);
  EXPECT_EQ(s.effective_model(), "x");
  setenv("TOLVO_LLM_MODEL", "", 1);
  EXPECT_EQ(s.effective_model(), "");
  setenv("TOLVO_LLM_MODEL", "\xc3", 1);
  EXPECT_EQ(s.effective_model(), "y");
}

TEST(Config, CopiesAreIndependent) {
  TolvoConfig a = TolvoConfig::defaults();
  TolvoConfig b = a;
  b.llm.model = "changed";
  b.llm.api_key = "k";
  EXPECT_NE(a.llm.model, b.llm.model);
  EXPECT_FALSE(a.llm.api_key);
}
