// Saving and loading a long conversation through the session store, against the JSON library
// doing the same work on the same document.
//
// The session has 5,000 messages (about 10 MB of JSON): user requests, assistant replies with a
// text block and a tool use, and tool results carrying file contents and command output.
//   save: FileSessionManager::update (including the copy of the session a caller hands over)
//         against ordered_json::dump(2) of the same document plus a plain write; both sides write
//         a temporary file, flush it, rename it over the target and flush the folder.
//   load: FileSessionManager::get on a store with an empty cache (reading, parsing, caching and
//         handing out a copy) against reading the same file and json::parse.
// Before timing, both sides' documents are parsed and must be equal: the comparison is of the
// same work. Beside the durable save, the serialising alone is compared too (store writer against
// dump(2)), so a slow disk cannot hide a slow writer.
// Prints, last, "sessions_serialise_ratio <s>", "sessions_save_ratio <x>" and
// "sessions_load_ratio <y>": the best store time divided by the best library time (lower is
// better).
//
// With --peak-rss=store|library --dir=<dir> the program instead loads the file left there by a
// benchmark run once and prints the process's peak resident memory in MB.

#include "base/json.hpp"
#include "base/runtime.hpp"
#include "base/time.hpp"
#include "session/file_session_manager.hpp"
#include "session/session_document.hpp"
#include "base/file_system.hpp"

#include "common/bench_util.hpp"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace tolvo::session;
using tolvo::base::Json;
using tolvo::base::OrderedJson;

constexpr std::size_t kMessages = 5000;
const SessionId kId = SessionId::parse("5e55b0a2-1c3d-4e5f-8a9b-0c1d2e3f4a5b");

// Deterministic filler text: words, code-like lines, a little non-ASCII, quotes and tabs.
class Words {
 public:
  std::string words(std::size_t n) {
    static const char* const kWords[] = {
        "the",    "session", "file",   "returns", "value", "error",  "parser", "config", "module", "function",
        "build",  "test",    "output", "request", "token", "stream", "cache",  "lock",   "folder", "résumé",
        "naïve",  "日本語",  "größe",  "path",    "line",  "column", "return", "struct", "async",  "await"};
    return tolvo::bench::random_words(*this, kWords, n);
  }
  std::string code(std::size_t lines) {
    std::string out;
    for (std::size_t i = 0; i < lines; ++i) {
      out += "\tint item_" + std::to_string(next() % 1000) + "(const char *x) { printf(\"" + words(3) +
             "\\n\", x); return 0; }\n";
    }
    return out;
  }
  std::uint32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }

 private:
  std::uint32_t state_ = 12345;
};

Session make_session() {
  Words w;
  Session s;
  s.id = kId;
  s.config.max_context_tokens = 8192;
  s.config.model = "model-large-2025";
  s.config.working_dir = "/home/dev/projects/tolvo-demo";
  const UtcTime start = tolvo::base::parse_rfc3339("2025-01-02T03:04:05.123Z");
  for (std::size_t i = 0; i < kMessages; ++i) {
    Message m;
    m.timestamp = start + std::chrono::milliseconds(1500 * i + (i % 7) * 3);
    const std::string tool_id = "toolu_" + std::to_string(i / 4);
    switch (i % 4) {
      case 0:
        m.role = MessageRole::User;
        m.content = MessageContent("Please look at \"src/" + w.words(1) + ".c\":\n" + w.words(60 + w.next() % 40));
        break;
      case 1: {
        m.role = MessageRole::Assistant;
        Json input = {{"command", "make test TARGET=" + w.words(1) + " VERBOSE=1"},
                      {"timeout", 120},
                      {"options", {{"cwd", "/home/dev/projects/tolvo-demo"}, {"env", {"LOG_LEVEL", "debug"}}}},
                      {"description", w.words(12)}};
        m.content = MessageContent(MessageContent::Blocks{
            ContentBlock{ContentBlock::Text{w.words(50 + w.next() % 30)}},
            ContentBlock{ContentBlock::ToolUse{tool_id, "bash", std::move(input)}}});
        break;
      }
      case 2:
        m.role = MessageRole::User;
        m.content = MessageContent(MessageContent::Blocks{ContentBlock{
            ContentBlock::ToolResult{tool_id, w.code(40 + w.next() % 30), i % 40 == 2}}});
        break;
      default:
        m.role = MessageRole::Assistant;
        m.content = MessageContent(w.words(120 + w.next() % 80) + "\n\n```c\n" + w.code(6) + "```");
    }
    s.messages.push_back(std::move(m));
  }
  s.metadata.created_at = start;
  s.metadata.updated_at = s.messages.back().timestamp;
  s.metadata.turn_count = kMessages / 2;
  s.metadata.title = "Benchmark conversation";
  s.metadata.tags = {"bench", "c"};
  return s;
}

