#pragma once
// The login cookie at rest (setting NeteaseCookie). The only way to read and
// write it: stored sealed with the user's data-protection key, never in the
// clear; a value an older version stored in the clear is still read, and is
// sealed by the next save. The cookie is never logged or shown.
//
// When no key can be had (a key file that is not ours), a saved cookie is
// kept for this run only and the stored value is emptied.
//
// Safe from any thread.

#include <string>
#include <string_view>

void saveLoginCookie(std::string_view cookie);
// The cookie in the clear; "" when logged out.
std::string loadLoginCookie();
