#pragma once
// What every route of kelvo-api-server shares: reading query ids, and writing
// JSON replies, files and errors the way the service writes them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "server/catalogue.h"

class JsonDocument;

namespace httplib {
struct Response;
}

namespace replies {

std::int64_t nowMs();

// A decimal id of a query; -1 for anything else.
std::int64_t parseId(const std::string& text);

std::string lower(std::string s);
bool containsNoCase(const std::string& text, const std::string& needle);
std::string randomHex(std::size_t bytes);
std::string withBareSlashes(const std::string& json);
std::string escapeHtml(const std::string& text);
std::string artistNames(const CatalogueSong& s);

// status 0: the HTTP status that goes with the reply's "code".
void sendJson(httplib::Response& res, JsonDocument& doc, int status = 0);
void sendError(httplib::Response& res, std::int64_t code, const std::string& message);
// The file's bytes, or 404 when it cannot be read (also for an empty path).
void sendFile(httplib::Response& res, const std::filesystem::path& path, const char* type);

// JSON replies that depend on nothing but a key made from the request (the
// catalogue does not change while the server runs), kept for the next request
// with the same key. Bounded: past its size it starts over.
class ReplyCache {
public:
    explicit ReplyCache(std::size_t maxBytes) : maxBytes_(maxBytes) {}

    // Answers from the cache when it holds key; otherwise build answers, and
    // a JSON answer is kept.
    void answer(httplib::Response& res, const std::string& key, const std::function<void()>& build);

private:
    struct Kept {
        int status = 0;
        std::string body;
    };
    const std::size_t maxBytes_;
    mutable std::shared_mutex mutex_;  // guards kept_ and bytes_
    std::unordered_map<std::string, std::shared_ptr<const Kept>> kept_;
    std::size_t bytes_ = 0;
};

}  // namespace replies
