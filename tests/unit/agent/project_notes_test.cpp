// TOLVO.md: rendering, the merge that keeps user sections, and the file write.

#include "agent/project_analyzer.hpp"
#include "agent/project_notes.hpp"
#include "base/log.hpp"
#include "project_test_support.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace {

using namespace tolvo::agent;
using project_test::TempDir;
namespace fs = std::filesystem;

// The tests glue these two onto literals with + and take their lengths, so both are held as
// std::string. The length of kFooter gives the offset at which a merged block is expected.
const std::string kFooter(notes::kFooter);
const std::string kBlock(notes::kUserBlockStart);

// An empty name and an empty description still leave their lines: "# " and two blank gaps.
// Optional sections such as architecture, commands and notes leave no trace when empty, so no
// heading stands without a body.
TEST(NotesRendering, MinimalRecord) {
  ProjectAnalysis a;
  a.project_type = ProjectType::Java;
  EXPECT_EQ(ProjectAnalyzer::format_tolvo_md(a),
            "<!-- tolvo:section:header -->\n# \n\n\n\n<!-- tolvo:section:overview -->\n## Project Overview\n\n"
            "**Type:** Java\n\n" +
                kFooter);
}

// Fills the fields so that the order of the sections is pinned as well as their text. Architecture
// comes before structure and the technology stack, and the language details sit inside the
// overview section, before the next marker.
TEST(NotesRendering, EverySection) {
  ProjectAnalysis a;
  a.name = "shop";
  a.description = "Sells things.";
  a.project_type = ProjectType::Rust;
  a.tech_stack = {"Rust", "SQLite"};
  a.structure = "src/";
  a.architecture = " ";  // present: the test is on length
  a.conventions = "rustfmt";
  // The shell comment above a command is its description and not its name. "Build it" is printed
  // while "Odd" appears nowhere, and an empty description leaves a bare "# " line.
  a.commands = {{"Build", "cargo build", "Build it"}, {"Odd", "make", ""}};
  a.notes = {"Careful"};
  RustAnalysis r;
  r.package_name = "shop";
  r.package_version = "1.0.0";
  r.edition = "2021";
  r.is_workspace = true;
  r.workspace_members = {"a"};
  r.bins = {"shop"};
  // With two entries both are listed, "lib" included. A list holding nothing but "lib" writes no
  // Library Crates heading, as LanguageBlocks checks.
  r.libs = {"lib", "shop"};
  r.features = {"f"};
  r.dependencies = {"serde"};
  a.specialized = r;
  EXPECT_EQ(ProjectAnalyzer::format_tolvo_md(a),
            "<!-- tolvo:section:header -->\n# shop\n\nSells things.\n\n"
            "<!-- tolvo:section:overview -->\n## Project Overview\n\n**Type:** Rust\n\n"
            "### Rust Project Details\n\n**Package:** shop v1.0.0\n**Edition:** 2021\n"
            "\n**Workspace Project**\n\nMembers:\n- `a`\n"
            "\n**Binary Targets:**\n- `shop`\n"
            "\n**Library Crates:**\n- `lib`\n- `shop`\n"
            "\n**Features:**\n- `f`\n"
            "\n**Key Dependencies:**\n- `serde`\n\n"
            "<!-- tolvo:section:architecture -->\n## Architecture\n\n \n\n"
            "<!-- tolvo:section:structure -->\n### Directory Structure\n\n```\nsrc/\n```\n\n"
            "<!-- tolvo:section:tech-stack -->\n### Technology Stack\n\n- Rust\n- SQLite\n\n"
            "<!-- tolvo:section:conventions -->\n## Development Conventions\n\nrustfmt\n\n"
            "<!-- tolvo:section:commands -->\n## Common Commands\n\n```bash\n# Build it\ncargo build\n\n# \nmake\n\n```\n\n"
            "<!-- tolvo:section:notes -->\n## Important Notes\n\n- Careful\n\n" +
                kFooter);
}

