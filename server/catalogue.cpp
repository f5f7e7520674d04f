/*
 * Loads catalogue.json from a folder into the Catalogue's song, playlist and user lists. Display
 * texts are cleaned as they are read, while paths, phone numbers, e-mails and hashes are kept as
 * read. The first entry with no positive id, or with a media path leading outside the folder,
 * fails the whole load with a reason. Lookups by id scan the lists in order, and the password
 * helpers wrap libsodium's crypto_pwhash_str and its verifier.
 */
#include "server/catalogue.h"

#include <sodium.h>

#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "foundation/json.h"

namespace {

// Catalogue texts may hold line breaks and tabs; other control characters are
// dropped, so that every reply is valid JSON. The JSON reader gives a "\n"
// escape as CR LF; the catalogue means a line feed there, as the service
// sends it, so CR LF becomes LF again.
std::string cleanText(std::string text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        unsigned char u = static_cast<unsigned char>(c);
        // Only a CR directly before an LF is dropped, so "a\r\nb" becomes "a\nb" while a lone CR
        // stays. A byte such as 0x01 is removed by the next test.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (u < 0x20 && c != '\n' && c != '\r' && c != '\t') continue;
        out += c;
    }
    return out;
}

bool mediaPathIsSafe(const std::string& relative) {
    // An empty path means "no file" and passes.
    if (relative.empty()) return true;
    std::filesystem::path p(relative);
    if (p.is_absolute()) return false;
    // Compares whole components: "covers/../x" fails while "a..b/c" passes.
    for (const auto& part : p) {
        if (part == "..") return false;
    }
    return true;
}

std::vector<std::int64_t> idList(const JsonNode& node, const std::string& path) {
    std::vector<std::int64_t> ids;
    int n = node.count(path);
    // Reads each element by its index path, e.g. "playlists[2].tracks[0]", in order.
    for (int i = 0; i < n; ++i) ids.push_back(node.getInt64(path + "[" + std::to_string(i) + "]"));
    return ids;
}

std::string item(const std::string& list, int i, const std::string& member) {
    // item("songs", 3, "album.id") is "songs[3].album.id"; an empty member gives "songs[3]".
    return list + "[" + std::to_string(i) + "]" + (member.empty() ? "" : "." + member);
}

}  // namespace

