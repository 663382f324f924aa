#include "support/fake_model_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <stdexcept>
#include <thread>

namespace tolvo::test {

using base::OrderedJson;

// ---- scripts ----

ScriptBlock ScriptBlock::text(std::vector<std::string> pieces) {
  ScriptBlock b;
  b.kind = Kind::Text;
  b.deltas = std::move(pieces);
  return b;
}

ScriptBlock ScriptBlock::thinking(std::vector<std::string> pieces) {
  ScriptBlock b;
  b.kind = Kind::Thinking;
  b.deltas = std::move(pieces);
  return b;
}

ScriptBlock ScriptBlock::tool_use(std::string id, std::string name, std::vector<std::string> input_fragments) {
  ScriptBlock b;
  b.kind = Kind::ToolUse;
  b.id = std::move(id);
  b.name = std::move(name);
  b.deltas = std::move(input_fragments);
  return b;
}

ReplyScript ReplyScript::from_json(const base::Json& script) {
  ReplyScript s;
  for (const auto& block : script.value("blocks", base::Json::array())) {
    const std::string type = block.at("type").get<std::string>();
    if (type == "tool_use") {
      s.blocks.push_back(ScriptBlock::tool_use(block.at("id").get<std::string>(), block.at("name").get<std::string>(),
                                               block.value("input_deltas", std::vector<std::string>{})));
    } else if (type == "thinking") {
      s.blocks.push_back(ScriptBlock::thinking(block.value("deltas", std::vector<std::string>{})));
    } else if (type == "text") {
      s.blocks.push_back(ScriptBlock::text(block.value("deltas", std::vector<std::string>{})));
    } else {
      throw std::invalid_argument("unknown script block type: " + type);
    }
  }
  if (script.contains("usage")) {
    const auto& u = script["usage"];
    s.input_tokens = u.value("input_tokens", std::uint64_t{0});
    s.output_tokens = u.value("output_tokens", std::uint64_t{0});
    if (u.contains("cache_read_input_tokens")) s.cache_read_tokens = u["cache_read_input_tokens"].get<std::uint64_t>();
    if (u.contains("cache_creation_input_tokens")) {
      s.cache_creation_tokens = u["cache_creation_input_tokens"].get<std::uint64_t>();
    }
  }
  s.stop_reason = script.value("stop_reason", std::string());
  return s;
}

base::Json ReplyScript::to_json() const {
  base::Json blocks_json = base::Json::array();
  for (const ScriptBlock& b : blocks) {
    switch (b.kind) {
      case ScriptBlock::Kind::Text: blocks_json.push_back({{"type", "text"}, {"deltas", b.deltas}}); break;
      case ScriptBlock::Kind::Thinking: blocks_json.push_back({{"type", "thinking"}, {"deltas", b.deltas}}); break;
      case ScriptBlock::Kind::ToolUse:
        blocks_json.push_back({{"type", "tool_use"}, {"id", b.id}, {"name", b.name}, {"input_deltas", b.deltas}});
        break;
    }
  }
  base::Json usage = {{"input_tokens", input_tokens}, {"output_tokens", output_tokens}};
  if (cache_read_tokens) usage["cache_read_input_tokens"] = *cache_read_tokens;
  if (cache_creation_tokens) usage["cache_creation_input_tokens"] = *cache_creation_tokens;
  base::Json out = {{"blocks", blocks_json}, {"usage", usage}};
  if (!stop_reason.empty()) out["stop_reason"] = stop_reason;
  return out;
}

namespace {

bool calls_tools(const ReplyScript& s) {
  return std::any_of(s.blocks.begin(), s.blocks.end(),
                     [](const ScriptBlock& b) { return b.kind == ScriptBlock::Kind::ToolUse; });
}

// Field order as the services send it ("type" first), hence the ordered JSON.
void sse(std::string& out, std::string_view event, const OrderedJson& data) {
  out += "event: ";
  out += event;
  out += "\ndata: ";
  out += base::dump_compact(data);
  out += "\n\n";
}

void data_line(std::string& out, const OrderedJson& data) {
  out += "data: ";
  out += base::dump_compact(data);
  out += "\n\n";
}

OrderedJson openai_chunk(OrderedJson delta, const OrderedJson& finish_reason) {
  OrderedJson choice;
  choice["index"] = 0;
  choice["delta"] = std::move(delta);
  choice["finish_reason"] = finish_reason;
  OrderedJson chunk;
  chunk["id"] = "chatcmpl-fake";
  chunk["object"] = "chat.completion.chunk";
  chunk["model"] = "fake-model";
  chunk["choices"] = OrderedJson::array({std::move(choice)});
  return chunk;
}

}  // namespace

std::string anthropic_event_stream(const ReplyScript& script) {
  std::string out;
  {
    OrderedJson usage;
    usage["input_tokens"] = script.input_tokens;
    usage["output_tokens"] = 1;
    OrderedJson message;
    message["id"] = "msg_fake";
    message["type"] = "message";
    message["role"] = "assistant";
    message["model"] = "fake-model";
    message["content"] = OrderedJson::array();
    message["stop_reason"] = nullptr;
    message["usage"] = usage;
    OrderedJson ev;
    ev["type"] = "message_start";
    ev["message"] = message;
    sse(out, "message_start", ev);
  }
  sse(out, "ping", OrderedJson{{"type", "ping"}});
  std::uint64_t index = 0;
  for (const ScriptBlock& b : script.blocks) {
    OrderedJson block;
    const char* delta_type = "text_delta";
    const char* delta_key = "text";
    switch (b.kind) {
      case ScriptBlock::Kind::Text:
        block["type"] = "text";
        block["text"] = "";
        break;
      case ScriptBlock::Kind::Thinking:
        block["type"] = "thinking";
        block["thinking"] = "";
        delta_type = "thinking_delta";
        delta_key = "thinking";
        break;
      case ScriptBlock::Kind::ToolUse:
        block["type"] = "tool_use";
        block["id"] = b.id;
        block["name"] = b.name;
        block["input"] = OrderedJson::object();
        delta_type = "input_json_delta";
        delta_key = "partial_json";
        break;
    }
    OrderedJson start;
    start["type"] = "content_block_start";
    start["index"] = index;
    start["content_block"] = block;
    sse(out, "content_block_start", start);
    for (const std::string& piece : b.deltas) {
      OrderedJson delta;
      delta["type"] = delta_type;
      delta[delta_key] = piece;
      OrderedJson ev;
      ev["type"] = "content_block_delta";
      ev["index"] = index;
      ev["delta"] = delta;
      sse(out, "content_block_delta", ev);
    }
    OrderedJson stop;
    stop["type"] = "content_block_stop";
    stop["index"] = index;
    sse(out, "content_block_stop", stop);
    ++index;
  }
  {
    OrderedJson delta;
    delta["stop_reason"] = script.stop_reason.empty() ? (calls_tools(script) ? "tool_use" : "end_turn")
                                                      : script.stop_reason;
    delta["stop_sequence"] = nullptr;
    OrderedJson usage;
    usage["input_tokens"] = script.input_tokens;
    usage["output_tokens"] = script.output_tokens;
    if (script.cache_read_tokens) usage["cache_read_input_tokens"] = *script.cache_read_tokens;
    if (script.cache_creation_tokens) usage["cache_creation_input_tokens"] = *script.cache_creation_tokens;
    OrderedJson ev;
    ev["type"] = "message_delta";
    ev["delta"] = delta;
    ev["usage"] = usage;
    sse(out, "message_delta", ev);
  }
  sse(out, "message_stop", OrderedJson{{"type", "message_stop"}});
  return out;
}

std::string openai_event_stream(const ReplyScript& script) {
  std::string out;
  {
    OrderedJson delta;
    delta["role"] = "assistant";
    delta["content"] = "";
    data_line(out, openai_chunk(delta, nullptr));
  }
  std::uint64_t tool_index = 0;
  for (const ScriptBlock& b : script.blocks) {
    if (b.kind == ScriptBlock::Kind::Thinking) continue;  // no thinking in this protocol
    if (b.kind == ScriptBlock::Kind::Text) {
      for (const std::string& piece : b.deltas) data_line(out, openai_chunk(OrderedJson{{"content", piece}}, nullptr));
      continue;
    }
    OrderedJson function;
    function["name"] = b.name;
    function["arguments"] = "";
    OrderedJson call;
    call["index"] = tool_index;
    call["id"] = b.id;
    call["type"] = "function";
    call["function"] = function;
    data_line(out, openai_chunk(OrderedJson{{"tool_calls", OrderedJson::array({call})}}, nullptr));
    for (const std::string& piece : b.deltas) {
      OrderedJson fragment;
      fragment["index"] = tool_index;
      fragment["function"] = OrderedJson{{"arguments", piece}};
      data_line(out, openai_chunk(OrderedJson{{"tool_calls", OrderedJson::array({fragment})}}, nullptr));
    }
    ++tool_index;
  }
  // The usage rides on the finishing chunk, so it reaches the Usage event.
  OrderedJson finish = openai_chunk(OrderedJson::object(),
                                    script.stop_reason.empty() ? (calls_tools(script) ? "tool_calls" : "stop")
                                                               : script.stop_reason);
  OrderedJson usage;
  usage["prompt_tokens"] = script.input_tokens;
  usage["completion_tokens"] = script.output_tokens;
  usage["total_tokens"] = script.input_tokens + script.output_tokens;
  finish["usage"] = usage;
  data_line(out, finish);
  out += "data: [DONE]\n\n";
  return out;
}

// ---- responses ----

ScriptedResponse ScriptedResponse::event_stream(std::string body, std::size_t chunk_size) {
  ScriptedResponse r;
  r.body = std::move(body);
  r.chunk_size = chunk_size;
  return r;
}

ScriptedResponse ScriptedResponse::anthropic(const ReplyScript& script, std::size_t chunk_size) {
  return event_stream(anthropic_event_stream(script), chunk_size);
}

ScriptedResponse ScriptedResponse::openai(const ReplyScript& script, std::size_t chunk_size) {
  return event_stream(openai_event_stream(script), chunk_size);
}

ScriptedResponse ScriptedResponse::error(int status, std::string body, std::string content_type) {
  ScriptedResponse r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  r.chunked = false;
  return r;
}

ScriptedResponse ScriptedResponse::redirect(int status, std::string location) {
  ScriptedResponse r;
  r.status = status;
  r.content_type = "text/plain";
  r.headers.emplace_back("Location", std::move(location));
  r.chunked = false;
  return r;
}

ScriptedResponse& ScriptedResponse::cut_off_after(std::size_t bytes) {
  ending = Ending::CutOff;
  ending_after = bytes;
  return *this;
}

ScriptedResponse& ScriptedResponse::stall_after(std::size_t bytes, bool probe) {
  ending = Ending::Stall;
  ending_after = bytes;
  probe_while_stalled = probe;
  return *this;
}

std::optional<std::string> ModelRequest::header(std::string_view lower_name) const {
  for (const auto& [k, v] : headers) {
    if (k == lower_name) return v;
  }
  return std::nullopt;
}

// ---- server ----

struct FakeModelServer::Impl {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::atomic<bool> stopping{false};

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::deque<ScriptedResponse> script;
  FakeModelServer::Responder responder;
  std::vector<ModelRequest> requests;
  std::function<void(const ModelRequest&)> inspect;
  bool client_gone = false;