// Sparse records show which lines depend on which fields. Each case is compared with the whole
// text of its block, so a stray heading or a blank line too many fails it.
TEST(NotesRendering, LanguageBlocks) {
  RustAnalysis lib_only;
  lib_only.libs = {"lib"};
  NodeAnalysis node_version_only;
  // A version without a name writes nothing: the package line hangs on the name, and the expected
  // block starts at the package manager.
  node_version_only.version = "1.0";
  node_version_only.package_manager = "yarn";
  node_version_only.is_typescript = true;
  node_version_only.framework = "React";
  node_version_only.is_monorepo = true;
  node_version_only.scripts = {"test"};
  node_version_only.main = "index.js";  // never written
  // Leaves the package manager untouched, and the block still names npm, so that line is written
  // for a bare record too.
  NodeAnalysis node_name_only;
  node_name_only.name = "web";
  PythonAnalysis python;
  python.name = "svc";
  python.build_system = "poetry";
  python.python_requires = ">=3.10";
  python.framework = "Flask";
  python.entry_points = {"svc"};
  python.dependencies = {"flask"};
  GoAnalysis go;
  go.module = "example.com/x";
  go.go_version = "1.22";
  go.is_workspace = true;
  go.workspace_modules = {"./a"};
  go.main_packages = {"cmd", "."};
  go.dependencies = {"example.com/y"};

  const std::vector<std::pair<SpecializedAnalysis, std::string>> cases = {
      {lib_only, "### Rust Project Details\n\n\n"},
      {node_version_only,
       "### Node.js Project Details\n\n**Package Manager:** yarn\n**TypeScript:** Yes\n**Framework:** React\n"
       "\n**Monorepo Project**\n\n**Available Scripts:**\n- `npm run test`\n\n"},
      {node_name_only, "### Node.js Project Details\n\n**Package:** web\n**Package Manager:** npm\n\n"},
      {python,
       "### Python Project Details\n\n**Package:** svc\n**Build System:** poetry\n**Python Version:** >=3.10\n"
       "**Framework:** Flask\n\n**Entry Points:**\n- `svc`\n\n**Key Dependencies:**\n- `flask`\n\n"},
      {go,
       "### Go Project Details\n\n**Module:** `example.com/x`\n**Go Version:** 1.22\n\n**Workspace Project**\n"
       "\nModules:\n- `./a`\n\n**Main Packages:**\n- `cmd`\n- `.`\n\n**Key Dependencies:**\n- `example.com/y`\n\n"},
  };
  // The record keeps its default type, so the type line reads Unknown for each language and marks
  // where the block begins.
  for (const auto& [details, block] : cases) {
    ProjectAnalysis a;
    a.specialized = details;
    std::string text = ProjectAnalyzer::format_tolvo_md(a);
    std::string head = "**Type:** Unknown\n\n";
    std::size_t at = text.find(head) + head.size();
    // Cuts out what lies between the type line and the footer. The start is the end of the type
    // line, and the length is the rest of the text less the footer, which closes the file.
    EXPECT_EQ(text.substr(at, text.size() - at - kFooter.size()), block);
  }
}

// A rendered file with a body line, the way the merge sees new text.
std::string rendered(const std::string& body) {
  // The text ends exactly with the footer, so size() minus the footer's size is where the footer
  // starts. The merge tests insert their expected block at that offset.
  return "<!-- tolvo:section:header -->\n# app\n\n" + body + "\n\n" + kFooter;
}

