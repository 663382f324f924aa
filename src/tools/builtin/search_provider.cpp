/*
 * Holds what the search back-ends share: mapping names to back-end types, encoding query text,
 * building a client, and fetching an answer with uniform failures. fetch_search_answer() sends the
 * request, checks the status and then reads the body, turning an HTTP error at each step into the
 * back-end's own wording. Those failures and the cancellation check all leave through
 * search_failed(), which throws.
 */
#include "tools/builtin/search_provider.hpp"

#include "base/charset.hpp"
#include "base/unicode.hpp"
#include "tools/builtin/web_http_status.hpp"

namespace tolvo::tools {

std::optional<SearchProviderType> search_provider_type_from_str(std::string_view text) {
  const std::string lower = base::to_lower(text);
  if (lower == "exa") return SearchProviderType::Exa;
  if (lower == "brave") return SearchProviderType::Brave;
  if (lower == "duckduckgo" || lower == "ddg") return SearchProviderType::DuckDuckGo;
  if (lower == "mock") return SearchProviderType::Mock;
  return std::nullopt;
}

std::string_view search_provider_type_name(SearchProviderType type) {
  switch (type) {
    case SearchProviderType::Exa: return "exa";
    case SearchProviderType::Brave: return "brave";
    case SearchProviderType::DuckDuckGo: return "duckduckgo";
    case SearchProviderType::Mock: return "mock";
  }
  // Reached only by a value outside the enumerators.
  return "exa";
}

std::string percent_encode_query(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The worst case is three bytes out for each byte in, so the string never has to grow again.
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // c is unsigned, so bytes from 0x80 up index the table correctly: 0xE9 gives 14 and 9,
      // "%E9".
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::shared_ptr<base::HttpClient> make_search_client(const base::HttpClientOptions& options) {
  try {
    return std::make_shared<base::HttpClient>(options);
  } catch (...) {
    // An exception from this default construction is not caught and reaches the caller.
    return std::make_shared<base::HttpClient>();
  }
}

namespace {

constexpr const char* kCancelled = "Search cancelled";

// The whole body as text in the charset of its content type. Throws base::HttpError.
asio::awaitable<std::string> read_body_text(std::unique_ptr<base::HttpResponse> response) {
  // The coroutine owns the response, which keeps it alive until the body has been read.
  const std::string content_type = response->header("content-type").value_or("");
  std::string bytes = co_await response->read_all();
  co_return base::decode_body_text(bytes, content_type);
}

}  // namespace

asio::awaitable<std::string> fetch_search_answer(std::shared_ptr<base::HttpClient> client, base::HttpRequest request,
                                                 SearchFailureTexts texts) {
  // These limits replace whatever the caller put in the request.
  request.max_body_bytes = kMaxSearchBodyBytes;
  request.follow_redirects = kMaxSearchRedirects;
  // A handler cannot co_await, so failures leave the try blocks as text first.
  std::unique_ptr<base::HttpResponse> response;
  std::optional<std::string> failure;
  try {
    response = co_await client->send(std::move(request));
  } catch (const base::HttpError& e) {
    // A cancelled request gets the same text for every back-end, without its own prefix.
    failure = e.kind() == base::HttpError::Kind::Cancelled ? kCancelled : texts.request + e.what();
  }
  if (failure) search_failed(std::move(*failure));

  const std::uint16_t status = response->status();
  if (status < 200 || status > 299) {
    std::string text = texts.status + web::status_text(status);
    if (texts.status_with_body) {
      std::string body;
      try {
        body = co_await read_body_text(std::move(response));
      } catch (const base::HttpError&) {
        // The status matters more than its body: if reading fails, even by cancellation, the
        // status is still reported and the text ends in ": ".
        body.clear();
      }
      text += ": " + body;
    }
    // This never returns, so the response moved away above is not used again below.
    search_failed(std::move(text));
  }

  std::string body;
  try {
    body = co_await read_body_text(std::move(response));
  } catch (const base::HttpError& e) {
    failure = e.kind() == base::HttpError::Kind::Cancelled ? kCancelled : texts.read + e.what();
  }
  if (failure) search_failed(std::move(*failure));
  co_return body;
}

void search_failed(std::string text) { throw ToolError::execution_failed(std::move(text)); }

void check_search_cancelled(const base::CancellationToken& cancel) {
  if (cancel.is_cancelled()) search_failed(kCancelled);
}

}  // namespace tolvo::tools
