// Loading a prompts directory, persona settings, persona switching and the system prompt.

#include "base/log.hpp"
#include "infra/prompt_manager.hpp"
#include "support/source_dir.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>

using namespace tolvo::infra;
namespace fs = std::filesystem;

namespace {

fs::path fixtures() { return tolvo::test::source_dir() / "tests/unit/infra/fixtures"; }

using tolvo::test::TempDir;

// Log records of one block, as "level message".
class LogCapture {
 public:
  // The sink captures `this`, so the object must stay at its address until the destructor runs.
  // Records are appended under the mutex because code on another thread may log while a test reads
  // them.
  LogCapture() {
    previous_ = tolvo::base::set_log_sink([this](const tolvo::base::LogRecord& r) {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::string(tolvo::base::log_level_name(r.level)) + " " + std::string(r.message));
    });
  }
  // Puts the earlier sink back before the members are destroyed. Two captures alive together must
  // therefore end in reverse order of creation, which block scope ensures here.
  ~LogCapture() { tolvo::base::set_log_sink(previous_); }
  // Returns a copy made under the lock, so a caller can walk it while new records arrive.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Matches a whole record, level prefix included, not a part of one. It takes the lock through
  // lines(), so it must not be called with mutex_ already held.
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

// The date is overwritten after build() so that the expected prompts can be written out in full
// and hold on whatever day the tests run.
PromptContext fixed_context() {
  auto ctx = PromptContext::builder().working_dir("/work/app").model("claude-sonnet-4-5-20250929").tools({"read", "bash"}).build();
  ctx.date = "2025-01-31";
  return ctx;
}

}  // namespace

// The current persona is only a name: with no directory loaded it is "coder" although
// get_current_persona() returns null, and "coder" can still be set. Another name that is not
// loaded throws.
TEST(PromptManager, EmbeddedDefaults) {
  PromptManager m;
  EXPECT_EQ(m.current_persona(), "coder");
  EXPECT_TRUE(m.prompts_dir().empty());
  EXPECT_EQ(m.system_prompt(), embedded_system_prompt());
  EXPECT_EQ(m.get_current_persona(), nullptr);
  EXPECT_TRUE(m.list_personas().empty());
  // Compares the whole text, which fixes the blank line before the context section, the order of
  // its entries and the ", " between tool names. With no project prompt set there is no section
  // for it.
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
  // The capture has to exist before from_dir(), since the records checked below are written during
  // the load.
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
  // Equality with default_with_prompt() shows that nothing but the prompt text was set for this
  // persona. The three checks after it spell out what those defaults are.
  EXPECT_EQ(coder, PersonaConfig::default_with_prompt("coder", "You write code.\n"));
  EXPECT_EQ(coder.description, "coder persona");
  EXPECT_EQ(coder.templates, std::vector<std::string>{"tool_usage"});
  EXPECT_FALSE(coder.reflection_enabled);

  const PersonaConfig& reviewer = m.personas().at("reviewer");
  EXPECT_EQ(reviewer.name, "Reviewer");  // top-level name without a [persona] table
  EXPECT_EQ(reviewer.description, "Reviews changes");
  // Loading keeps the list as written, with its repeat and its unknown name. Repeats and missing
  // templates are dealt with only when a system prompt is built.
  EXPECT_EQ(reviewer.templates, (std::vector<std::string>{"b", "a", "b", "missing"}));
  EXPECT_EQ(reviewer.disabled_tools, (std::vector<std::string>{"write", "edit"}));
  EXPECT_TRUE(reviewer.bash_readonly);
  EXPECT_EQ(reviewer.max_iterations, 20u);
  EXPECT_TRUE(reviewer.reflection_enabled);

  // The coder persona: its prompt and its one template.
  auto ctx = fixed_context();
  // An empty tool list drops the "Available tools" line, while a project prompt that is set but
  // empty still produces its heading. In fixed_context() it is left unset, and the heading is
  // absent.
  ctx.tools.clear();
  ctx.project_prompt = "";
  EXPECT_EQ(m.build_system_prompt(ctx),
            "You write code.\n\n\nUse tools well.\n\n## Current Context\n\n- Working directory: /work/app\n"
            "- Model: claude-sonnet-4-5-20250929\n- Date: 2025-01-31\n\n## Project Instructions\n\n\n");
  // The reviewer lists b, a, b: each template once, in the order first listed; a missing one is
  // skipped.
  PromptManager copy = m.clone();
  copy.set_persona("reviewer");
  // The 64 characters are 18 for the persona text with its blank line, 13 for each of the two
  // templates and 20 for the context heading. The cut falls just before the first context entry.
  EXPECT_EQ(copy.build_system_prompt(fixed_context()).substr(0, 64),
            "You review code.\n\nTemplate B.\n\nTemplate A.\n\n## Current Context\n\n");
  // The copy is independent of the original.
  EXPECT_EQ(m.current_persona(), "coder");
}

