#include "base/library_init.hpp"

#include <curl/curl.h>
#include <iconv.h>
#include <libxml/parser.h>

#include <mutex>

namespace tolvo::base {

void init_libraries() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    xmlInitParser();
    // The first converter opened loads the C library's converter configuration.
    iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
    if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
  });
}

}  // namespace tolvo::base
