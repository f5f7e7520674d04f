#pragma once
// What every route of kelvo-api-server shares: reading query ids, and writing
// JSON replies, files and errors the way the service writes them.

#include <cstdint>
#include <filesystem>
#include <string>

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
std::string readWholeFile(const std::filesystem::path& path, bool* ok);
std::string withBareSlashes(const std::string& json);
std::string escapeHtml(const std::string& text);
std::string artistNames(const CatalogueSong& s);

// status 0: the HTTP status that goes with the reply's "code".
void sendJson(httplib::Response& res, JsonDocument& doc, int status = 0);
void sendError(httplib::Response& res, std::int64_t code, const std::string& message);
// The file's bytes, or 404 when it cannot be read (also for an empty path).
void sendFile(httplib::Response& res, const std::filesystem::path& path, const char* type);

}  // namespace replies
