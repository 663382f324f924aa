/*
 * Turns a URL into page text for the model. execute() reads the arguments and calls fetch_url(),
 * which answers from the cache or else follows redirects within one site, reads a bounded body,
 * and renders and caps it off the task threads. One deadline and one cancellation token run
 * through transfer and rendering. Concurrent calls share the cache behind an async read/write
 * lock; converted page text goes into it, errors and redirect notices do not. Failures travel as
 * exceptions until execute() makes them an error output.
 */
#include "tools/builtin/web_fetch.hpp"

#include "base/ascii.hpp"
#include "base/charset.hpp"
#include "base/log.hpp"
#include "base/runtime.hpp"
#include "base/utf8.hpp"
#include "tools/args.hpp"
#include "tools/builtin/html_to_text.hpp"
#include "tools/builtin/web_http_status.hpp"
#include "tools/builtin/web_url.hpp"
#include "tools/description.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

namespace tolvo::tools {
namespace {

constexpr std::string_view kTarget = "tolvo_tools::builtin::web_fetch";
constexpr std::string_view kUserAgent = "Mozilla/5.0 (compatible; Tolvo/1.0; +https://tolvo.example)";
constexpr std::size_t kRenderWidth = 100;

// When a client cannot be built from these options, a default one takes its place, so the options
// alone do not stop the tool from being constructed.
std::shared_ptr<base::HttpClient> make_client(const base::HttpClientOptions& options) {
  try {
    return std::make_shared<base::HttpClient>(options);
  } catch (...) {
    return std::make_shared<base::HttpClient>();
  }
}

bool is_redirect(std::uint16_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A header value counts only when it is visible ASCII (tabs allowed).
bool is_visible_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

ToolError cancelled_error() { return ToolError::execution_failed("Request cancelled"); }

ToolError request_error(const base::HttpError& e, std::uint64_t timeout_secs) {
  switch (e.kind()) {
    case base::HttpError::Kind::Cancelled:
      return cancelled_error();
    case base::HttpError::Kind::Timeout:
      return ToolError::timeout(timeout_secs);
    case base::HttpError::Kind::Connect:
      return ToolError::execution_failed(std::string("Connection failed: ") + e.what());
    default:
      return ToolError::execution_failed(std::string("Request failed: ") + e.what());
  }
}

// The page as text, by its media type: HTML rendered, other text as it is, anything else a
// short notice.
// `should_stop` ends the rendering of a page early (HtmlRenderStopped).
std::string convert(const std::string& body, const std::string& content_type, const std::string& page_url,
                    std::function<bool()> should_stop) {
  std::string text = base::decode_body_text(body, content_type);
  // Matched as a substring, so "text/html; charset=utf-8" counts too. This test has to precede the
  // one for "text/", which an HTML type would also pass, coming back as raw markup.
  if (content_type.find("text/html") != std::string::npos ||
      content_type.find("application/xhtml") != std::string::npos) {
    HtmlToTextOptions options;
    options.width = kRenderWidth;
    options.base_url = page_url;
    options.should_stop = std::move(should_stop);
    return html_to_text(text, options);
  }
  if (content_type.find("text/") != std::string::npos ||
      content_type.find("application/json") != std::string::npos) {
    return text;
  }
  return "[Binary content of type: " + content_type + "]\n\nContent length: " + std::to_string(text.size()) +
         " bytes";
}

std::string cap_content(std::string text) {
  if (text.size() <= kWebFetchMaxContentBytes) return text;
  const std::size_t total = text.size();
  // Cuts at the start of a character so that no UTF-8 sequence is split: if a three-byte character
  // begins at byte 99,999, the cut falls there and not at 100,000. The notice comes on top of the
  // cap.
  text.resize(base::floor_char_boundary(text, kWebFetchMaxContentBytes));
  text += "\n\n[Content truncated. Total length: " + std::to_string(total) + " characters]";
  return text;
}

}  // namespace

WebFetchTool::WebFetchTool() : WebFetchTool(WebFetchOptions{}) {}

// clock_ is copied from the options before the cache's initialiser moves the same clock away.
// Members are initialised in the order the class declares them, so clock_ must stay declared ahead
// of cache_.
WebFetchTool::WebFetchTool(WebFetchOptions options)
    : client_(make_client(options.http)),
      clock_(options.clock),
      cache_(std::make_shared<Cache>(std::move(options.clock))),
      timeout_secs_(options.timeout_secs) {}

std::string WebFetchTool::normalize_url(std::string_view url) {
  constexpr std::string_view kPlain = "http://";
  if (base::ascii_istarts_with(url, kPlain)) return "https://" + std::string(url.substr(kPlain.size()));
  return std::string(url);
}

asio::awaitable<WebFetchTool::Fetched> WebFetchTool::fetch_url(std::string url, std::uint64_t timeout_secs,
                                                               base::CancellationToken cancel) const {
  // Own references: the tool may be unregistered while a call is still running.
  auto client = client_;
  auto cache = cache_;
  auto now = [clock = clock_] { return clock ? clock() : std::chrono::steady_clock::now(); };
  const std::string normalized = normalize_url(url);

  {
    // The key is the upgraded URL, so the http and https forms of an address share an entry. The
    // read lock is dropped before the transfer starts; two calls that miss at the same time
    // therefore both download the page.
    auto guard = co_await cache->lock.read();
    if (auto hit = cache->cache.get(normalized)) {
      base::log_debug(kTarget, "Cache hit for URL: " + normalized);
      co_return Fetched{Fetched::Kind::Content, std::move(*hit)};
    }
  }

  std::string error;
  const auto parsed = web::parse_web_url(normalized, &error);
  if (!parsed) throw ToolError::invalid_parameters("Invalid URL: " + error);
  if (parsed->scheme != "https") {
    throw ToolError::invalid_parameters("Unsupported URL scheme: " + parsed->scheme +
                                        ". Only http/https are allowed.");
  }

  // One deadline for the whole exchange: every redirect hop and the body share it.
  const auto deadline = now() + std::chrono::seconds(timeout_secs);
  std::string current = parsed->text;  // spaces and other bytes a browser encodes are encoded
  std::unique_ptr<base::HttpResponse> response;
  for (int hop = 0;; ++hop) {
    // Worked out again for each hop: if the first request takes 12 of 30 seconds, the next one
    // gets 18,000 ms. Less than a millisecond left rounds down to 0 and counts as timed out.
    const auto remaining =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now());
    if (cancel.is_cancelled()) throw cancelled_error();
    if (remaining.count() <= 0) throw ToolError::timeout(timeout_secs);
    base::HttpRequest request;
    request.method = "GET";
    request.url = current;
    request.headers.emplace_back("user-agent", std::string(kUserAgent));
    request.timeout = remaining;
    request.cancel = cancel;
    std::optional<ToolError> failure;
    try {
      response = co_await client->send(std::move(request));
    } catch (const base::HttpError& e) {
      failure = request_error(e, timeout_secs);
    }
    if (failure) throw std::move(*failure);

    if (!is_redirect(response->status())) break;
    const auto location = response->header("location");
    if (!location) break;  // a redirect without a target is reported by its status below
    const auto target = web::resolve_web_url(current, *location, &error);
    if (!target) throw ToolError::execution_failed("Request failed: redirect to an unusable location: " + error);
    // Only the web's own schemes are followed; any other (file:, ftp:, ...) is refused by name
    // before its host is even looked at.
    if (target->scheme != "http" && target->scheme != "https") {
      throw ToolError::execution_failed("Request failed: redirect to unsupported scheme " + target->scheme);
    }
    // Plain http is upgraded as for the first request, so the site is judged on the address
    // that would really be requested: its host and its port.
    const std::string next = target->scheme == "http" ? normalize_url(target->text) : target->text;
    const auto next_url = web::parse_web_url(next, &error);
    if (!next_url || !next_url->same_site(*parsed)) {
      co_return Fetched{Fetched::Kind::RedirectNotice,
                        "URL redirected to a different host: " + target->text +
                            "\nPlease make a new request with this URL if you want to fetch the content."};
    }
    // hop counts from 0, so the tenth redirect arrives at hop 9 and is followed, and the eleventh,
    // at hop 10, throws. A redirect to another site has already returned its notice by then, even
    // at the limit.
    if (hop + 1 > kWebFetchMaxRedirects) {
      throw ToolError::execution_failed("Request failed: too many redirects (more than " +
                                        std::to_string(kWebFetchMaxRedirects) + ")");
    }
    current = next_url->text;
    response.reset();
  }

