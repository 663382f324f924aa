/*
 * Exercises a session store that keeps one JSON file per session, using real files below a
 * temporary directory. The `Store` fixture turns the store's coroutines into blocking calls, so
 * most tests run as plain sequences: change something through the store or directly on disk, then
 * compare returned sessions, file text, file names or error text. A manager answers from its cache
 * once it holds a session, so tests that care about the disk read the file themselves or open
 * another manager over the same folder. The racing tests start coroutines on a second runtime and
 * wait on futures.
 */
#include "base/log.hpp"
#include "session/file_session_manager.hpp"
#include "session/session_document.hpp"
#include "session_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <set>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace session_test;

namespace {

SessionConfig config_for(std::string working_dir) {
  SessionConfig c;
  c.max_context_tokens = 8192;
  c.model = "model-a";
  c.working_dir = std::move(working_dir);
  return c;
}

// Catches only `SessionError`, so an exception of another type escapes into the test and fails it.
// When nothing is thrown, the fixed text makes the comparison fail with a readable difference.
std::string error_text(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const SessionError& e) {
    return e.what();
  }
  return "(no error)";
}

// Directories and names that begin with a dot are included, so a leftover temporary file breaks a
// comparison with the expected set.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// GoogleTest builds a new fixture object for each test, so a test starts with its own runtime,
// temporary directory and store, and an empty cache.
class Store : public ::testing::Test {
 protected:
  tolvo::base::Runtime rt{2, 2};
  TempDir tmp;
  // Members are initialised in declaration order: `dir` needs `tmp`, and `store` needs `dir`.
  // Destruction goes the other way, so the fixture's reference to the store is dropped before
  // `tmp` and `rt` go away.
  fs::path dir = tmp.path() / "data" / "sessions";
  // Constructing the manager makes the folder. `put` and the tests that write straight into `dir`
  // depend on that.
  std::shared_ptr<FileSessionManager> store = std::make_shared<FileSessionManager>(dir);

  Session create(std::string working_dir = "/work/app") {
    // A local copy of the pointer lets the lambda own a reference to the store; naming the member
    // inside it would capture `this` instead.
    auto s = store;
    SessionConfig c = config_for(std::move(working_dir));
    return run(rt, [s, c]() -> asio::awaitable<Session> { co_return co_await s->create(c); });
  }
  Session get(SessionId id, std::shared_ptr<FileSessionManager> on = nullptr) {
    // A null `on` means the fixture's store. Passing another manager shows what that one has
    // cached or, on its first read of an id, what is on disk.
    auto s = on ? on : store;
    return run(rt, [s, id]() -> asio::awaitable<Session> { co_return co_await s->get(id); });
  }
  void update(Session session) {
    auto s = store;
    run(rt, [s, session]() -> asio::awaitable<void> { co_await s->update(session); });
  }
  void remove(SessionId id) {
    auto s = store;
    run(rt, [s, id]() -> asio::awaitable<void> { co_await s->delete_session(id); });
  }
  std::vector<SessionId> list() {
    auto s = store;
    return run(rt, [s]() -> asio::awaitable<std::vector<SessionId>> { co_return co_await s->list(); });
  }
  std::optional<Session> latest() {
    auto s = store;
    return run(rt, [s]() -> asio::awaitable<std::optional<Session>> { co_return co_await s->latest(); });
  }
  std::vector<SessionSummary> summaries() {
    auto s = store;
    return run(rt, [s]() -> asio::awaitable<std::vector<SessionSummary>> { co_return co_await s->list_summaries(); });
  }