  void handle(const httplib::Request& req, httplib::Response& res);
  // Writes the body as the response says; false drops the connection.
  bool stream(const ScriptedResponse& r, httplib::DataSink& sink);
  void mark_client_gone() {
    {
      std::lock_guard lock(mutex);
      client_gone = true;
    }
    changed.notify_all();
  }
};

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

void FakeModelServer::Impl::handle(const httplib::Request& req, httplib::Response& res) {
  ModelRequest rec;
  rec.method = req.method;
  rec.path = req.target.empty() ? req.path : req.target;
  for (const auto& [k, v] : req.headers) {
    // httplib adds these itself; they were not sent by the client.
    if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
    rec.headers.emplace_back(lower(k), v);
  }
  rec.body = req.body;
  std::optional<ScriptedResponse> next;
  FakeModelServer::Responder respond;
  {
    std::lock_guard lock(mutex);
    if (inspect) {
      inspect(rec);
      rec.body.clear();
      rec.body.shrink_to_fit();
    }
    requests.push_back(rec);
    if (!script.empty()) {
      next = std::move(script.front());
      script.pop_front();
    } else {
      respond = responder;
    }
  }
  changed.notify_all();
  if (respond) next = respond(rec);
  if (!next) {
    res.status = 500;
    res.set_content(R"({"error":{"type":"api_error","message":"no scripted response"}})", "application/json");
    return;
  }
  auto r = std::make_shared<ScriptedResponse>(std::move(*next));
  res.status = r->status;
  for (const auto& [k, v] : r->headers) res.set_header(k, v);
  const bool plain = r->ending == ScriptedResponse::Ending::Complete && r->chunk_size == 0 &&
                     r->chunk_delay.count() == 0 && !r->chunked;
  if (plain) {
    res.set_content(r->body, r->content_type);
    return;
  }
  if (r->chunked) {
    res.set_chunked_content_provider(r->content_type, [this, r](std::size_t, httplib::DataSink& sink) {
      if (!stream(*r, sink)) return false;
      sink.done();
      return true;
    });
  } else {
    res.set_content_provider(r->body.size(), r->content_type,
                             [this, r](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               if (offset != 0) return false;  // everything goes out in the first call
                               return stream(*r, sink);
                             });
  }
}

bool FakeModelServer::Impl::stream(const ScriptedResponse& r, httplib::DataSink& sink) {
  const std::size_t limit = std::min(r.body.size(), r.ending_after);
  const std::size_t step = r.chunk_size == 0 ? std::max<std::size_t>(limit, 1) : r.chunk_size;
  for (std::size_t at = 0; at < limit; at += step) {
    if (stopping) return false;
    if (at != 0 && r.chunk_delay.count() > 0) std::this_thread::sleep_for(r.chunk_delay);
    if (!sink.write(r.body.data() + at, std::min(step, limit - at))) {
      // A client that leaves before the stall has gone all the same.
      if (r.probe_while_stalled) mark_client_gone();
      return false;
    }
  }
  switch (r.ending) {
    case ScriptedResponse::Ending::Complete: return true;
    case ScriptedResponse::Ending::CutOff: return false;
    case ScriptedResponse::Ending::Stall: break;
  }
  int ticks = 0;
  while (!stopping) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (r.probe_while_stalled && ++ticks % 2 == 0) {
      if (!sink.write(":\n", 2)) {
        mark_client_gone();
        return false;
      }
    }
  }
  return false;
}

