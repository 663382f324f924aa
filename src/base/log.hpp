#pragma once
// Structured logging facade: level, target (a module path such as "tolvo_agent::agent"),
// message and named fields. Nothing is written anywhere unless a sink is installed.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvo::base {

enum class LogLevel { Trace, Debug, Info, Warn };

std::string_view log_level_name(LogLevel level);

struct LogField {
  std::string key;
  std::string value;

  LogField(std::string k, std::string v) : key(std::move(k)), value(std::move(v)) {}
  LogField(std::string k, const char* v) : key(std::move(k)), value(v) {}
  LogField(std::string k, std::string_view v) : key(std::move(k)), value(v) {}
  LogField(std::string k, bool v) : key(std::move(k)), value(v ? "true" : "false") {}
  template <class N>
    requires std::is_arithmetic_v<N>
  LogField(std::string k, N v) : key(std::move(k)), value(std::to_string(v)) {}
};

struct LogRecord {
  LogLevel level;
  std::string_view target;
  std::string_view message;
  const std::vector<LogField>& fields;
};

using LogSink = std::function<void(const LogRecord&)>;

// Installs (or, with an empty function, removes) the process-wide sink; returns the previous one.
LogSink set_log_sink(LogSink sink);
bool log_enabled();

void log(LogLevel level, std::string_view target, std::string_view message,
         std::vector<LogField> fields = {});

inline void log_trace(std::string_view t, std::string_view m, std::vector<LogField> f = {}) {
  log(LogLevel::Trace, t, m, std::move(f));
}
inline void log_debug(std::string_view t, std::string_view m, std::vector<LogField> f = {}) {
  log(LogLevel::Debug, t, m, std::move(f));
}
inline void log_info(std::string_view t, std::string_view m, std::vector<LogField> f = {}) {
  log(LogLevel::Info, t, m, std::move(f));
}
inline void log_warn(std::string_view t, std::string_view m, std::vector<LogField> f = {}) {
  log(LogLevel::Warn, t, m, std::move(f));
}

}  // namespace tolvo::base