// The merge takes the generated text from the new file and nothing but user sections from the old
// one. Their bodies are gathered in file order under a single block start, each trimmed and
// followed by a blank line, and the block goes just before the footer.
TEST(NotesMerge, Table) {
  const std::string fresh = rendered("New.");
  struct Case {
    const char* what;
    std::string existing;
    std::string merged;
  };
  // In the case with two sections, the first body "\n  A\n\nA2\n\n" becomes "A\n\nA2" and the
  // second becomes "B", so the block reads "A\n\nA2\n\nB\n\n". The generated overview between them
  // ends the first section and is dropped. Where no user text is found, the result must equal the
  // new text byte for byte.
  const std::vector<Case> cases = {
      {"no user sections", rendered("Old."), fresh},
      {"no markers at all", "just some text\n", fresh},
      {"user section after the footer", rendered("Old.") + "<!-- tolvo:section:user:custom -->\nMy notes\n",
       rendered("New.").insert(fresh.size() - kFooter.size(), kBlock + "My notes\n\n")},
      {"two user sections, blank lines trimmed, inner blank kept",
       "<!-- tolvo:section:user:a -->\n\n  A\n\nA2\n\n<!-- tolvo:section:overview -->\nx\n<!-- tolvo:section:user:b -->\nB\n",
       std::string(fresh).insert(fresh.size() - kFooter.size(), kBlock + "A\n\nA2\n\nB\n\n")},
      {"user and users are not user sections; user: is",
       "<!-- tolvo:section:user -->\nno\n<!-- tolvo:section:users -->\nno\n<!-- tolvo:section:user: -->\nyes\n",
       std::string(fresh).insert(fresh.size() - kFooter.size(), kBlock + "yes\n\n")},
      {"indented marker", "   <!-- tolvo:section:user:x -->   \nkept\n",
       std::string(fresh).insert(fresh.size() - kFooter.size(), kBlock + "kept\n\n")},
      {"marker without its end drops what follows",
       "<!-- tolvo:section:user:x -->\nkept\n<!-- tolvo:section:user:y\ndropped\n<!-- tolvo:section:notes -->\nz\n",
       std::string(fresh).insert(fresh.size() - kFooter.size(), kBlock + "kept\n\n")},
      {"legacy marker outside sections", "preamble\n<!-- tolvo:user-section -->\nKeep me\n",
       std::string(fresh).insert(fresh.size() - kFooter.size(), kBlock + "Keep me\n\n")},
      {"legacy marker inside a generated section", "<!-- tolvo:section:notes -->\n<!-- tolvo:user-section -->\nGone\n",
       fresh},
      {"CRLF lines", "<!-- tolvo:section:user:x -->\r\nline one\r\nline two\r\n",
       std::string(fresh).insert(fresh.size() - kFooter.size(), kBlock + "line one\nline two\n\n")},
  };
  for (const Case& c : cases) EXPECT_EQ(ProjectAnalyzer::merge_with_existing(fresh, c.existing), c.merged) << c.what;
}

// Without a footer there is no place to insert, so the block goes at the end. A newline is added
// first only when the text lacks one, which is why both inputs give the same result.
TEST(NotesMerge, NewTextWithoutFooterGetsTheUserBlockAppended) {
  const std::string existing = "<!-- tolvo:section:user:x -->\nMine\n";
  EXPECT_EQ(ProjectAnalyzer::merge_with_existing("# plain", existing), "# plain\n" + kBlock + "Mine\n\n");
  EXPECT_EQ(ProjectAnalyzer::merge_with_existing("# plain\n", existing), "# plain\n" + kBlock + "Mine\n\n");
}

// The body holds words like those of the footer. Matching them there would split the body in two,
// so the block must still land before the real footer at the end.
TEST(NotesMerge, FooterWordsInsideAFieldDoNotMoveTheBlock) {
  const std::string fresh = rendered("quoting ---\n*This file was generated by hand*");
  const std::string merged = ProjectAnalyzer::merge_with_existing(fresh, "<!-- tolvo:section:user:x -->\nMine\n");
  EXPECT_EQ(merged, std::string(fresh).insert(fresh.size() - kFooter.size(), kBlock + "Mine\n\n"));
}

