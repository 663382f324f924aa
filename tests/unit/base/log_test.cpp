#include "base/log.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tolvo::base;

namespace {

struct Captured {
  LogLevel level;
  std::string target;
  std::string message;
  std::vector<std::pair<std::string, std::string>> fields;
};

// Installs a capturing sink for the test's lifetime and restores the previous one after.
class CapturingSink {
 public:
  CapturingSink() {
    previous_ = set_log_sink([this](const LogRecord& r) {
      Captured c{r.level, std::string(r.target), std::string(r.message), {}};
      for (const auto& f : r.fields) c.fields.emplace_back(f.key, f.value);
      records.push_back(std::move(c));
    });
  }
  ~CapturingSink() { set_log_sink(previous_); }
  std::vector<Captured> records;

 private:
  LogSink previous_;
};

}  // namespace

TEST(Log, RecordsCarryLevelTargetMessageAndTypedFields) {
  CapturingSink sink;
  log_info("tolvo_agent::agent", "run started",
           {{"model", "m"}, {"iterations", 3}, {"has_base_url", false}, {"ratio", 0.5}});
  log_warn("tolvo_llm::anthropic", "slow");
  ASSERT_EQ(sink.records.size(), 2u);
  const Captured& first = sink.records[0];
  EXPECT_EQ(first.level, LogLevel::Info);
  EXPECT_EQ(first.target, "tolvo_agent::agent");
  EXPECT_EQ(first.message, "run started");
  ASSERT_EQ(first.fields.size(), 4u);
  EXPECT_EQ(first.fields[0], (std::pair<std::string, std::string>{"model", "m"}));
  EXPECT_EQ(first.fields[1].second, "3");
  EXPECT_EQ(first.fields[2].second, "false");
  EXPECT_EQ(log_level_name(sink.records[1].level), "warn");
}

TEST(Log, NothingIsDeliveredWithoutASinkAndAThrowingSinkIsContained) {
  set_log_sink({});
  EXPECT_FALSE(log_enabled());
  log_debug("t", "dropped");  // no sink: a no-op, not a crash

  int calls = 0;
  auto previous = set_log_sink([&](const LogRecord&) {
    ++calls;
    throw std::runtime_error("sink failure");
  });
  EXPECT_TRUE(log_enabled());
  EXPECT_NO_THROW(log_trace("t", "m"));
  EXPECT_EQ(calls, 1);
  set_log_sink(previous);
}
