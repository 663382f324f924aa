#pragma once
// A local stand-in for the model services, speaking both the Anthropic Messages stream and the
// OpenAI-style chat-completions stream. Tests script its answers: a reply rendered from a
// ReplyScript and streamed in chosen chunk sizes, an error status with a body, a redirect, a
// body that is cut off or that stalls. Every request is recorded (method, path, headers, body).
//
// The script format (ReplyScript::to_json / from_json) is shared with the Node twin,
// tests/support/fake_model_server.mjs, which renders the same scripts to the same bytes.

#include "base/json.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvo::test {

// One content block of a scripted reply.
struct ScriptBlock {
  enum class Kind { Text, Thinking, ToolUse };
  Kind kind = Kind::Text;
  std::vector<std::string> deltas;  // text or thinking pieces, or a tool call's input JSON fragments
  std::string id;                   // tool use only
  std::string name;                 // tool use only

  static ScriptBlock text(std::vector<std::string> pieces);
  static ScriptBlock thinking(std::vector<std::string> pieces);
  static ScriptBlock tool_use(std::string id, std::string name, std::vector<std::string> input_fragments);
};

struct ReplyScript {
  std::vector<ScriptBlock> blocks;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::optional<std::uint64_t> cache_read_tokens;      // Anthropic only
  std::optional<std::uint64_t> cache_creation_tokens;  // Anthropic only
  // Empty: "tool_use" / "tool_calls" when the reply calls a tool, else "end_turn" / "stop".
  std::string stop_reason;

  // {"blocks":[{"type":"text"|"thinking","deltas":[...]} | {"type":"tool_use","id":..,"name":..,
  //  "input_deltas":[...]}], "usage":{"input_tokens":..,"output_tokens":..,
  //  "cache_read_input_tokens"?:..,"cache_creation_input_tokens"?:..}, "stop_reason"?:..}
  static ReplyScript from_json(const base::Json& script);
  base::Json to_json() const;
};

// The event-stream text each service would send for the script.
std::string anthropic_event_stream(const ReplyScript& script);
std::string openai_event_stream(const ReplyScript& script);

struct ScriptedResponse {
  enum class Ending {
    Complete,  // the whole body, properly ended
    CutOff,    // the connection is dropped after `ending_after` bytes
    Stall,     // nothing more after `ending_after` bytes until the client leaves or the server stops
  };

  int status = 200;
  std::string content_type = "text/event-stream";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::size_t chunk_size = 0;  // bytes per write; 0 writes the body at once
  std::chrono::milliseconds chunk_delay{0};
  bool chunked = true;  // chunked transfer coding, else a Content-Length body
  Ending ending = Ending::Complete;
  std::size_t ending_after = std::numeric_limits<std::size_t>::max();
  // While stalled, write an event-stream comment line (":\n") every 20 ms to notice a client
  // that went away (see FakeModelServer::wait_for_client_gone).
  bool probe_while_stalled = false;

  static ScriptedResponse anthropic(const ReplyScript& script, std::size_t chunk_size = 0);
  static ScriptedResponse openai(const ReplyScript& script, std::size_t chunk_size = 0);
  static ScriptedResponse event_stream(std::string body, std::size_t chunk_size = 0);
  static ScriptedResponse error(int status, std::string body, std::string content_type = "application/json");
  static ScriptedResponse redirect(int status, std::string location);

  ScriptedResponse& cut_off_after(std::size_t bytes);
  ScriptedResponse& stall_after(std::size_t bytes, bool probe = false);
};

struct ModelRequest {
  std::string method;
  std::string path;  // with the query, as sent
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;

  std::optional<std::string> header(std::string_view lower_name) const;
};

class FakeModelServer {
 public:
  // Listens on 127.0.0.1 at a free port.
  FakeModelServer();
  ~FakeModelServer();
  FakeModelServer(const FakeModelServer&) = delete;
  FakeModelServer& operator=(const FakeModelServer&) = delete;

  std::string base_url() const;  // "http://127.0.0.1:<port>"
  int port() const;

  // Answers are used in order, one per request; without one the responder (if any) decides,
  // else the server answers 500.
  void enqueue(ScriptedResponse response);
  // Answers a request that finds the queue empty, like a service that judges each request by
  // what it carries (nullopt: a 500). Called on the server's threads.
  using Responder = std::function<std::optional<ScriptedResponse>(const ModelRequest&)>;
  void respond_with(Responder responder);
  std::vector<ModelRequest> requests() const;
  std::size_t request_count() const;

  // Hands each request to `inspect` as it arrives, on the server's thread, and records it without
  // its body: a long run would otherwise keep every request's body in memory.
  void inspect_bodies(std::function<void(const ModelRequest&)> inspect);

  // True once a probing response has found its client gone (while writing its body or stalled).
  bool wait_for_client_gone(std::chrono::milliseconds timeout);
  // Waits until `count` requests have arrived.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout);

  void stop();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace tolvo::test
