#pragma once
// The plain records the facade hands to the binding: session summaries, the session status,
// compaction figures, history entries and the model switch result.

#include "base/time.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvo::core {

struct SessionSummary {
  std::string id;
  std::optional<std::string> title;
  base::UtcTime created_at{};
  base::UtcTime updated_at{};
  std::uint64_t message_count = 0;
  std::uint64_t total_tokens = 0;  // always 0
  std::vector<std::string> tags;
  std::filesystem::path working_dir;
};

struct SessionStatus {
  std::string id;
  std::size_t message_count = 0;
  std::string model;
  std::filesystem::path working_dir;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;  // always 0
  std::optional<std::uint64_t> cache_read_tokens;
  std::optional<std::uint64_t> cache_creation_tokens;
  std::string persona;
  std::optional<std::string> title;
  bool is_dirty = false;
};

struct CompressionFigures {
  std::optional<std::string> summary;
  std::uint64_t messages_before = 0;
  std::uint64_t messages_after = 0;
  std::uint64_t tokens_before = 0;
  std::uint64_t tokens_after = 0;
};

// One earlier turn handed to a run, or exported from the session.
struct HistoryEntry {
  bool assistant = false;  // else user
  std::string content;
};

struct ModelSwitch {
  std::string previous_model;
  std::string new_model;
};

}  // namespace tolvo::core