TEST(PromptManager, CurrentPersonaWithoutCoderIsTheFirstName) {
  // With no "coder" among the loaded personas, the current one is the first of the sorted names,
  // here "alpha" before "zed".
  PromptManager m = PromptManager::from_dir(fixtures() / "nocoder/prompts");
  EXPECT_EQ(m.current_persona(), "alpha");
  EXPECT_EQ(m.list_personas(), (std::vector<std::string>{"alpha", "zed"}));
  // "coder" is accepted even when not loaded; the base prompt is then used.
  m.set_persona("coder");
  EXPECT_EQ(m.get_current_persona(), nullptr);
  // Only the start is compared, because the context section follows the base prompt.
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
    // The path is kept as the prompts directory although it holds nothing to load, unlike a path
    // that does not exist, which leaves prompts_dir() empty.
    EXPECT_EQ(m.prompts_dir(), t.path() / "file");
    EXPECT_EQ(m.system_prompt(), embedded_system_prompt());
    EXPECT_TRUE(logs.has("info Loaded 0 personas and 0 templates from \"" + (t.path() / "file").string() + "\""));
  }
  {
    // An empty system.md gives an empty base prompt.
    TempDir t;
    // A file that is present but empty is taken at its word; the embedded prompt stands in only
    // when there is no usable file.
    t.write("prompts/system.md", "");
    EXPECT_EQ(PromptManager::from_dir(t.path() / "prompts").system_prompt(), "");
  }
  {
    // Standard locations: the first candidate that exists wins.
    TempDir t;
    t.write("second/personas/only.md", "x");
    LogCapture logs;
    // "first" does not exist and the last candidate does, so finding the persona "only" shows that
    // the search stopped at "second". Falling through to the last one would give no personas.
    PromptManager m = PromptManager::from_candidates({t.path() / "first", t.path() / "second", t.path()});
    EXPECT_EQ(m.list_personas(), std::vector<std::string>{"only"});
    // Finding no candidate is logged as info, whereas a directory asked for by name and not found
    // is logged as a warning.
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
  // Builds an expected result from what settings that change nothing give: the name "unknown", the
  // prompt passed in and the one default template. Each case then states only its difference.
  auto with = [](auto fn) {
    PersonaConfig p;
    p.name = "unknown";
    p.system_prompt = "P";
    p.templates = {"tool_usage"};
    fn(p);
    return p;
  };
  // An [options] table turns reflection on by merely being there, unless it says false. For
  // templates, an empty list clears the default, a value that is not a list leaves it in place,
  // and elements that are not strings are dropped. A top-level name is ignored when `persona`
  // exists but is not a table.
  const Case cases[] = {
      {"[options]\nmax_iterations = 20\n", with([](PersonaConfig& p) {
         p.max_iterations = 20;
         p.reflection_enabled = true;
       })},
      {"[options]\n", with([](PersonaConfig& p) { p.reflection_enabled = true; })},
      {"[options]\nbash_readonly = true\nreflection_enabled = false\n", with([](PersonaConfig& p) { p.bash_readonly = true; })},
      {"[persona]\nname = \"N\"\ndescription = \"D\"\n", with([](PersonaConfig& p) {
         p.name = "N";
         p.description = "D";
       })},
      {"persona = 1\nname = \"ignored\"\n", with([](PersonaConfig&) {})},
      {"[templates]\nenabled = []\n", with([](PersonaConfig& p) { p.templates.clear(); })},
      {"[templates]\nenabled = \"a\"\n", with([](PersonaConfig&) {})},
      {"[templates]\nenabled = [\"a\", 1]\n", with([](PersonaConfig& p) { p.templates = {"a"}; })},
      {"[tools]\ndisabled = [\"bash\", \"write\"]\n", with([](PersonaConfig& p) { p.disabled_tools = {"bash", "write"}; })},
      {"[tools]\n", with([](PersonaConfig&) {})},
  };
  for (const auto& c : cases) EXPECT_EQ(PersonaConfig::from_toml(c.toml, "x.toml", "P"), c.expected) << c.toml;
}

