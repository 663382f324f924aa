/*
 * Hands log records to one process-wide sink that can be swapped at any time. An atomic flag lets
 * callers skip the mutex while no sink is installed; otherwise log takes a shared reference under
 * the mutex and calls the sink after releasing it.
 */
#include "base/log.hpp"

#include <atomic>
#include <memory>
#include <mutex>

namespace tolvo::base {
namespace {

std::mutex g_sink_mutex;
std::shared_ptr<LogSink> g_sink;
std::atomic<bool> g_enabled{false};

}  // namespace

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Trace: return "trace";
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Warn: return "warn";
  }
  return "info";
}

LogSink set_log_sink(LogSink sink) {
  std::shared_ptr<LogSink> next = sink ? std::make_shared<LogSink>(std::move(sink)) : nullptr;
  std::lock_guard lock(g_sink_mutex);
  std::swap(g_sink, next);
  // Stored under the mutex so that concurrent swaps leave the flag matching g_sink.
  g_enabled.store(g_sink != nullptr, std::memory_order_release);
  return next ? *next : LogSink{};
}

bool log_enabled() { return g_enabled.load(std::memory_order_acquire); }

void log(LogLevel level, std::string_view target, std::string_view message,
         std::vector<LogField> fields) {
  if (!log_enabled()) return;
  std::shared_ptr<LogSink> sink;
  {
    std::lock_guard lock(g_sink_mutex);
    sink = g_sink;
  }
  // The sink may have been removed since the flag was read.
  if (!sink) return;
  try {
    (*sink)(LogRecord{level, target, message, fields});
  } catch (...) {
    // A failing sink must not take the caller down.
  }
}

}  // namespace tolvo::base
