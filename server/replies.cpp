/*
 * Helpers shared by the routes: decimal ids, ASCII case-insensitive matching, random hex tokens,
 * HTML escaping and the JSON replies. `sendJson` is the one exit for JSON. It derives the HTTP
 * status from the document's "code" and rewrites two serializer escapes through `withBareSlashes`.
 * `sendError` builds on it. `ReplyCache` sits in front of a builder callback and stores status and
 * body under a shared mutex, emptying itself whenever a new entry would exceed its byte budget.
 */
#include "server/replies.h"

#include <httplib.h>
#include <sodium.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "foundation/json.h"

namespace replies {

// `steady_clock` is monotonic, but its epoch is unspecified, so the result only serves for
// differences, not wall-clock times.
std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t parseId(const std::string& text) {
    // With at most 18 digits the value stays below 10^18, under the int64 maximum, so the loop
    // cannot overflow. Signs and spaces are rejected, while leading zeros are accepted ("007"
    // gives 7).
    if (text.empty() || text.size() > 18) return -1;
    std::int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

std::string lower(std::string s) {
    for (char& c : s) {
        // ASCII letters only: the bytes of UTF-8 multibyte characters pass through unchanged.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

bool containsNoCase(const std::string& text, const std::string& needle) {
    // An empty needle always matches, since `find("")` returns 0.
    return lower(text).find(lower(needle)) != std::string::npos;
}

std::string randomHex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    randombytes_buf(raw.data(), raw.size());
    // `sodium_bin2hex` writes a terminating NUL, hence the extra byte, which `pop_back` then
    // drops. `randomHex(32)` gives 64 characters.
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
    hex.pop_back();
    return hex;
}

// The serializer writes "/" as "\/" and a line feed as "\u000a"; the service
// writes a bare "/" and "\n", and the player cuts stream addresses out of the
// raw text, so those two escapes are rewritten (and only those: an escaped
// backslash stays escaped).
std::string withBareSlashes(const std::string& json) {
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        // A backslash as the very last character has no partner and is copied by the plain path
        // below.
        if (json[i] == '\\' && i + 1 < json.size()) {
            if (json[i + 1] == '/') {
                out += '/';
            } else if (json.compare(i + 1, 5, "u000a") == 0) {
                out += "\\n";
                i += 4;
            } else {
                // Any other escape is copied as a pair, so the second character is never taken as
                // the start of a new escape. For example, "\\/" stays an escaped backslash
                // followed by a bare '/'.
                out += json[i];
                out += json[i + 1];
            }
            ++i;
            continue;
        }
        out += json[i];
    }
    return out;
}

std::string escapeHtml(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string artistNames(const CatalogueSong& s) {
    std::string names;
    for (const auto& a : s.artists) {
        // Names are joined with "/", e.g. "A/B"; a song with no artists gives "".
        if (!names.empty()) names += "/";
        names += a.name;
    }
    return names;
}

namespace {

// The HTTP status that goes with a reply's code, as the public API server
// sets it: the code itself, except for the codes that travel with 200.
int statusForCode(std::int64_t code) {
    // For example, 800 gives 200, 404 gives 404 and 200 gives 200. Anything outside 101–599, such
    // as 100, 600 or -1, gives 400.
    switch (code) {
        case 201: case 302: case 400: case 502: case 509: case 800: case 801: case 802: case 803: return 200;
        default: return code > 100 && code < 600 ? static_cast<int>(code) : 400;
    }
}

}  // namespace

void sendJson(httplib::Response& res, JsonDocument& doc, int status) {
    // A document without "code" is treated as 200.
    std::int64_t code = doc.exists("code") ? doc.getInt64("code") : 200;
    res.status = status ? status : statusForCode(code);
    res.set_content(withBareSlashes(doc.toJson()), "application/json; charset=utf-8");
}

void sendError(httplib::Response& res, std::int64_t code, const std::string& message) {
    JsonDocument doc;
    doc.create();
    doc.setInt64("code", code);
    doc.setString("message", message);
    // The same text goes under both "message" and "msg".
    doc.setString("msg", message);
    sendJson(res, doc);
}

void sendFile(httplib::Response& res, const std::filesystem::path& path, const char* type) {
    // The whole file is read into memory. An empty path skips the read and answers 404, which
    // routes use when the entity was not found.
    std::optional<WholeFile> file = path.empty() ? std::nullopt : readWholeFile(path.string());
    if (!file) {
        res.status = 404;
        res.set_content("not found", "text/plain");
        return;
    }
    res.set_content(std::move(file->bytes), type);
}

void ReplyCache::answer(httplib::Response& res, const std::string& key, const std::function<void()>& build) {
    static const std::string kJsonType = "application/json; charset=utf-8";
    {
        // Readers share the lock. Entries are immutable `shared_ptr<const Kept>`, so a hit copies
        // the body out while holding the shared lock.
        std::shared_lock lock(mutex_);
        auto it = kept_.find(key);
        if (it != kept_.end()) {
            res.status = it->second->status;
            res.set_content(it->second->body, kJsonType);
            return;
        }
    }
    // `build` runs with no lock held, so two requests missing the same key can both build.
    // `emplace` keeps the first entry, and the second's size is not added.
    build();
    // Only replies with exactly this content type are kept. The status is stored with the body, so
    // whatever status `build` set is replayed on later hits.
    if (res.get_header_value("Content-Type") != kJsonType) return;
    auto kept = std::make_shared<const Kept>(Kept{res.status, res.body});
    std::unique_lock lock(mutex_);
    // The charge is the key plus body bytes; the map's own overhead is not counted.
    std::size_t size = key.size() + res.body.size();
    // The cache is emptied whole rather than trimmed. With maxBytes 100, bytes_ 90 and a new entry
    // of size 20, everything is cleared and then the 20 is added.
    if (bytes_ + size > maxBytes_) {
        kept_.clear();
        bytes_ = 0;
    }
    // An entry larger than `maxBytes_` on its own is never kept, though it has already emptied the
    // cache above.
    if (size <= maxBytes_ && kept_.emplace(key, std::move(kept)).second) bytes_ += size;
}

}  // namespace replies
