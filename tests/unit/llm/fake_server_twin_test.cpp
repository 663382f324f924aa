// The C++ fake model server and its Node twin must render a script to the same bytes, so the
// C++ and JavaScript tests can share scripts.

#include "support/command_output.hpp"
#include "support/fake_model_server.hpp"
#include "support/source_dir.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

using tolvo::base::Json;
using tolvo::test::ReplyScript;

namespace {

using tolvo::test::source_dir;

bool have_node() { return std::system("node --version > /dev/null 2>&1") == 0; }

std::string node_render(const std::string& protocol, const std::filesystem::path& script_file) {
  const auto module = source_dir() / "tests" / "support" / "fake_model_server.mjs";
  const std::string command = "node '" + module.string() + "' render " + protocol + " '" + script_file.string() + "'";
  return tolvo::test::command_output(command).out;
}

}  // namespace

TEST(FakeModelServerTwin, NodeTwinRendersTheSameBytes) {
  if (!have_node()) GTEST_SKIP() << "node is not installed";
  const Json script = Json::parse(R"({
    "blocks": [
      {"type": "thinking", "deltas": ["Hmm, ", "let me see."]},
      {"type": "text", "deltas": ["Gr\u00fc\u00dfe \"quoted\" \\ ", "tab\tand\nline \ud83d\ude00 \u0001"]},
      {"type": "tool_use", "id": "toolu_1", "name": "read", "input_deltas": ["{\"path\": ", "\"a.txt\"}"]},
      {"type": "tool_use", "id": "toolu_2", "name": "bash", "input_deltas": []}
    ],
    "usage": {"input_tokens": 12, "output_tokens": 34, "cache_read_input_tokens": 0}
  })");
  const ReplyScript parsed = ReplyScript::from_json(script);
  EXPECT_EQ(parsed.to_json(), script);

  const auto file = std::filesystem::temp_directory_path() / ("tolvo-twin-" + std::to_string(::getpid()) + ".json");
  std::ofstream(file) << script.dump();
  EXPECT_EQ(node_render("anthropic", file), tolvo::test::anthropic_event_stream(parsed));
  EXPECT_EQ(node_render("openai", file), tolvo::test::openai_event_stream(parsed));
  std::filesystem::remove(file);
}