TEST(PersonaSettings, RestrictingSettingsOfTheWrongKindAreRefused) {
  // Passed over, each of these would leave the shell writable, a tool enabled or a run unlimited.
  struct Case {
    const char* toml;
    const char* error;
  };
  // A value of the wrong kind is an "invalid type", while -1 is an integer and so an "invalid
  // value" that quotes the number. For a list, the error names the kind of the offending element:
  // ["bash", 2] reports an integer, not an array.
  const Case cases[] = {
      {"[options]\nbash_readonly = \"true\"\n",
       "invalid type for `options.bash_readonly`: expected a boolean, found a string"},
      {"[options]\nbash_readonly = 1\n", "invalid type for `options.bash_readonly`: expected a boolean, found an integer"},
      {"[tools]\ndisabled = 5\n", "invalid type for `tools.disabled`: expected an array of strings, found an integer"},
      {"[tools]\ndisabled = \"bash\"\n",
       "invalid type for `tools.disabled`: expected an array of strings, found a string"},
      {"[tools]\ndisabled = [\"bash\", 2]\n",
       "invalid type for `tools.disabled`: expected an array of strings, found an integer"},
      {"tools = [\"bash\"]\n", "invalid type for `tools`: expected a table, found an array"},
      {"options = 3\n", "invalid type for `options`: expected a table, found an integer"},
      {"[options]\nmax_iterations = 2.5\n",
       "invalid type for `options.max_iterations`: expected a non-negative integer, found a float"},
      {"[options]\nmax_iterations = \"20\"\n",
       "invalid type for `options.max_iterations`: expected a non-negative integer, found a string"},
      {"[options]\nmax_iterations = -1\n",
       "invalid value for `options.max_iterations`: expected a non-negative integer, found -1"},
      {"[options]\nreflection_enabled = \"no\"\n",
       "invalid type for `options.reflection_enabled`: expected a boolean, found a string"},
  };
  for (const auto& c : cases) {
    try {
      PersonaConfig::from_toml(c.toml, "x.toml", "P");
      ADD_FAILURE() << "accepted " << c.toml;
    } catch (const PromptError& e) {
      // The kind separates settings that cannot be accepted from prompt files that cannot be read,
      // which carry Kind::Load.
      EXPECT_EQ(e.kind(), PromptError::Kind::Parse);
      EXPECT_EQ(std::string(e.what()), std::string("Failed to parse config: x.toml: ") + c.error) << c.toml;
    }
  }
}

TEST(PersonaSettings, DeepSettingsFailLikeInvalidOnes) {
  std::string deep;
  // Builds the dotted key a.a.a and so on, in which each part opens one more level of nesting. The
  // dot after the nth part is at column 2n, so the dot after part 128, which would start level
  // 129, is at column 256, as the error says.
  for (int i = 0; i < 50000; ++i) deep += i ? ".a" : "a";
  try {
    PersonaConfig::from_toml(deep + " = 1\n", "x.toml", "P");
    ADD_FAILURE();
  } catch (const PromptError& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to parse config: x.toml: nesting deeper than 128 levels at line 1, column 256");
  }
}