  const std::uint16_t status = response->status();
  if (status < 200 || status > 299) {
    throw ToolError::execution_failed("HTTP error: " + std::to_string(status) + " " +
                                      std::string(web::canonical_reason(status).value_or("Unknown")));
  }

  // A missing type, or one with bytes outside visible ASCII, is treated as HTML. The second case
  // matters because convert() repeats the type in its notice for binary content.
  std::string content_type = response->header("content-type").value_or("text/html");
  if (!is_visible_ascii(content_type)) content_type = "text/html";

  // Read no more than the cap: a larger page is cut here, before it is ever held whole.
  std::string body;
  std::optional<ToolError> failure;
  try {
    while (auto chunk = co_await response->next_chunk()) {
      // Cannot wrap around, because body never grows past the cap of 10,485,760 bytes: with
      // 10,485,000 held, room is 760, and a chunk of 1,000 bytes adds its first 760 and ends the
      // loop.
      const std::size_t room = kWebFetchMaxBodyBytes - body.size();
      if (chunk->size() > room) {
        body.append(*chunk, 0, room);
        break;
      }
      body += *chunk;
    }
  } catch (const base::HttpError& e) {
    failure = e.kind() == base::HttpError::Kind::Cancelled
                  ? cancelled_error()
                  : ToolError::execution_failed(std::string("Failed to read response body: ") + e.what());
  }
  response.reset();
  if (failure) throw std::move(*failure);