// Feeds the merge its own output. A rule that adds even one blank line or one heading per run
// would make the file grow each time it is regenerated.
TEST(NotesMerge, RegenerationIsStable) {
  const std::string first = rendered("Old.") + "<!-- tolvo:section:user:custom -->\nMy notes\n";
  const std::string fresh = rendered("New.");
  // In this output the footer follows the carried notes with no section marker between them, so
  // the next merge reads it as part of the user block. It has to be taken out again there, or each
  // run would add one more footer.
  std::string once = ProjectAnalyzer::merge_with_existing(fresh, first);
  std::string twice = ProjectAnalyzer::merge_with_existing(fresh, once);
  std::string thrice = ProjectAnalyzer::merge_with_existing(fresh, twice);
  EXPECT_EQ(twice, once);
  EXPECT_EQ(thrice, once);

  // A file that an earlier, nesting merge wrote heals: one heading, the notes, one footer.
  std::string nested = rendered("Old.");
  // Builds a block that holds a second heading, a second notice line and a footer of its own, all
  // placed ahead of the real footer. Of these only "My notes" may survive.
  nested.insert(nested.size() - kFooter.size(),
                kBlock + "## Custom Notes\n\n*The content below is preserved during regeneration.*\n\nMy notes\n\n" +
                    kFooter + "\n\n");
  EXPECT_EQ(ProjectAnalyzer::merge_with_existing(fresh, nested), once);

  // Text the user wrote below the old footer, inside the carried block, is kept.
  std::string appended = once + "More notes\n";
  // The old footer is cut from between the two pieces of user text, which are then joined by one
  // blank line: "My notes\n\nMore notes".
  EXPECT_EQ(ProjectAnalyzer::merge_with_existing(fresh, appended),
            std::string(fresh).insert(fresh.size() - kFooter.size(), kBlock + "My notes\n\nMore notes\n\n"));
}

// No time limit is asserted. A merge whose cost grew with the square of the input would show as a
// test that hardly finishes.
TEST(NotesMerge, LargeFileMergesInOnePass) {
  std::string existing;
  existing.reserve(1 << 20);
  existing += "<!-- tolvo:section:user:big -->\n";
  while (existing.size() < (1u << 20)) existing += "a line of user notes that goes on for a while\n";
  const std::string fresh = rendered("New.");
  std::string merged = ProjectAnalyzer::merge_with_existing(fresh, existing);
  // The marker line is 32 bytes with its newline and is not carried over. One more byte goes with
  // the trimmed last newline, and the 2 are the newlines that close the block.
  EXPECT_EQ(merged.size(), fresh.size() + kBlock.size() + (existing.size() - 32 - 1) + 2);
  // Many short marker lines without an end: each is a line pass, nothing quadratic.
  std::string markers;
  // None of these markers has its closing mark, so no user section ever opens and the result is
  // the new text unchanged.
  for (int i = 0; i < 50000; ++i) markers += "<!-- tolvo:section:user:x\n";
  EXPECT_EQ(ProjectAnalyzer::merge_with_existing(fresh, markers), fresh);
}

// Collects the analyzer's log records for one test.
class LogCapture {
 public:
  // The sink is shared by the whole program and holds a pointer to this object, so a capture has
  // to stay in place for its lifetime, and two at once would replace each other's sink.
  LogCapture() {
    tolvo::base::set_log_sink([this](const tolvo::base::LogRecord& r) {
      // Records can arrive from a thread of the runtime while the test thread reads, so both sides
      // take the lock.
      std::lock_guard lock(mutex_);
      if (r.target == "tolvo_agent::project_analyzer") messages_.emplace_back(r.message);
    });
  }
  // The destructor body runs before the members are destroyed, so the sink lets go of this object
  // while the mutex and the list still exist.
  ~LogCapture() { tolvo::base::set_log_sink({}); }
  // Returns a copy made under the lock, so the caller can compare it without holding anything.
  std::vector<std::string> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> messages_;
};

// googletest builds a new fixture for each test, so no test sees a file that another one wrote.
class NotesFile : public ::testing::Test {
 protected:
  tolvo::base::Runtime rt{1, 1};
  TempDir dir;