std::optional<Catalogue> Catalogue::load(const std::filesystem::path& folder, std::string* error) {
    auto fail = [&](const std::string& why) -> std::optional<Catalogue> {
        if (error) *error = why;
        return std::nullopt;
    };
    std::optional<WholeFile> text = readWholeFile((folder / "catalogue.json").string());
    if (!text) return fail("cannot read " + (folder / "catalogue.json").string());
    JsonDocument doc;
    if (!doc.parse(text->bytes)) return fail("catalogue.json is not valid JSON");

    Catalogue c;
    c.folder = folder;
    for (int i = 0, n = doc.count("songs"); i < n; ++i) {
        CatalogueSong s;
        s.id = doc.getInt64(item("songs", i, "id"));
        s.name = cleanText(doc.getText(item("songs", i, "name")));
        for (int a = 0, m = doc.count(item("songs", i, "artists")); a < m; ++a) {
            std::string base = item("songs", i, "artists") + "[" + std::to_string(a) + "]";
            s.artists.push_back({doc.getInt64(base + ".id"), cleanText(doc.getText(base + ".name"))});
        }
        s.albumId = doc.getInt64(item("songs", i, "album.id"));
        s.album = cleanText(doc.getText(item("songs", i, "album.name")));
        s.durationMs = doc.getInt64(item("songs", i, "durationMs"));
        s.audioFile = doc.getText(item("songs", i, "audio"));
        s.coverFile = doc.getText(item("songs", i, "cover"));
        s.lyric = cleanText(doc.getText(item("songs", i, "lyric")));
        s.translatedLyric = cleanText(doc.getText(item("songs", i, "tlyric")));
        s.vipOnly = doc.getBool(item("songs", i, "vip"));
        for (int k = 0, m = doc.count(item("songs", i, "hotComments")); k < m; ++k) {
            std::string base = item("songs", i, "hotComments") + "[" + std::to_string(k) + "]";
            s.hotComments.push_back({doc.getInt64(base + ".user"), cleanText(doc.getText(base + ".content")),
                                     doc.getInt64(base + ".time"), doc.getInt64(base + ".likedCount")});
        }
        // Ids are checked after the whole entry is read; duplicate ids are not refused, and the
        // lookups below return the first.
        if (s.id <= 0) return fail("song " + std::to_string(i) + " has no id");
        if (!mediaPathIsSafe(s.audioFile) || !mediaPathIsSafe(s.coverFile)) {
            return fail("song " + std::to_string(s.id) + " names a file outside the catalogue");
        }
        c.songs.push_back(std::move(s));
    }
    for (int i = 0, n = doc.count("playlists"); i < n; ++i) {
        CataloguePlaylist p;
        p.id = doc.getInt64(item("playlists", i, "id"));
        p.name = cleanText(doc.getText(item("playlists", i, "name")));
        p.creatorId = doc.getInt64(item("playlists", i, "creator"));
        p.createTimeMs = doc.getInt64(item("playlists", i, "createTime"));
        p.description = cleanText(doc.getText(item("playlists", i, "description")));
        p.coverFile = doc.getText(item("playlists", i, "cover"));
        p.isPrivate = doc.getBool(item("playlists", i, "private"));
        p.likedList = doc.getBool(item("playlists", i, "liked"));
        p.trackIds = idList(doc, item("playlists", i, "tracks"));
        if (p.id <= 0) return fail("playlist " + std::to_string(i) + " has no id");
        if (!mediaPathIsSafe(p.coverFile)) return fail("playlist " + std::to_string(p.id) + " names a file outside");
        c.playlists.push_back(std::move(p));
    }
    for (int i = 0, n = doc.count("users"); i < n; ++i) {
        CatalogueUser u;
        u.id = doc.getInt64(item("users", i, "id"));
        u.nickname = cleanText(doc.getText(item("users", i, "nickname")));
        u.userName = cleanText(doc.getText(item("users", i, "userName")));
        u.phone = doc.getText(item("users", i, "phone"));
        u.email = doc.getText(item("users", i, "email"));
        u.passwordHash = doc.getText(item("users", i, "passwordHash"));
        u.qrLogin = doc.getBool(item("users", i, "qrLogin"));
        // Only an integer value sets the count; otherwise it stays empty and the account is not
        // VIP.
        if (doc.typeOf(item("users", i, "vipAnnualCount")) == kJsonInt64) {
            u.vipAnnualCount = doc.getInt64(item("users", i, "vipAnnualCount"));
        }
        u.avatarFile = doc.getText(item("users", i, "avatar"));
        u.playlistIds = idList(doc, item("users", i, "playlists"));
        u.dailySongIds = idList(doc, item("users", i, "daily"));
        if (u.id <= 0) return fail("user " + std::to_string(i) + " has no id");
        if (!mediaPathIsSafe(u.avatarFile)) return fail("user " + std::to_string(u.id) + " names a file outside");
        c.users.push_back(std::move(u));
    }
    // A manifest that is not an object is ignored, leaving manifestJson empty.
    if (doc.typeOf("manifest") == kJsonObject) c.manifestJson = doc.toJson("manifest");
    c.installerFile = doc.getText("installer");
    c.qrImageFile = doc.getText("qrImage");
    if (!mediaPathIsSafe(c.installerFile) || !mediaPathIsSafe(c.qrImageFile)) {
        return fail("the installer or the QR picture lies outside the catalogue");
    }
    // Values below 1 become 1; absent keys keep the defaults of 2 polls and 300 s.
    if (doc.exists("qrPollsPerStep")) c.qrPollsPerStep = std::max(1, doc.getInt32("qrPollsPerStep"));
    if (doc.exists("qrLifetimeSeconds")) c.qrLifetimeSeconds = std::max(1, doc.getInt32("qrLifetimeSeconds"));
    return c;
}

const CatalogueSong* Catalogue::song(std::int64_t id) const {
    // Linear scan; the first entry with the id wins.
    for (const auto& s : songs) {
        if (s.id == id) return &s;
    }
    return nullptr;
}

const CataloguePlaylist* Catalogue::playlist(std::int64_t id) const {
    for (const auto& p : playlists) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

const CatalogueUser* Catalogue::user(std::int64_t id) const {
    for (const auto& u : users) {
        if (u.id == id) return &u;
    }
    return nullptr;
}

std::filesystem::path Catalogue::mediaPath(const std::string& relative) const {
    // An empty name stays empty rather than becoming the folder itself.
    if (relative.empty()) return {};
    return folder / relative;
}

std::string hashPassword(const std::string& password) {
    if (sodium_init() < 0) return {};
    char out[crypto_pwhash_STRBYTES];
    // Uses libsodium's interactive limits; out is a NUL-terminated string that fits in
    // crypto_pwhash_STRBYTES.
    if (crypto_pwhash_str(out, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        return {};
    }
    return out;
}

bool verifyPassword(const std::string& hash, const std::string& password) {
    // A hash of crypto_pwhash_STRBYTES characters or more cannot be one that crypto_pwhash_str
    // wrote, since its buffer also holds the NUL; empty hashes, such as accounts without a
    // password, fail too.
    if (hash.empty() || hash.size() >= crypto_pwhash_STRBYTES || sodium_init() < 0) return false;
    return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}