// The same document as the library's ordered value, keys in declared order.
OrderedJson to_ordered(const Session& s) {
  auto time = [](UtcTime t) { return tolvo::base::format_rfc3339(t); };
  OrderedJson messages = OrderedJson::array();
  for (const Message& m : s.messages) {
    OrderedJson msg;
    msg["role"] = std::string(role_name(m.role));
    if (const auto* text = m.content.as_text()) {
      msg["content"] = *text;
    } else {
      OrderedJson blocks = OrderedJson::array();
      for (const ContentBlock& b : *m.content.as_blocks()) {
        OrderedJson block;
        if (const auto* t = std::get_if<ContentBlock::Text>(&b.value)) {
          block["type"] = "text";
          block["text"] = t->text;
        } else if (const auto* u = std::get_if<ContentBlock::ToolUse>(&b.value)) {
          block["type"] = "tool_use";
          block["id"] = u->id;
          block["name"] = u->name;
          block["input"] = OrderedJson::parse(u->input.dump());
        } else {
          const auto& r = std::get<ContentBlock::ToolResult>(b.value);
          block["type"] = "tool_result";
          block["tool_use_id"] = r.tool_use_id;
          block["content"] = r.content;
          block["is_error"] = r.is_error;
        }
        blocks.push_back(std::move(block));
      }
      msg["content"] = std::move(blocks);
    }
    msg["timestamp"] = time(m.timestamp);
    messages.push_back(std::move(msg));
  }
  OrderedJson doc;
  doc["id"] = s.id.to_string();
  doc["config"] = {{"max_context_tokens", s.config.max_context_tokens},
                   {"model", s.config.model},
                   {"system_prompt", nullptr},
                   {"working_dir", s.config.working_dir.string()}};
  doc["messages"] = std::move(messages);
  doc["metadata"] = {{"created_at", time(s.metadata.created_at)},
                     {"updated_at", time(s.metadata.updated_at)},
                     {"total_tokens", s.metadata.total_tokens},
                     {"turn_count", s.metadata.turn_count},
                     {"title", *s.metadata.title},
                     {"tags", s.metadata.tags}};
  return doc;
}

struct Fixture {
  fs::path dir;
  Session session;
  OrderedJson ordered;
  std::unique_ptr<tolvo::base::Runtime> runtime;
  std::shared_ptr<FileSessionManager> store;
};

Fixture& fixture() {
  static Fixture f = [] {
    Fixture x;
    x.dir = std::getenv("SESSIONS_BENCH_DIR") ? fs::path(std::getenv("SESSIONS_BENCH_DIR"))
                                              : fs::temp_directory_path() / "tolvo-sessions-bench";
    x.session = make_session();
    x.ordered = to_ordered(x.session);
    x.runtime = std::make_unique<tolvo::base::Runtime>(2, 2);
    x.store = std::make_shared<FileSessionManager>(x.dir);
    // The file the loads read, in place before any benchmark runs.
    auto store = x.store;
    Session copy = x.session;
    asio::co_spawn(x.runtime->executor(), [store, copy]() -> asio::awaitable<void> { co_await store->update(copy); },
                   asio::use_future)
        .get();
    return x;
  }();
  return f;
}

template <class T, class F>
T run(F f) {
  return asio::co_spawn(fixture().runtime->executor(), std::move(f), asio::use_future).get();
}