TEST(PersonaSettings, TheFolderBesideThePromptsFolderWhateverTheSpelling) {
  TempDir t;
  t.write("work/prompts/personas/coder.md", "C");
  // Only this file sets bash_readonly to true, so a true value after loading proves that the
  // settings came from here and not from one of the stray files.
  t.write("work/configs/personas/coder.toml", "[options]\nbash_readonly = true\n");
  // Stray files a wrong parent would pick up instead.
  t.write("work/coder.toml", "[options]\nbash_readonly = false\n");
  t.write("work/prompts/configs/personas/coder.toml", "[options]\nbash_readonly = false\n");
  t.write("configs/personas/coder.toml", "[options]\nbash_readonly = false\n");
  struct Case {
    const char* cwd;  // below the temporary folder
    std::string dir;
  };
  const std::vector<Case> cases = {
      {"work", "prompts"},
      {"work", "prompts/"},
      {"work", "./prompts"},
      {"work", "prompts/../prompts"},
      {"work/prompts", "."},
      {"work/prompts/personas", ".."},
      {"", "work/prompts"},
      {"", (t.path() / "work/prompts").string()},
  };
  // The working directory belongs to the whole process, so it is saved here and put back after the
  // loop. Load errors are caught inside the loop so that they cannot skip that step.
  const fs::path before = fs::current_path();
  for (const Case& c : cases) {
    // Must come before from_dir(), because the relative spellings are resolved against the current
    // directory. A purely textual parent of "." or ".." would not lead to the right folder.
    fs::current_path(t.path() / c.cwd);
    std::optional<PromptManager> m;
    try {
      m = PromptManager::from_dir(c.dir);
    } catch (const PromptError& e) {
      ADD_FAILURE() << c.dir << ": " << e.what();
    }
    if (m) {
      EXPECT_TRUE(m->personas().at("coder").bash_readonly) << c.cwd << " " << c.dir;
    }
  }
  // Leaves the temporary folder before `t` goes out of scope, so that the process does not stay in
  // a directory that is being removed.
  fs::current_path(before);
}