  // Writes a session file directly, bypassing the store.
  Session put(std::string working_dir, const char* updated, std::optional<std::string> title = std::nullopt,
              std::vector<std::string> tags = {}, std::string first_user_text = "") {
    // The store's cache does not learn of this session, so the first `get` for its id has to read
    // the file. The caller's `updated_at` fixes where the session sorts.
    Session s = plain_session(std::move(working_dir));
    s.metadata.updated_at = at(updated);
    s.metadata.title = std::move(title);
    s.metadata.tags = std::move(tags);
    // An empty `first_user_text` adds no message at all, rather than a message with empty text.
    if (!first_user_text.empty()) s.messages.push_back(message(MessageRole::User, MessageContent(first_user_text), at(updated)));
    write_file(store->session_path(s.id), write_session_document(s));
    return s;
  }
};

}  // namespace

TEST_F(Store, CreateGetUpdateDelete) {
  Session created = create();
  EXPECT_EQ(created.metadata.created_at, created.metadata.updated_at);
  EXPECT_TRUE(created.messages.empty());
  const fs::path file = dir / (created.id.to_string() + ".json");
  // Byte equality is stricter than an equal session: `create` must store exactly what the document
  // writer produces.
  EXPECT_EQ(read_file(file), write_session_document(created));

  // A second store over the same folder reads the file.
  auto other = std::make_shared<FileSessionManager>(dir);
  EXPECT_EQ(get(created.id, other), created);

  Session changed = created;
  changed.add_message(Message::user("hello"));
  changed.add_message(message(MessageRole::Assistant,
                              MessageContent(MessageContent::Blocks{tool_use("u1", "bash", {{"command", "ls"}})}),
                              changed.metadata.updated_at));
  update(changed);
  // The file and the store are checked separately, because `get` can be answered from the cache
  // even if the disk had not changed.
  EXPECT_EQ(read_session_document(read_file(file)), changed);
  EXPECT_EQ(get(created.id), changed);
  EXPECT_EQ(get(created.id, other), created);  // that store's cache still has what it read

  remove(created.id);
  EXPECT_FALSE(fs::exists(file));
  // The session was cached before the removal, so this error appears only if deleting drops the
  // cache entry as well as the file.
  EXPECT_EQ(error_text([&] { get(created.id); }), "Session not found: " + created.id.to_string());
  EXPECT_NO_THROW(remove(SessionId::new_v4()));  // never stored: no error

  // Updating a session that was never created stores it; nothing but session files remain.
  Session fresh = plain_session();
  update(fresh);
  EXPECT_EQ(names_in(dir), std::set<std::string>{fresh.id.to_string() + ".json"});
}

// `list` judges entries by name, while summaries and `latest` have to load the contents. Three
// entries qualify by name here; two of them cannot be loaded and are skipped by the calls that
// read.
TEST_F(Store, ListingTakesOnlyLowerCaseJsonFilesNamedByAnId) {
  Session a = put("/a", "2025-01-01T00:00:00Z");
  const SessionId dir_id = SessionId::new_v4();
  fs::create_directory(dir / (dir_id.to_string() + ".json"));  // listed, cannot be read
  // Parsing this name gives an id that prints in lower case. `get` then looks for the lower-case
  // file name, which does not exist on a case-sensitive file system.
  const std::string upper = "67E55044-10B1-426F-9247-BB680E5FE0C8";
  write_file(dir / (upper + ".json"), write_session_document(plain_session()));  // listed, not found by get
  const SessionId ignored = SessionId::new_v4();
  // The five entries from here down are left out for the case of their extension, for a different
  // extension, or for having no id in front of it.
  write_file(dir / (ignored.to_string() + ".JSON"), "{}");
  write_file(dir / (ignored.to_string() + ".tmp"), "{}");
  write_file(dir / "notes.txt", "x");
  write_file(dir / "not-an-id.json", "{}");
  write_file(dir / ".json", "{}");

  std::vector<SessionId> ids = list();
  std::set<std::string> listed;
  for (const SessionId& id : ids) listed.insert(id.to_string());
  EXPECT_EQ(listed, (std::set<std::string>{a.id.to_string(), dir_id.to_string(),
                                           "67e55044-10b1-426f-9247-bb680e5fe0c8"}));

  EXPECT_EQ(error_text([&] { get(SessionId::parse(upper)); }), "Session not found: 67e55044-10b1-426f-9247-bb680e5fe0c8");
  // `rfind(prefix, 0)` can match only at position 0, so comparing the result with 0 is a
  // starts-with test. The rest of the message is not compared.
  EXPECT_EQ(error_text([&] { get(dir_id); }).rfind("Persistence error: Failed to read session: ", 0), 0u);

  std::vector<SessionSummary> all = summaries();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].id, a.id);
  ASSERT_TRUE(latest().has_value());
  EXPECT_EQ(latest()->id, a.id);
}

