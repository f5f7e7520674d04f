/*
 * Lists the files of a folder whose extension matches a pattern, sorted by name ignoring ASCII
 * case, and if asked then walks its subfolders the same way, depth first. It also tells whether a
 * path is a folder, gives a file's size, and gets a media file's duration from the engine.
 */
#include "playback/local_library.h"

#include <algorithm>
#include <filesystem>

#include "engine/engine.h"
#include "playback/song_rules.h"

namespace fs = std::filesystem;

namespace {

// Folds only A to Z, so the bytes of UTF-8 names are left as they are.
std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return s;
}

// The extension a pattern asks for, lower case without the dot; "" for all files.
std::string patternExtension(std::string_view pattern) {
    std::string p(pattern);
    // Examples: "*.MP3" gives "mp3", "flac" becomes "*.flac" and gives "flac", and "*.m*4a" gives
    // "m4a" once the stray '*' is removed.
    if (p.empty() || p == "*" || p == "*.*") return {};
    if (p.find("*.") == std::string::npos) p = "*." + p;
    std::string ext = p.substr(p.find("*.") + 2);
    ext.erase(std::remove(ext.begin(), ext.end(), '*'), ext.end());
    return lowerAscii(ext);
}

}  // namespace

const std::vector<std::string>& scannedExtensions() {
    static const std::vector<std::string> kExtensions = {"mp3", "flac", "wav", "wma", "ogg", "ape", "m4a"};
    return kExtensions;
}

bool isDirectory(std::string_view path) {
    if (path.empty()) return false;
    std::error_code ec;
    return fs::is_directory(fs::path(std::string(path)), ec);
}

void findFilesRecursive(std::string_view folder, std::string_view pattern, bool intoSubFolders,
                        const std::function<void(const std::string&, const std::string&)>& callback) {
    std::string ext = patternExtension(pattern);
    std::error_code ec;
    fs::directory_iterator it(fs::path(std::string(folder)), fs::directory_options::skip_permission_denied, ec);
    // A folder that cannot be opened yields no callbacks and no error.
    if (ec) return;
    std::vector<fs::path> files, folders;
    for (const auto& entry : it) {
        std::error_code e2;
        if (entry.is_directory(e2)) {
            folders.push_back(entry.path());
        } else if (entry.is_regular_file(e2)) {
            std::string name = entry.path().filename().string();
            std::string dotExt = entry.path().extension().string();
            // ".Mp3" matches "mp3"; a file with no extension is listed only when the pattern asks
            // for all files.
            if (ext.empty() || (dotExt.size() > 1 && lowerAscii(dotExt.substr(1)) == ext)) files.push_back(entry.path());
        }
    }
    auto byName = [](const fs::path& a, const fs::path& b) {
        std::string la = lowerAscii(a.filename().string()), lb = lowerAscii(b.filename().string());
        // Names equal apart from case fall back to a case-sensitive comparison, so the order does
        // not depend on the order the folder was read in.
        return la != lb ? la < lb : a.filename() < b.filename();
    };
    std::sort(files.begin(), files.end(), byName);
    // All of a folder's own files come before any file in its subfolders.
    for (const auto& f : files) callback(f.filename().string(), f.string());
    if (!intoSubFolders) return;
    std::sort(folders.begin(), folders.end(), byName);
    for (const auto& d : folders) findFilesRecursive(d.string(), pattern, true, callback);
}

std::int64_t mediaDurationMs(std::string_view path) { return engine::fileDurationMs(std::string(path)); }

std::string mediaDurationText(std::string_view path, int mode) {
    return durationTextForMode(mediaDurationMs(path), mode);
}

std::int64_t fileSize(std::string_view path) {
    std::error_code ec;
    auto size = fs::file_size(fs::path(std::string(path)), ec);
    // A failure gives 0, the same as an empty file.
    return ec ? 0 : static_cast<std::int64_t>(size);
}