TEST(PromptFiles, OnlyRegularFilesInsideThePromptsFolderAreRead) {
  // What a prompts folder holds in place of one regular file, and what loading it gives: the
  // embedded prompt for a bad "system.md", an error naming the file for the rest. Nothing hangs
  // on a FIFO, and no file from outside the folder becomes a prompt.
  enum class Where { System, Persona, Template, Settings };
  // LinkToFifo stays inside the prompts folder, so it is refused for the kind of file it reaches.
  // The stdin and "out" links are refused for where they lead, whatever is at the other end.
  enum class Shape { Fifo, LinkToFifo, LinkToStdin, LinkOut, AbsoluteLinkOut, LinkInside };
  struct Case {
    Where where;
    Shape shape;
    const char* error;  // the cause in the load error; none: loads (System: falls back)
  };
  const Case cases[] = {
      {Where::System, Shape::Fifo, "not a regular file"},
      {Where::System, Shape::LinkToStdin, "link leads out of its folder"},
      {Where::System, Shape::LinkOut, "link leads out of its folder"},
      {Where::System, Shape::AbsoluteLinkOut, "link leads out of its folder"},
      {Where::System, Shape::LinkInside, nullptr},
      {Where::Persona, Shape::Fifo, "not a regular file"},
      {Where::Persona, Shape::LinkToFifo, "not a regular file"},
      {Where::Persona, Shape::LinkToStdin, "link leads out of its folder"},
      {Where::Persona, Shape::LinkOut, "link leads out of its folder"},
      {Where::Persona, Shape::LinkInside, nullptr},
      {Where::Template, Shape::Fifo, "not a regular file"},
      {Where::Template, Shape::AbsoluteLinkOut, "link leads out of its folder"},
      {Where::Template, Shape::LinkInside, nullptr},
      {Where::Settings, Shape::Fifo, "not a regular file"},
      {Where::Settings, Shape::LinkToStdin, "link leads out of its folder"},
      {Where::Settings, Shape::LinkOut, "link leads out of its folder"},
  };
  for (const Case& c : cases) {
    TempDir t;
    const fs::path dir = t.path() / "repo/prompts";
    // Lies beside the repo folder, outside everything a load may read. Its text is what the
    // PRIVATE checks below search for in the loaded prompts.
    t.write("secret", "PRIVATE KEY");
    t.write("repo/prompts/templates/plain.md", "Plain.");
    t.write("repo/configs/personas/plain.toml", "[options]\nbash_readonly = true\n");
    // The Settings cases replace p.toml, the settings file that goes with this persona.
    t.write("repo/prompts/personas/p.md", "Persona.");
    fs::path file;
    switch (c.where) {
      case Where::System: file = dir / "system.md"; break;
      case Where::Persona: file = dir / "personas/x.md"; break;
      case Where::Template: file = dir / "templates/x.md"; break;
      case Where::Settings: file = t.path() / "repo/configs/personas/p.toml"; break;
    }
    switch (c.shape) {
      case Shape::Fifo: ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); break;
      case Shape::LinkToFifo:
        ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
        // A relative link is resolved from the folder that holds it, so the target is computed
        // from the link's parent. For personas/x.md it becomes "../fifo".
        fs::create_symlink(fs::relative(dir / "fifo", file.parent_path()), file);
        break;
      case Shape::LinkToStdin: fs::create_symlink("/dev/stdin", file); break;
      // For system.md this gives "../../secret": one step up to repo, another to the temporary
      // folder.
      case Shape::LinkOut: fs::create_symlink(fs::relative(t.path() / "secret", file.parent_path()), file); break;
      case Shape::AbsoluteLinkOut: fs::create_symlink(t.path() / "secret", file); break;
      case Shape::LinkInside:
        fs::create_symlink(fs::relative(dir / "templates/plain.md", file.parent_path()), file);
        break;
    }
    const std::string label = file.string();
    LogCapture logs;
    try {
      PromptManager m = PromptManager::from_dir(dir);
      // A bad system.md does not stop the load: it is replaced and a warning gives the cause. For
      // the other places a bad file must throw, so arriving here with an expected error is a
      // failure.
      if (c.where == Where::System) {
        if (c.error) {
          EXPECT_EQ(m.system_prompt(), embedded_system_prompt()) << label;
          EXPECT_TRUE(logs.has(std::string("warn Failed to load system.md: ") + c.error + ", using fallback")) << label;
        } else {
          EXPECT_EQ(m.system_prompt(), "Plain.") << label;
        }
      } else {
        EXPECT_EQ(c.error, nullptr) << label << " loaded";
      }
      for (const auto& [name, persona] : m.personas()) EXPECT_EQ(persona.system_prompt.find("PRIVATE"), std::string::npos);
      for (const auto& [name, text] : m.templates()) EXPECT_EQ(text.find("PRIVATE"), std::string::npos);
    } catch (const PromptError& e) {
      // Has to be fatal: the next line builds a string from c.error, which must not be null.
      ASSERT_NE(c.error, nullptr) << label << ": " << e.what();
      EXPECT_EQ(std::string(e.what()), "Failed to load prompt: " + file.string() + ": " + c.error) << label;
    }
  }
}