  // Passing the same record to format_tolvo_md gives the exact bytes a run should write, so the
  // file tests need no second copy of the layout.
  ProjectAnalysis analysis(const std::string& description) {
    ProjectAnalysis a;
    a.name = "app";
    a.description = description;
    return a;
  }
  // Blocks until the coroutine has ended, and an exception from it comes out here. The lambda owns
  // the analyzer and its own copy of the record, so neither can go away while the coroutine is
  // suspended.
  void generate(const fs::path& wd, ProjectAnalysis a) {
    auto analyzer = std::make_shared<ProjectAnalyzer>(wd, "m", nullptr, nullptr);
    project_test::run(rt, [analyzer, a]() -> asio::awaitable<void> { co_await analyzer->generate_tolvo_md(a); });
  }
  // Gives the message of the expected failure, or an empty string when nothing was thrown, which
  // then fails the caller's comparison. An exception of another type passes through and fails the
  // test by itself.
  std::string error_of(const fs::path& wd, ProjectAnalysis a) {
    try {
      generate(wd, std::move(a));
    } catch (const ProjectError& e) {
      EXPECT_EQ(e.kind(), ProjectError::Kind::WriteFailed);
      EXPECT_TRUE(e.cause());
      return e.what();
    }
    return "";
  }
  // Lists the top level of the folder, so a temporary file left by a write shows up next to
  // TOLVO.md. Directory order is unspecified, hence the sort.
  std::vector<std::string> leftovers() {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

// With no old file the output is the rendered text alone, and the log holds one record, without
// the one about an incremental update.
TEST_F(NotesFile, FirstRunWritesTheRenderedText) {
  LogCapture logs;
  generate(dir.path(), analysis("First."));
  EXPECT_EQ(dir.read("TOLVO.md"), ProjectAnalyzer::format_tolvo_md(analysis("First.")));
  EXPECT_EQ(logs.messages(), std::vector<std::string>{"Generated TOLVO.md at " + (dir.path() / "TOLVO.md").string()});
  EXPECT_EQ(leftovers(), std::vector<std::string>{"TOLVO.md"});
}

// Two runs on the same record must give the same bytes, and the mode set beforehand must outlast
// both.
TEST_F(NotesFile, RegenerationKeepsUserNotesAndIsStable) {
  LogCapture logs;
  dir.write("TOLVO.md", ProjectAnalyzer::format_tolvo_md(analysis("Old.")) +
                            "<!-- tolvo:section:user:custom -->\nMy notes\n");
  ::chmod((dir.path() / "TOLVO.md").c_str(), 0640);
  generate(dir.path(), analysis("New."));
  std::string once = dir.read("TOLVO.md");
  generate(dir.path(), analysis("New."));
  EXPECT_EQ(dir.read("TOLVO.md"), once);
  std::string fresh = ProjectAnalyzer::format_tolvo_md(analysis("New."));
  EXPECT_EQ(once, fresh.insert(fresh.size() - kFooter.size(), kBlock + "My notes\n\n"));
  EXPECT_EQ(logs.messages().front(), "TOLVO.md exists, performing incremental update");
  struct stat st;
  ASSERT_EQ(::stat((dir.path() / "TOLVO.md").c_str(), &st), 0);
  // The mask drops the file type bits that stat puts into st_mode and leaves the permission bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(leftovers(), std::vector<std::string>{"TOLVO.md"});
}

// A file newly created by root would belong to root, so the old owner and group must be carried
// over explicitly. chown takes plain numbers, so no account with these ids has to exist.
TEST_F(NotesFile, ReplacedFileKeepsItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can hand a file to another owner";
  dir.write("TOLVO.md", "old\n");
  ASSERT_EQ(::chown((dir.path() / "TOLVO.md").c_str(), 4321, 4322), 0);
  generate(dir.path(), analysis("New."));
  struct stat st;
  ASSERT_EQ(::stat((dir.path() / "TOLVO.md").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 4322u);
}

// An old file that can't be read may hold user notes. Treating it as empty would wipe them, so the
// run must fail and leave the bytes as they were.
TEST_F(NotesFile, UnreadableOldFileIsLeftAlone) {
  struct Case {
    const char* what;
    std::string bytes;
    bool no_permission;
  };
  // The bytes ff and fe never occur in UTF-8, and the second case is one byte over the limit, the
  // smallest size that must be refused.
  const std::vector<Case> cases = {
      {"not UTF-8", "<!-- tolvo:section:user:x -->\nnotes \xff\xfe\n", false},
      {"too large", std::string(notes::kNotesMaxBytes + 1, 'x'), false},
      {"no read permission", "<!-- tolvo:section:user:x -->\nsecret notes\n", true},
  };
  for (const Case& c : cases) {
    if (c.no_permission && ::geteuid() == 0) continue;  // root reads anything
    dir.write("TOLVO.md", c.bytes);
    // Mode 0200 leaves the owner write access, so it is the read that fails and a plain overwrite
    // would still be possible.
    if (c.no_permission) ::chmod((dir.path() / "TOLVO.md").c_str(), 0200);
    EXPECT_EQ(error_of(dir.path(), analysis("New.")), "Failed to write TOLVO.md") << c.what;
    ::chmod((dir.path() / "TOLVO.md").c_str(), 0644);
    // The mode was reset just above so that this read can open the file again.
    EXPECT_EQ(dir.read("TOLVO.md"), c.bytes) << c.what;
    EXPECT_EQ(leftovers(), std::vector<std::string>{"TOLVO.md"}) << c.what;
  }
}

TEST_F(NotesFile, DirectoryFifoAndMissingFolderFail) {
  fs::create_directory(dir.path() / "TOLVO.md");
  EXPECT_EQ(error_of(dir.path(), analysis("x")), "Failed to write TOLVO.md");
  EXPECT_TRUE(fs::is_directory(dir.path() / "TOLVO.md"));

  TempDir other;
  // A blocking open of a FIFO for reading waits until a writer turns up, and none comes here. The
  // run must report an error where it could otherwise hang.
  ASSERT_EQ(::mkfifo((other.path() / "TOLVO.md").c_str(), 0644), 0);
  EXPECT_EQ(error_of(other.path(), analysis("x")), "Failed to write TOLVO.md");

  EXPECT_EQ(error_of(dir.path() / "missing", analysis("x")), "Failed to write TOLVO.md");
}

// Creating or replacing an entry needs write permission on the folder, which 0500 withholds. The
// mode is set back before the end because deleting the file needs that permission as well.
TEST_F(NotesFile, ReadOnlyFolderFailsAndKeepsTheOldFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  dir.write("TOLVO.md", "old");
  ::chmod(dir.path().c_str(), 0500);
  EXPECT_EQ(error_of(dir.path(), analysis("x")), "Failed to write TOLVO.md");
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(dir.read("TOLVO.md"), "old");
}

// Covers a link to a file outside the folder, one to a file inside it and one to nothing. In each
// case TOLVO.md ends up as a regular file and the far end stays as it was.
TEST_F(NotesFile, LinksAreReplacedNeverWrittenThrough) {
  TempDir outside;
  // The target holds a user section on purpose: if the merge read it, "from outside" would turn up
  // in the new file.
  outside.write("target.md", "<!-- tolvo:section:user:x -->\nfrom outside\n");
  fs::create_symlink(outside.path() / "target.md", dir.path() / "TOLVO.md");
  generate(dir.path(), analysis("New."));
  EXPECT_EQ(outside.read("target.md"), "<!-- tolvo:section:user:x -->\nfrom outside\n");
  EXPECT_FALSE(fs::is_symlink(dir.path() / "TOLVO.md"));
  // A target outside the project gives nothing to the merge.
  EXPECT_EQ(dir.read("TOLVO.md"), ProjectAnalyzer::format_tolvo_md(analysis("New.")));

  // A link to a file inside the project is read for its user sections, and still replaced.
  fs::remove(dir.path() / "TOLVO.md");
  dir.write("docs/notes.md", "<!-- tolvo:section:user:x -->\nfrom inside\n");
  fs::create_symlink("docs/notes.md", dir.path() / "TOLVO.md");
  generate(dir.path(), analysis("New."));
  EXPECT_EQ(dir.read("docs/notes.md"), "<!-- tolvo:section:user:x -->\nfrom inside\n");
  EXPECT_FALSE(fs::is_symlink(dir.path() / "TOLVO.md"));
  std::string fresh = ProjectAnalyzer::format_tolvo_md(analysis("New."));
  EXPECT_EQ(dir.read("TOLVO.md"), fresh.insert(fresh.size() - kFooter.size(), kBlock + "from inside\n\n"));

  // A dangling link is simply replaced.
  fs::remove(dir.path() / "TOLVO.md");
  fs::create_symlink(outside.path() / "nothing-here.md", dir.path() / "TOLVO.md");
  generate(dir.path(), analysis("New."));
  // Writing through the link would have created this file.
  EXPECT_FALSE(fs::exists(outside.path() / "nothing-here.md"));
  EXPECT_EQ(dir.read("TOLVO.md"), ProjectAnalyzer::format_tolvo_md(analysis("New.")));
}

}  // namespace
