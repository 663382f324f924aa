// Loading a prompts directory, persona settings, persona switching and the system prompt.

#include "base/log.hpp"
#include "infra/prompt_manager.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>

using namespace tolvo::infra;
namespace fs = std::filesystem;

namespace {

fs::path fixtures() {
  const char* root = std::getenv("TOLVO_SOURCE_DIR");
  return fs::path(root ? root : ".") / "tests/unit/infra/fixtures";
}

using tolvo::testing::TempDir;

// Log records of one block, as "level message".
class LogCapture {
 public:
  LogCapture() {
    previous_ = tolvo::base::set_log_sink([this](const tolvo::base::LogRecord& r) {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::string(tolvo::base::log_level_name(r.level)) + " " + std::string(r.message));
    });
  }
  ~LogCapture() { tolvo::base::set_log_sink(previous_); }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool has(const std::string& line) const {
    for (const auto& l : lines()) {
      if (l == line) return true;
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  tolvo::base::LogSink previous_;
};

PromptContext fixed_context() {
  auto ctx = PromptContext::builder().working_dir("/work/app").model("claude-sonnet-4-5-20250929").tools({"read", "bash"}).build();
  ctx.date = "2025-01-31";
  return ctx;
}

}  // namespace

TEST(PromptManager, EmbeddedDefaults) {
  PromptManager m;
  EXPECT_EQ(m.current_persona(), "coder");
  EXPECT_TRUE(m.prompts_dir().empty());
  EXPECT_EQ(m.system_prompt(), embedded_system_prompt());
  EXPECT_EQ(m.get_current_persona(), nullptr);
  EXPECT_TRUE(m.list_personas().empty());
  EXPECT_EQ(m.build_system_prompt(fixed_context()),
            std::string(embedded_system_prompt()) +
                "\n\n## Current Context\n\n- Working directory: /work/app\n- Model: claude-sonnet-4-5-20250929\n"
                "- Date: 2025-01-31\n- Available tools: read, bash\n");
  EXPECT_NO_THROW(m.set_persona("coder"));
  try {
    m.set_persona("pirate");
    ADD_FAILURE();
  } catch (const PromptError& e) {
    EXPECT_EQ(std::string(e.what()), "Persona not found: pirate");
  }
}

TEST(PromptManager, LoadsTheFixtureLayout) {
  LogCapture logs;
  const fs::path dir = fixtures() / "layout/prompts";
  PromptManager m = PromptManager::from_dir(dir);
  EXPECT_EQ(m.list_personas(), (std::vector<std::string>{"coder", "reviewer"}));
  EXPECT_EQ(m.current_persona(), "coder");
  EXPECT_EQ(m.templates().size(), 3u);
  EXPECT_EQ(m.system_prompt(), "Base prompt from file.\n");
  EXPECT_EQ(m.prompts_dir(), dir);
  EXPECT_TRUE(logs.has("info Loaded 2 personas and 3 templates from \"" + dir.string() + "\""));
  EXPECT_TRUE(logs.has("debug Loaded persona: reviewer"));
  EXPECT_TRUE(logs.has("info Loaded system prompt from \"" + (dir / "system.md").string() + "\""));

  const PersonaConfig& coder = m.personas().at("coder");
  EXPECT_EQ(coder, PersonaConfig::default_with_prompt("coder", "You write code.\n"));
  EXPECT_EQ(coder.description, "coder persona");
  EXPECT_EQ(coder.templates, std::vector<std::string>{"tool_usage"});
  EXPECT_FALSE(coder.reflection_enabled);

  const PersonaConfig& reviewer = m.personas().at("reviewer");
  EXPECT_EQ(reviewer.name, "Reviewer");  // top-level name without a [persona] table
  EXPECT_EQ(reviewer.description, "Reviews changes");
  EXPECT_EQ(reviewer.templates, (std::vector<std::string>{"b", "a", "b", "missing"}));
  EXPECT_EQ(reviewer.disabled_tools, (std::vector<std::string>{"write", "edit"}));
  EXPECT_TRUE(reviewer.bash_readonly);
  EXPECT_EQ(reviewer.max_iterations, 20u);
  EXPECT_TRUE(reviewer.reflection_enabled);

  // The coder persona: its prompt and its one template.
  auto ctx = fixed_context();
  ctx.tools.clear();
  ctx.project_prompt = "";
  EXPECT_EQ(m.build_system_prompt(ctx),
            "You write code.\n\n\nUse tools well.\n\n## Current Context\n\n- Working directory: /work/app\n"
            "- Model: claude-sonnet-4-5-20250929\n- Date: 2025-01-31\n\n## Project Instructions\n\n\n");
  // The reviewer: b, a, b again; a missing template is skipped.
  PromptManager copy = m.clone();
  copy.set_persona("reviewer");
  EXPECT_EQ(copy.build_system_prompt(fixed_context()).substr(0, 57),
            "You review code.\n\nTemplate B.\n\nTemplate A.\n\nTemplate B.\n\n");
  // The copy is independent of the original.
  EXPECT_EQ(m.current_persona(), "coder");
}

TEST(PromptManager, CurrentPersonaWithoutCoderIsTheFirstName) {
  PromptManager m = PromptManager::from_dir(fixtures() / "nocoder/prompts");
  EXPECT_EQ(m.current_persona(), "alpha");
  EXPECT_EQ(m.list_personas(), (std::vector<std::string>{"alpha", "zed"}));
  // "coder" is accepted even when not loaded; the base prompt is then used.
  m.set_persona("coder");
  EXPECT_EQ(m.get_current_persona(), nullptr);
  EXPECT_EQ(m.build_system_prompt(fixed_context()).substr(0, embedded_system_prompt().size()), embedded_system_prompt());
}

TEST(PromptManager, MissingAndUnusualDirectories) {
  {
    LogCapture logs;
    PromptManager m = PromptManager::from_dir("/nonexistent");
    EXPECT_TRUE(m.prompts_dir().empty());
    EXPECT_TRUE(logs.has("warn Prompts directory not found: \"/nonexistent\", using embedded defaults"));
  }
  {
    // A regular file counts as an existing, empty prompts directory.
    TempDir t;
    t.write("file", "x");
    LogCapture logs;
    PromptManager m = PromptManager::from_dir(t.path() / "file");
    EXPECT_EQ(m.prompts_dir(), t.path() / "file");
    EXPECT_EQ(m.system_prompt(), embedded_system_prompt());
    EXPECT_TRUE(logs.has("info Loaded 0 personas and 0 templates from \"" + (t.path() / "file").string() + "\""));
  }
  {
    // An empty system.md gives an empty base prompt.
    TempDir t;
    t.write("prompts/system.md", "");
    EXPECT_EQ(PromptManager::from_dir(t.path() / "prompts").system_prompt(), "");
  }
  {
    // Standard locations: the first candidate that exists wins.
    TempDir t;
    t.write("second/personas/only.md", "x");
    LogCapture logs;
    PromptManager m = PromptManager::from_candidates({t.path() / "first", t.path() / "second", t.path()});
    EXPECT_EQ(m.list_personas(), std::vector<std::string>{"only"});
    PromptManager none = PromptManager::from_candidates({t.path() / "a", t.path() / "b"});
    EXPECT_TRUE(none.prompts_dir().empty());
    EXPECT_TRUE(logs.has("info No prompts directory found, using embedded defaults"));
  }
}

TEST(PersonaSettings, KeysAndDefaults) {
  struct Case {
    const char* toml;
    PersonaConfig expected;
  };
  auto with = [](auto fn) {
    PersonaConfig p;
    p.name = "unknown";
    p.system_prompt = "P";
    p.templates = {"tool_usage"};
    fn(p);
    return p;
  };
  const Case cases[] = {
      {"[options]\nmax_iterations = 20\n", with([](PersonaConfig& p) {
         p.max_iterations = 20;
         p.reflection_enabled = true;
       })},
      {"[options]\n", with([](PersonaConfig& p) { p.reflection_enabled = true; })},
      {"[options]\nbash_readonly = true\nreflection_enabled = false\n", with([](PersonaConfig& p) { p.bash_readonly = true; })},
      {"options = 3\n", with([](PersonaConfig& p) { p.reflection_enabled = true; })},
      {"[persona]\nname = \"N\"\ndescription = \"D\"\n", with([](PersonaConfig& p) {
         p.name = "N";
         p.description = "D";
       })},
      {"persona = 1\nname = \"ignored\"\n", with([](PersonaConfig&) {})},
      {"[templates]\nenabled = []\n", with([](PersonaConfig& p) { p.templates.clear(); })},
      {"[templates]\nenabled = \"a\"\n", with([](PersonaConfig&) {})},
      {"[tools]\ndisabled = [\"bash\", 2]\n", with([](PersonaConfig& p) { p.disabled_tools = {"bash"}; })},
      // A negative limit counts as absent, not as a huge one.
      {"[options]\nmax_iterations = -1\n", with([](PersonaConfig& p) { p.reflection_enabled = true; })},
      {"[options]\nmax_iterations = 2.5\n", with([](PersonaConfig& p) { p.reflection_enabled = true; })},
  };
  for (const auto& c : cases) EXPECT_EQ(PersonaConfig::from_toml(c.toml, "x.toml", "P"), c.expected) << c.toml;
}

TEST(PersonaSettings, LoadFailures) {
  {
    TempDir t;
    t.write("prompts/personas/bad.md", "x");
    t.write("configs/personas/bad.toml", "this is = = not toml");
    try {
      PromptManager::from_dir(t.path() / "prompts");
      ADD_FAILURE();
    } catch (const PromptError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Failed to parse config: " + (t.path() / "configs/personas/bad.toml").string() + ": ", 0), 0u)
          << e.what();
    }
  }
  {
    // A folder named like a persona file cannot be read.
    TempDir t;
    fs::create_directories(t.path() / "prompts/personas/dir.md");
    try {
      PromptManager::from_dir(t.path() / "prompts");
      ADD_FAILURE();
    } catch (const PromptError& e) {
      EXPECT_EQ(std::string(e.what()), "Failed to load prompt: " + (t.path() / "prompts/personas/dir.md").string() +
                                           ": Is a directory (os error " + std::to_string(EISDIR) + ")");
    }
  }
  {
    // A persona file that is not UTF-8.
    TempDir t;
    t.write("prompts/personas/latin.md", "caf\xE9");
    EXPECT_THROW(PromptManager::from_dir(t.path() / "prompts"), PromptError);
  }
  if (::geteuid() != 0) {
    // An unreadable templates folder.
    TempDir t;
    fs::create_directories(t.path() / "prompts/templates");
    fs::permissions(t.path() / "prompts/templates", fs::perms::none);
    try {
      PromptManager::from_dir(t.path() / "prompts");
      ADD_FAILURE();
    } catch (const PromptError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("Failed to load prompt: templates dir: ", 0), 0u) << e.what();
    }
    fs::permissions(t.path() / "prompts/templates", fs::perms::owner_all);
  }
}