TEST_F(Store, UnreadableFilesAreReportedLeftAloneAndSkipped) {
  Session good = put("/a", "2025-01-01T00:00:00Z");
  struct Case {
    const char* name;
    std::string content;
    std::string error;
  };
  // The text tells which step failed: bytes that are not valid UTF-8 are refused while reading, so
  // that case has no parse position. In the first case the content is 7 bytes long, hence the end
  // of input at column 7.
  const Case cases[] = {
      {"not JSON", "{\"id\": ", "Persistence error: Failed to parse session: EOF while parsing a value at line 1 column 7"},
      {"not a session", "[]", "Persistence error: Failed to parse session: invalid length 0, expected struct Session with 4 elements at line 1 column 2"},
      {"not UTF-8", "{\"id\": \"\xFF\"}", "Persistence error: Failed to read session: stream did not contain valid UTF-8"},
      {"empty", "", "Persistence error: Failed to parse session: EOF while parsing a value at line 1 column 0"},
  };
  std::vector<SessionId> broken;
  for (const Case& c : cases) {
    const SessionId id = SessionId::new_v4();
    broken.push_back(id);
    write_file(store->session_path(id), c.content);
    EXPECT_EQ(error_text([&] { get(id); }), c.error) << c.name;
    // A failed load must not rewrite, truncate or remove the file.
    EXPECT_EQ(read_file(store->session_path(id)), c.content) << c.name;
  }
  std::vector<SessionSummary> all = summaries();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].id, good.id);
  EXPECT_EQ(latest()->id, good.id);
  // `list` does not need readable contents, so the four broken files count: 1 + 4 = 5 ids against
  // a single summary.
  EXPECT_EQ(list().size(), 1u + broken.size());
}

TEST_F(Store, EmptyFolder) {
  // An existing folder without sessions is a normal state and gives empty results. A folder that
  // is missing makes `list` throw instead, as the failed-save test shows.
  EXPECT_TRUE(list().empty());
  EXPECT_TRUE(summaries().empty());
  EXPECT_FALSE(latest().has_value());
}