  // Decoding and rendering a large page takes a while: keep it off the task threads, and let
  // the call's deadline and token end it as they end the transfer.
  auto should_stop = [cancel, deadline, now] { return cancel.is_cancelled() || now() >= deadline; };
  auto work = [body = std::move(body), content_type, current, should_stop]() -> std::optional<std::string> {
    try {
      return cap_content(convert(body, content_type, current, should_stop));
    } catch (const HtmlRenderStopped&) {
      return std::nullopt;
    }
  };
  std::optional<std::string> converted = co_await base::blocking(std::move(work));
  // An empty optional does not say why rendering stopped, so the token is asked again; if it is
  // not cancelled, the deadline was the cause.
  if (!converted) throw cancel.is_cancelled() ? cancelled_error() : ToolError::timeout(timeout_secs);
  std::string text = std::move(*converted);

  {
    // Stored under the requested URL rather than the final address, so repeating a redirected
    // request can hit as well. The text is already rendered and capped, so a hit needs no further
    // work.
    auto guard = co_await cache->lock.write();
    cache->cache.prune_stale();
    cache->cache.set(normalized, text);
  }
  co_return Fetched{Fetched::Kind::Content, std::move(text)};
}

std::string WebFetchTool::name() const { return "web_fetch"; }

std::string WebFetchTool::description() const {
  static const std::string desc = ToolDescriptions::get("web_fetch", kWebFetchDescription);
  return desc;
}

Json WebFetchTool::parameters_schema() const {
  Json schema = Json::object();
  schema["type"] = "object";
  schema["properties"]["url"] = {
      {"type", "string"}, {"format", "uri"}, {"description", "The URL to fetch content from"}};
  // The prompt is not acted on here: execute() only repeats it above the page text.
  schema["properties"]["prompt"] = {
      {"type", "string"}, {"description", "What information to extract or how to process the content"}};
  schema["required"] = Json::array({"url", "prompt"});
  return schema;
}

asio::awaitable<ToolOutput> WebFetchTool::execute(Json args, ToolContext ctx) const {
  // Both arguments are read outside the try block, so an exception from here reaches the caller,
  // whereas a failed fetch becomes an error output.
  const std::string url = required_string(args, "url");
  const std::string prompt = required_string(args, "prompt");
  base::log_info(kTarget, "Fetching URL: " + url + " with prompt: " + prompt);

  std::optional<Fetched> fetched;
  std::optional<std::string> failure;
  try {
    fetched = co_await fetch_url(url, timeout_secs_, ctx.cancel_token);
  } catch (const ToolError& e) {
    failure = e.display();
  } catch (const std::exception& e) {
    failure = ToolError::execution_failed(std::string("Request failed: ") + e.what()).display();
  }
  if (failure) co_return ToolOutput::error("Failed to fetch " + url + ": " + *failure);
  // A redirect notice counts as success, since its text tells the model which address to ask for
  // next.
  if (fetched->kind == Fetched::Kind::RedirectNotice) co_return ToolOutput::success(std::move(fetched->text));
  if (fetched->text.empty()) co_return ToolOutput::error("No content retrieved from URL");
  co_return ToolOutput::success("## Content from: " + url + "\n\n### Prompt: " + prompt + "\n\n---\n\n" +
                                fetched->text);
}

ConfirmationLevel WebFetchTool::confirmation_level(const Json& /*args*/) const { return ConfirmationLevel::Once; }

}  // namespace tolvo::tools