FakeModelServer::FakeModelServer() : impl_(std::make_shared<Impl>()) {
  std::signal(SIGPIPE, SIG_IGN);  // a write to a client that left must fail, not kill the tests
  Impl* impl = impl_.get();
  auto handler = [impl](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); };
  impl->server.set_tcp_nodelay(true);  // headers and body go out in separate writes
  impl->server.Post(".*", handler);
  impl->server.Get(".*", handler);
  impl->server.Put(".*", handler);
  impl->server.Delete(".*", handler);
  impl->port = impl->server.bind_to_any_port("127.0.0.1");
  if (impl->port <= 0) throw std::runtime_error("fake model server: cannot bind");
  impl->thread = std::thread([impl] { impl->server.listen_after_bind(); });
  for (int i = 0; i < 500 && !impl->server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

FakeModelServer::~FakeModelServer() { stop(); }

void FakeModelServer::stop() {
  if (!impl_->thread.joinable()) return;
  impl_->stopping = true;
  impl_->server.stop();
  impl_->thread.join();
}

std::string FakeModelServer::base_url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

int FakeModelServer::port() const { return impl_->port; }

void FakeModelServer::enqueue(ScriptedResponse response) {
  std::lock_guard lock(impl_->mutex);
  impl_->script.push_back(std::move(response));
}

void FakeModelServer::respond_with(Responder responder) {
  std::lock_guard lock(impl_->mutex);
  impl_->responder = std::move(responder);
}

std::vector<ModelRequest> FakeModelServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

std::size_t FakeModelServer::request_count() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests.size();
}

void FakeModelServer::inspect_bodies(std::function<void(const ModelRequest&)> inspect) {
  std::lock_guard lock(impl_->mutex);
  impl_->inspect = std::move(inspect);
}

bool FakeModelServer::wait_for_client_gone(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->client_gone; });
}

bool FakeModelServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->requests.size() >= count; });
}

}  // namespace tolvo::test