TEST(PromptFiles, WhatOneLoadKeepsIsBounded) {
  // Nine templates of 4 MiB each (sparse files here, as a checkout of one repeated blob would
  // be real ones): the load stops at the bound instead of holding them all, and every run's copy.
  TempDir t;
  // Nine files of 4 MiB make 36 MiB, over the total of 33554432 bytes, which is 32 MiB. The seven
  // kept at the end make 28 MiB, and their loading also shows that one file of exactly
  // kMaxPromptFileBytes is accepted.
  for (int i = 0; i < 9; ++i) {
    const fs::path file = t.write("prompts/templates/t" + std::to_string(i) + ".md", "");
    fs::resize_file(file, kMaxPromptFileBytes);
  }
  try {
    PromptManager::from_dir(t.path() / "prompts");
    ADD_FAILURE();
  } catch (const PromptError& e) {
    EXPECT_EQ(e.kind(), PromptError::Kind::Load);
    // Only the tail of the message is compared, so the test does not depend on which file takes
    // the total over the bound.
    EXPECT_NE(std::string(e.what()).find(": prompt files larger than 33554432 bytes in all"), std::string::npos) << e.what();
  }
  // Seven fit.
  fs::remove(t.path() / "prompts/templates/t7.md");
  fs::remove(t.path() / "prompts/templates/t8.md");
  EXPECT_EQ(PromptManager::from_dir(t.path() / "prompts").templates().size(), 7u);
}

TEST(SystemPrompt, EachTemplateOnceAndWithinTheBound) {
  TempDir t;
  // Two templates of 3 MiB fit under the prompt's bound of 8388608 bytes, which is 8 MiB; a third
  // would bring it to 9 MiB.
  const std::string big(3 * 1024 * 1024, 'x');
  t.write("prompts/templates/one.md", "One." + big);
  t.write("prompts/templates/two.md", "Two." + big);
  t.write("prompts/templates/three.md", "Three." + big);
  t.write("prompts/personas/coder.md", "Coder.");
  std::string enabled = "[templates]\nenabled = [";
  // Were repeats not dropped, these 300 entries alone would add 900 MiB to the prompt.
  for (int i = 0; i < 300; ++i) enabled += "\"one\", ";
  enabled += "\"two\", \"three\", \"two\"]\n";
  t.write("configs/personas/coder.toml", enabled);
  PromptManager m = PromptManager::from_dir(t.path() / "prompts");
  // Created after the load, so it records only what building the prompt logs.
  LogCapture logs;
  const std::string prompt = m.build_system_prompt(fixed_context());
  // One and two fit once each; three would pass the bound and is left out with a warning.
  EXPECT_LE(prompt.size(), kMaxPromptFilesBytes + 1024);
  EXPECT_EQ(prompt.substr(0, 13), "Coder.\n\nOne.x");
  // The last byte of the first template, a blank line and the start of the second: the first is
  // there to its end, and the order listed is kept.
  EXPECT_NE(prompt.find("x\n\nTwo.x"), std::string::npos);
  EXPECT_EQ(prompt.find("Three."), std::string::npos);
  EXPECT_EQ(prompt.find("One.", 1), prompt.find("One."));
  EXPECT_TRUE(logs.has("warn Template three left out: the system prompt would exceed 8388608 bytes"));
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
      // rfind() with position 0 tests for a prefix. The parser's own wording after it is left
      // open.
      EXPECT_EQ(std::string(e.what()).rfind("Failed to parse config: " + (t.path() / "configs/personas/bad.toml").string() + ": ", 0), 0u)
          << e.what();
    }
  }
  {
    // A folder named like a persona file cannot be read.
    TempDir t;
    // The name ends in .md, so the loader takes the folder for a persona and fails on reading it
    // rather than passing over it.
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
    // In UTF-8 the byte E9 opens a three-byte sequence, and here the file ends right after it.
    t.write("prompts/personas/latin.md", "caf\xE9");
    EXPECT_THROW(PromptManager::from_dir(t.path() / "prompts"), PromptError);
  }
  // Root can read a folder whatever its permission bits, so the load would not fail and the case
  // is left out.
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
    // Gives the owner access again so that the temporary folder can be listed and removed. It
    // stands after the catch block so that it runs whether or not the load threw a PromptError.
    fs::permissions(t.path() / "prompts/templates", fs::perms::owner_all);
  }
}
