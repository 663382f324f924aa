#pragma once
// The one factory of the model clients' HTTP client: proxies off, HTTP/1.1 only when asked, no
// time-outs of its own. Each provider builds one at construction and reuses it (pooling).

#include "base/http_client.hpp"

#include <memory>

namespace tolvo::llm {

std::shared_ptr<base::HttpClient> create_http_client(bool http1_only);

}  // namespace tolvo::llm