TEST_F(Store, LatestAndSummariesOrderByUpdateTime) {
  Session old_one = put("/a", "2025-01-01T00:00:00Z");
  Session newest = put("/b", "2025-03-01T00:00:00Z");
  Session middle = put("/c", "2025-02-01T00:00:00Z");
  Session tie = put("/d", "2025-03-01T00:00:00Z");

  // Two sessions share the newest time, and ties keep the order in which `list` returns them.
  // Directory order is not predictable, so the expectation is derived from it: if `tie` is listed
  // before `newest`, the summaries must be tie, newest, middle, old_one.
  std::vector<SessionId> order = list();
  const auto pos = [&](const SessionId& id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
  const SessionId first_of_tie = pos(newest.id) < pos(tie.id) ? newest.id : tie.id;
  const SessionId second_of_tie = first_of_tie == newest.id ? tie.id : newest.id;

  EXPECT_EQ(latest()->id, first_of_tie);
  std::vector<SessionSummary> all = summaries();
  std::vector<SessionId> got;
  for (const auto& s : all) got.push_back(s.id);
  EXPECT_EQ(got, (std::vector<SessionId>{first_of_tie, second_of_tie, middle.id, old_one.id}));
}

TEST_F(Store, SearchFindByTagAndFindByDir) {
  // The times fall by one day from call to call, so the expected lists below, newest first, follow
  // the order of these four calls.
  put("/work/app", "2025-01-04T00:00:00Z", "Fix the Parser", {"python", "Backend"}, "Why does parsing fail?");
  put("/work/app/sub", "2025-01-03T00:00:00Z", std::nullopt, {"ΣΊΣΥΦΟΣ"}, "über große Dinge");
  put("/work/app2", "2025-01-02T00:00:00Z", "Notes", {}, "");
  put("/home/\xC3\x89LISE/x", "2025-01-01T00:00:00Z", std::nullopt, {"docs"}, "");

  // Results are identified by working directory, which differs between the four sessions, whereas
  // two of them have no title.
  auto titles = [&](std::vector<SessionSummary> list) {
    std::vector<std::string> out;
    for (const auto& s : list) out.push_back(s.working_dir.string());
    return out;
  };
  auto s = store;
  struct Query {
    std::string text;
    std::vector<std::string> dirs;
  };
  // A query may match inside the title, a tag, the preview or the working directory once both
  // sides are lower-cased. `GROSSE` becomes `grosse`, which does not occur in `große`, because
  // lower-casing leaves ß alone. An empty query matches every session.
  const Query searches[] = {
      {"", {"/work/app", "/work/app/sub", "/work/app2", "/home/\xC3\x89LISE/x"}},
      {"PARSER", {"/work/app"}},                                   // title, ignoring case
      {"backend", {"/work/app"}},                                  // tag
      {"GROSSE", {}},                                              // lower-casing, not case folding
      {"ÜBER", {"/work/app/sub"}},                                 // preview, non-ASCII
      {"σίσυφος", {"/work/app/sub"}},                              // final sigma in the tag
      {"app2", {"/work/app2"}},                                    // working directory only
      {"élise", {"/home/\xC3\x89LISE/x"}},                         // directory text lower-cased
      {"nothing like this", {}},
  };
  for (const Query& q : searches) {
    std::string query = q.text;
    auto found = run(rt, [s, query]() -> asio::awaitable<std::vector<SessionSummary>> { co_return co_await s->search(query); });
    EXPECT_EQ(titles(found), q.dirs) << "search " << q.text;
  }
  // A tag has to match as a whole, ignoring case: `back` finds nothing although `Backend` begins
  // with it.
  const Query tags[] = {
      {"PYTHON", {"/work/app"}},
      {"backend", {"/work/app"}},
      {"back", {}},
      {"σίσυφος", {"/work/app/sub"}},
      {"Docs", {"/home/\xC3\x89LISE/x"}},
  };
  for (const Query& q : tags) {
    std::string tag = q.text;
    auto found = run(rt, [s, tag]() -> asio::awaitable<std::vector<SessionSummary>> { co_return co_await s->find_by_tag(tag); });
    EXPECT_EQ(titles(found), q.dirs) << "tag " << q.text;
  }
  // Directories are compared by whole path components. `/work/app` takes in itself and
  // `/work/app/sub` but not `/work/app2`; a trailing slash, a doubled slash or a `.` component
  // makes no difference, and an empty base matches every session.
  const Query dirs[] = {
      {"/work/app", {"/work/app", "/work/app/sub"}},
      {"/work/app/", {"/work/app", "/work/app/sub"}},
      {"/work//app/./sub", {"/work/app/sub"}},
      {"/work/ap", {}},
      {"/work", {"/work/app", "/work/app/sub", "/work/app2"}},
      {"", {"/work/app", "/work/app/sub", "/work/app2", "/home/\xC3\x89LISE/x"}},
  };
  for (const Query& q : dirs) {
    fs::path base = q.text;
    auto found = run(rt, [s, base]() -> asio::awaitable<std::vector<SessionSummary>> { co_return co_await s->find_by_dir(base); });
    EXPECT_EQ(titles(found), q.dirs) << "dir " << q.text;
  }
}

TEST_F(Store, FailedSavesKeepTheFileAndLeaveNoTemporaryFiles) {
  Session s = create();
  const fs::path file = store->session_path(s.id);
  const std::string before = read_file(file);

  // The rename cannot replace a directory: the error names the step, the cache keeps the new version.
  Session changed = s;
  changed.add_message(Message::user("unsaved"));
  // A regular file cannot be renamed over a directory, so the save gets as far as its rename and
  // fails there. The temporary file has been written by then, which is why the folder's names are
  // checked afterwards.
  fs::remove(file);
  fs::create_directory(file);
  EXPECT_EQ(error_text([&] { update(changed); }).rfind("Persistence error: Failed to rename: ", 0), 0u);
  EXPECT_EQ(get(s.id), changed);
  EXPECT_EQ(names_in(dir), std::set<std::string>{s.id.to_string() + ".json"});
  // Puts the earlier text back, so the next failure is checked against a known file while the
  // cache holds `changed`.
  fs::remove(file);
  write_file(file, before);

  // A session whose working directory cannot be written leaves everything untouched.
  Session bad = changed;
  bad.config.working_dir = "/tmp/\xFF";
  EXPECT_EQ(error_text([&] { update(bad); }), "Persistence error: Failed to serialize: path contains invalid UTF-8 characters");
  EXPECT_EQ(read_file(file), before);

  // The folder is gone: the temporary file cannot be made.
  fs::remove_all(dir);
  // Saving does not recreate the folder; that happens when a manager is constructed. Error 2 is
  // ENOENT.
  EXPECT_EQ(error_text([&] { update(changed); }),
            "Persistence error: Failed to write: No such file or directory (os error 2)");
  EXPECT_EQ(error_text([&] { create(); }), "Persistence error: Failed to write: No such file or directory (os error 2)");
  EXPECT_EQ(error_text([&] { list(); }).rfind("Persistence error: Failed to read storage dir: ", 0), 0u);
}

TEST_F(Store, ConstructorFailsWhenTheFolderCannotBeMade) {
  // A regular file stands where a parent folder is needed, so making the directories fails
  // whatever permissions the test runs with.
  write_file(tmp.path() / "plain-file", "x");
  EXPECT_EQ(error_text([&] { FileSessionManager(tmp.path() / "plain-file" / "sessions"); })
                .rfind("Persistence error: Failed to create storage dir: ", 0),
            0u);
}

TEST_F(Store, ConcurrentSavesOfOneSessionAlwaysLeaveAWholeFileWithTheLastVersion) {
  tolvo::base::Runtime busy(4, 4);
  Session base = create();
  constexpr int kWriters = 8;
  constexpr int kRounds = 12;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int r = 0; r < kRounds; ++r) {
        Session v = base;
        v.metadata.title = "writer " + std::to_string(w) + " round " + std::to_string(r);
        // Versions differ in length: writer 0 in round 0 adds one message of 2000 bytes, writer 7
        // in round 11 adds 19 of them, 38,000 bytes. A short version written in place over a
        // longer one would leave trailing text and fail to parse.
        for (int k = 0; k <= w + r; ++k) v.add_message(Message::user(std::string(2000, static_cast<char>('a' + w))));
        auto s = store;
        try {
          // `get()` waits for this save and rethrows its exception, so a thread has one save in
          // flight at a time and the contention is between the eight threads.
          asio::co_spawn(busy.executor(), [s, v]() -> asio::awaitable<void> { co_await s->update(v); }, asio::use_future).get();
        } catch (...) {
          // An exception leaving a thread function would end the process, so failures are counted
          // here and checked after the joins.
          ++failures;
        }
        // Whatever moment we look, the file is one complete document.
        EXPECT_NO_THROW(read_session_document(read_file(store->session_path(base.id))));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // The file holds the version the cache holds: the one stored last.
  Session cached = get(base.id);
  // The two agree only if saves reach the cache and the file in the same order; otherwise one
  // writer could come last in memory and another on disk.
  EXPECT_EQ(read_session_document(read_file(store->session_path(base.id))), cached);
  EXPECT_EQ(names_in(dir), std::set<std::string>{base.id.to_string() + ".json"});
}

TEST_F(Store, ALoadRacingANewerSaveOrADeleteNeverCachesTheOlderCopy) {
  tolvo::base::Runtime busy(4, 4);
  Session original = plain_session();
  // 900,000 bytes of message text lengthen reading and parsing, which gives the load more chance
  // to overlap with the save or the delete.
  for (int k = 0; k < 300; ++k) original.add_message(Message::user(std::string(3000, 'o')));
  const std::string original_text = write_session_document(original);
  for (int round = 0; round < 20; ++round) {
    // The delete at the end of the previous round removed the file, so it is restored here,
    // directly and without touching a manager's cache.
    write_file(store->session_path(original.id), original_text);
    // A new manager has an empty cache, so its `get` may go to the file and finish after the save
    // has cached the newer version.
    auto fresh = std::make_shared<FileSessionManager>(dir);
    Session newer = original;
    newer.metadata.title = "newer " + std::to_string(round);
    auto load = asio::co_spawn(busy.executor(), [fresh, id = original.id]() -> asio::awaitable<Session> {
      co_return co_await fresh->get(id);
    }, asio::use_future);
    auto save = asio::co_spawn(busy.executor(), [fresh, newer]() -> asio::awaitable<void> { co_await fresh->update(newer); },
                               asio::use_future);
    // The load's own result is not checked, since either version is acceptable while the two
    // overlap. What counts is the state afterwards: the load must not have replaced the cache
    // entry of the save.
    load.get();
    save.get();
    EXPECT_EQ(get(original.id, fresh).metadata.title, newer.metadata.title) << round;

    // A delete racing a load: afterwards the session is gone, also from the cache.
    auto gone = std::make_shared<FileSessionManager>(dir);
    // The delete may come first, and then `get` throws. Catching that here keeps `load2.get()`
    // from rethrowing an expected outcome.
    auto load2 = asio::co_spawn(busy.executor(), [gone, id = original.id]() -> asio::awaitable<void> {
      try {
        co_await gone->get(id);
      } catch (const SessionError&) {
      }
    }, asio::use_future);
    auto del = asio::co_spawn(busy.executor(), [gone, id = original.id]() -> asio::awaitable<void> {
      co_await gone->delete_session(id);
    }, asio::use_future);
    load2.get();
    del.get();
    EXPECT_FALSE(fs::exists(store->session_path(original.id))) << round;
    // A load that read the file before the delete could put the session back into the cache, and
    // this `get` would then succeed with no file behind it.
    EXPECT_EQ(error_text([&] { get(original.id, gone); }), "Session not found: " + original.id.to_string()) << round;
  }
}

TEST_F(Store, AFileIsTheSessionItsNameSays) {
  // A user branches a conversation by copying A's file to B's name.
  Session a = create();
  a.metadata.title = "original";
  update(a);
  const SessionId b = SessionId::new_v4();
  // The copy still carries A's id inside its JSON, so its name and its content disagree.
  fs::copy_file(store->session_path(a.id), store->session_path(b));

  auto fresh = std::make_shared<FileSessionManager>(dir);
  Session branch = get(b, fresh);
  // The id from the name has to replace the one in the document, because a save picks its path
  // from the session's id. With A's id kept, the update below would overwrite A's file.
  EXPECT_EQ(branch.id, b);
  branch.metadata.title = "branch";
  auto s = fresh;
  run(rt, [s, branch]() -> asio::awaitable<void> { co_await s->update(branch); });

  // Saving the branch went to B's file; A's file is untouched.
  EXPECT_EQ(read_session_document(tmp.read("data/sessions/" + a.id.to_string() + ".json")).metadata.title, "original");
  EXPECT_EQ(read_session_document(tmp.read("data/sessions/" + b.to_string() + ".json")).metadata.title, "branch");
  // Each listed once, under its own id.
  auto listed = run(rt, [s]() -> asio::awaitable<std::vector<SessionSummary>> { co_return co_await s->list_summaries(); });
  // A multiset keeps duplicates, so A listed twice would show; a set would hide it.
  std::multiset<std::string> ids;
  for (const auto& summary : listed) ids.insert(summary.id.to_string());
  EXPECT_EQ(ids, (std::multiset<std::string>{a.id.to_string(), b.to_string()}));
}

TEST_F(Store, OpeningSweepsTheTemporariesOfSavesThatDied) {
  const std::string id = SessionId::new_v4().to_string();
  // Sets the modification time two hours back, because a recent temporary is left alone whatever
  // its name.
  const auto old = [&](const std::string& name) {
    tmp.write("data/sessions/" + name, "{\"partial");
    fs::last_write_time(dir / name, fs::file_time_type::clock::now() - std::chrono::hours(2));
  };
  const std::string dead = "." + id + ".json.tolvo-0123456789ab.tmp";  // a killed save
  const std::string recent = "." + id + ".json.tolvo-00000000000f.tmp";  // may still be written
  const std::string live = "." + id + ".json.tolvo-0000000000ff.tmp";    // its writer holds it
  const std::string foreign = ".notes.json.tolvo-0123456789ab.tmp";       // not a session's
  old(dead);
  tmp.write("data/sessions/" + recent, "{");
  old(live);
  old(foreign);
  // `flock` locks belong to the open file description, so the lock taken through this descriptor
  // also conflicts with one that the manager opens in the same process.
  const int held = ::open((dir / live).c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

  // The fixture's store was opened before these files existed, so a new manager is needed to sweep
  // them. Just `dead` meets all the conditions: a session's name, enough age and no lock.
  auto reopened = std::make_shared<FileSessionManager>(dir);
  EXPECT_EQ(names_in(dir), (std::set<std::string>{recent, live, foreign}));
  ::close(held);
}

TEST_F(Store, LogsCreateUpdateAndDelete) {
  struct Seen {
    tolvo::base::LogLevel level;
    std::string target, message, session_id;
  };
  std::mutex m;
  std::vector<Seen> seen;
  auto previous = tolvo::base::set_log_sink([&](const tolvo::base::LogRecord& r) {
    if (r.target != "tolvo_session::manager") return;
    // Records can arrive on the runtime's threads, so the list is guarded.
    std::lock_guard lock(m);
    Seen s{r.level, std::string(r.target), std::string(r.message), ""};
    for (const auto& f : r.fields) {
      if (f.key == "session_id") s.session_id = f.value;
    }
    seen.push_back(s);
  });
  Session s = create();
  update(s);
  remove(s.id);
  // The sink refers to local variables, so the previous one is put back before they go out of
  // scope and before the assertion below, which can return early.
  tolvo::base::set_log_sink(previous);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].message, "Created new session");
  EXPECT_EQ(seen[0].level, tolvo::base::LogLevel::Info);
  EXPECT_EQ(seen[1].message, "Updated session");
  EXPECT_EQ(seen[1].level, tolvo::base::LogLevel::Debug);
  EXPECT_EQ(seen[2].message, "Deleted session");
  EXPECT_EQ(seen[2].level, tolvo::base::LogLevel::Info);
  // A record without a `session_id` field leaves the string empty and fails here.
  for (const auto& r : seen) EXPECT_EQ(r.session_id, s.id.to_string());
}
