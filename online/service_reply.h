#pragma once
// What the catalogue, login and comment requests share: one GET of the API
// server that either gives the whole reply or nothing, and the checks that
// values taken from a reply pass before they go into an address or a path.

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/utilities.h"  // isDecimalId, for the ids that go into addresses

struct ServiceGet {
    std::string cookies{};  // sent when not empty
    bool mergeCookies = true;
    // Replies above this are not what any of these requests reads.
    std::size_t maxBytes = 32u << 20;
    const std::atomic<bool>* stop = nullptr;
};

// The reply text of a GET through requestViaWinHttp; nothing when the request
// failed, was stopped, was cut off or is larger than the limit, so a reader
// never sees part of a reply.
std::optional<std::string> getServiceReply(const std::string& url, const ServiceGet& get = {});


// An address from a reply that may be fetched: http:// or https:// and a host.
bool isWebAddress(std::string_view url);
