#include "llm/http_client_factory.hpp"

namespace tolvo::llm {

std::shared_ptr<base::HttpClient> create_http_client(bool http1_only) {
  base::HttpClientOptions options;
  options.http1_only = http1_only;
  try {
    return std::make_shared<base::HttpClient>(options);
  } catch (...) {
    // A client that cannot be built with these settings falls back to the plain default one.
    return std::make_shared<base::HttpClient>();
  }
}

}  // namespace tolvo::llm
