// Between curl_lazy.cpp, which opens libcurl, and curl_lazy_varargs.c, which
// defines its two variadic functions and forwards them.
#pragma once

#include <curl/curl.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef CURLcode (*KelvoCurlSetopt)(CURL*, CURLoption, ...);
typedef CURLcode (*KelvoCurlGetinfo)(CURL*, CURLINFO, ...);

// libcurl's own functions, or null when libcurl could not be loaded.
KelvoCurlSetopt kelvoCurlSetopt(void);
KelvoCurlGetinfo kelvoCurlGetinfo(void);

#ifdef __cplusplus
}
#endif
