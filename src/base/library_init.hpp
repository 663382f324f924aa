#pragma once
// The libraries that read the environment when they start, started once per process on the
// calling thread: the add-on calls this when it loads, on the JavaScript thread, so that none of
// them reads the environment on a pool thread while the host may be assigning to it. Code that
// uses a library calls this too (it costs nothing after the first time): tests need nothing else.

namespace tolvo::base {

// libcurl and OpenSSL beneath it (OPENSSL_CONF, SSLKEYLOGFILE), libxml2 (its memory-debugging
// switches) and the C library's character-set converters (GCONV_PATH).
void init_libraries();

}  // namespace tolvo::base
