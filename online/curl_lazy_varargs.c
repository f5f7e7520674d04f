// curl_easy_setopt and curl_easy_getinfo for curl_lazy.cpp. They are C
// because va_start after a parameter of enum type (CURLoption, CURLINFO) is
// undefined in C++, while in C the enum is its underlying integer type.

#include <stdarg.h>

#include "online/curl_lazy_varargs.h"

// Every option takes exactly one argument, whose type libcurl derives from
// the option number's range; it is read back with that type and passed on.
CURLcode(curl_easy_setopt)(CURL* handle, CURLoption option, ...) {
    KelvoCurlSetopt setopt = kelvoCurlSetopt();
    if (!setopt) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    CURLcode rc;
    if (option < CURLOPTTYPE_OBJECTPOINT) {
        rc = setopt(handle, option, va_arg(args, long));
    } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
        rc = setopt(handle, option, va_arg(args, void*));
    } else if (option < CURLOPTTYPE_OFF_T) {
        rc = setopt(handle, option, va_arg(args, void (*)(void)));
    } else if (option < CURLOPTTYPE_BLOB) {
        rc = setopt(handle, option, va_arg(args, curl_off_t));
    } else {
        rc = setopt(handle, option, va_arg(args, void*));
    }
    va_end(args);
    return rc;
}

// Every query takes one pointer to where its answer goes.
CURLcode(curl_easy_getinfo)(CURL* handle, CURLINFO info, ...) {
    KelvoCurlGetinfo getinfo = kelvoCurlGetinfo();
    if (!getinfo) return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    CURLcode rc = getinfo(handle, info, va_arg(args, void*));
    va_end(args);
    return rc;
}