void durable_write(const fs::path& dir, const std::string& text) {
  tolvo::base::replace_file(dir / "library.json", text);
}

void BM_LibrarySerialise(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    std::string text = f.ordered.dump(2);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_LibrarySerialise)->Unit(benchmark::kMillisecond);

void BM_StoreSerialise(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    std::string text = write_session_document(f.session);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_StoreSerialise)->Unit(benchmark::kMillisecond);

void BM_LibrarySave(benchmark::State& state) {
  Fixture& f = fixture();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = f.ordered.dump(2);
    durable_write(f.dir, text);
    bytes = text.size();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["doc_mb"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_LibrarySave)->Unit(benchmark::kMillisecond);

void BM_StoreSave(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto store = f.store;
    Session copy = f.session;  // what a caller that keeps its session hands over
    run<void>([store, copy = std::move(copy)]() mutable -> asio::awaitable<void> {
      co_await store->update(std::move(copy));
    });
  }
}
BENCHMARK(BM_StoreSave)->Unit(benchmark::kMillisecond);

void BM_LibraryLoad(benchmark::State& state) {
  Fixture& f = fixture();
  const fs::path file = f.store->session_path(kId);
  for (auto _ : state) {
    Json doc = Json::parse(tolvo::base::read_file(file, std::size_t{1} << 30));
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_LibraryLoad)->Unit(benchmark::kMillisecond);

void BM_StoreLoad(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    auto store = std::make_shared<FileSessionManager>(f.dir);  // empty cache: the file is read
    Session s = run<Session>([store]() -> asio::awaitable<Session> { co_return co_await store->get(kId); });
    if (s.messages.size() != kMessages) state.SkipWithError("wrong session");
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_StoreLoad)->Unit(benchmark::kMillisecond);

// One load in a process of its own, so its peak memory is that of the load.
int peak_rss(const std::string& mode, const fs::path& dir) {
  if (mode == "store") {
    tolvo::base::Runtime rt(2, 2);
    auto store = std::make_shared<FileSessionManager>(dir);
    Session s = asio::co_spawn(rt.executor(), [store]() -> asio::awaitable<Session> { co_return co_await store->get(kId); },
                               asio::use_future)
                    .get();
    if (s.messages.size() != kMessages) return 1;
  } else {
    Json doc = Json::parse(tolvo::base::read_file(dir / (kId.to_string() + ".json"), std::size_t{1} << 30));
    if (doc["messages"].size() != kMessages) return 1;
  }
  std::printf("%.1f\n", tolvo::bench::peak_rss_mb());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode;
  fs::path dir;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--peak-rss=", 11) == 0) mode = argv[i] + 11;
    if (std::strncmp(argv[i], "--dir=", 6) == 0) dir = argv[i] + 6;
  }
  if (!mode.empty()) return peak_rss(mode, dir);

  const Fixture& f = fixture();
  if (!tolvo::bench::init_benchmarks(argc, argv)) return 1;
  // Both sides must write the same document, or the ratios compare different work.
  const Json ours = Json::parse(write_session_document(f.session));
  const Json theirs = Json::parse(f.ordered.dump(2));
  if (ours != theirs) {
    std::fprintf(stderr, "sessions benchmark: the store and the library write different documents\n%s\n",
                 Json::diff(theirs, ours).dump(1).substr(0, 2000).c_str());
    return 1;
  }
  tolvo::bench::BestTimeRecorder recorder;
  const auto best = tolvo::bench::run_benchmarks(
      recorder, "sessions",
      {"BM_LibrarySave", "BM_StoreSave", "BM_LibraryLoad", "BM_StoreLoad", "BM_LibrarySerialise", "BM_StoreSerialise"});
  if (!best) return 1;
  const double library_save = (*best)[0], store_save = (*best)[1], library_load = (*best)[2], store_load = (*best)[3];
  tolvo::bench::print_figure("sessions_serialise_ratio", (*best)[5] / (*best)[4], 3);
  tolvo::bench::print_figure("sessions_save_ratio", store_save / library_save, 3);
  tolvo::bench::print_figure("sessions_load_ratio", store_load / library_load, 3);
  return 0;
}
