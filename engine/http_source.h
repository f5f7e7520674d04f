#pragma once
// Rules of the address streams' downloads (http_source.cpp).

#include <string>

namespace engine::backend {

// The protocols a download may be redirected to: an https address stays on
// https, as the request functions have it; an http one may move to https.
const char* redirectProtocolsFor(const std::string& url);

}  // namespace engine::backend
