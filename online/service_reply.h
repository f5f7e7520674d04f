#pragma once
// What the catalogue, login and comment requests share: one GET of the API
// server that either gives the whole reply or nothing, and the checks that
// values taken from a reply pass before they go into an address or a path.

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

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

// A song, playlist or user id that may go into an address or a cache path:
// 1 to 20 decimal digits.
bool isServiceId(std::string_view id);

// An address from a reply that may be fetched: http:// or https:// and a host.
bool isWebAddress(std::string_view url);
