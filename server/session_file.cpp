/*
 * Reads and writes the sessions file: a version line, a catalogue line, and one "<account> <hex
 * hash>" line per session. A session is known only by an unkeyed 32-byte `crypto_generichash` of
 * its token. `formatSessionFile` produces exactly the text `parse` accepts. `readSessionFile`
 * checks type, owner, mode and size via `lstat`, reads through a descriptor opened without
 * following links and confirmed to be the same inode, and renames any rejected file aside.
 * `writeSessionFile` writes a temporary beside the target and renames it over the target.
 * `removeUnfinishedWrites` deletes leftovers matching that temporary name pattern.
 */
#include "server/session_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "platform/regular_file.h"

namespace {

// Any other first line rejects the whole file.
constexpr std::string_view kFirstLine = "kelvo-api-server sessions 1";
constexpr std::string_view kCatalogue = "catalogue ";
constexpr std::size_t kHexDigits = 2 * kSessionHashBytes;
// "9223372036854775807 " + the hash + "\n"
constexpr std::size_t kLongestLine = 19 + 1 + kHexDigits + 1;

std::string hashHex(std::string_view bytes) {
    // Used by `catalogueIdentity`: the hash of the folder path, as 64 lowercase hex digits.
    const std::string hash = sessionTokenHash(bytes);
    char hex[kHexDigits + 1];
    sodium_bin2hex(hex, sizeof hex, reinterpret_cast<const unsigned char*>(hash.data()), hash.size());
    // The array is NUL-terminated by `sodium_bin2hex`, and the returned string stops at that NUL.
    return hex;
}

bool isLowerHex(std::string_view text) {
    // Uppercase is rejected. `sodium_bin2hex` writes lowercase, so only text this code wrote
    // round-trips, and it must be exactly 64 digits.
    if (text.size() != kHexDigits) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// A positive decimal account id without leading zeros; -1 for anything else.
std::int64_t accountId(std::string_view text) {
    // Stricter than `parseId`: zero and leading zeros are refused, so each id has one spelling.
    // The 18-digit cap keeps the value within int64.
    if (text.empty() || text.size() > 18 || text[0] == '0') return -1;
    std::int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        v = v * 10 + (c - '0');
    }
    return v;
}

// The sessions of the text; false when a line is out of form.
bool parse(std::string_view text, SessionFileContents& out) {
    // Requiring a final '\n' rejects a file cut off mid-line. It also guarantees the `find` below
    // always finds a newline, so `end` is never npos.
    if (text.empty() || text.back() != '\n') return false;
    std::unordered_set<std::string> seen;
    std::size_t lineNo = 0;
    for (std::size_t pos = 0; pos < text.size(); ++lineNo) {
        std::size_t end = text.find('\n', pos);
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (lineNo == 0) {
            if (line != kFirstLine) return false;
        } else if (lineNo == 1) {
            if (line.substr(0, kCatalogue.size()) != kCatalogue || !isLowerHex(line.substr(kCatalogue.size()))) {
                return false;
            }
            out.catalogueId = line.substr(kCatalogue.size());
        } else {
            std::size_t space = line.find(' ');
            if (space == std::string_view::npos) return false;
            std::int64_t id = accountId(line.substr(0, space));
            std::string_view hex = line.substr(space + 1);
            if (id < 0 || !isLowerHex(hex)) return false;
            std::string hash(kSessionHashBytes, '\0');
            sodium_hex2bin(reinterpret_cast<unsigned char*>(hash.data()), hash.size(), hex.data(), hex.size(), nullptr,
                           nullptr, nullptr);
            // A hash repeated anywhere rejects the whole file, even when it appears under
            // different accounts.
            if (!seen.insert(hash).second) return false;
            out.sessions.push_back({id, std::move(hash)});
        }
    }
    // The version and catalogue lines are required, and zero sessions is valid.
    // "<version>\ncatalogue <hex>\n" ends with lineNo 2, so it returns true.
    return lineNo >= 2;
}

// The folder and the name of the file.
std::pair<std::string, std::string> folderAndName(const std::string& path) {
    const std::filesystem::path file(path);
    // "sessions" with no folder gives {".", "sessions"}; "/a/b" gives {"/a", "b"}.
    return {file.parent_path().empty() ? "." : file.parent_path().string(), file.filename().string()};
}

// mkostemp's six characters, which it takes from letters and digits.
constexpr std::string_view kTemporaryTail = "XXXXXX";

// For example, name "sessions" gives ".sessions.XXXXXX".
std::string temporaryTemplate(const std::string& name) { return "." + name + "." + std::string(kTemporaryTail); }

bool isTemporaryName(std::string_view entry, const std::string& name) {
    const std::string head = "." + name + ".";
    // Needs the exact length and prefix: ".sessions.a1B2c3" matches, while ".sessions.tmp" and
    // ".sessions.a1B2c3x" do not.
    if (entry.size() != head.size() + kTemporaryTail.size() || entry.substr(0, head.size()) != head) return false;
    for (char c : entry.substr(head.size())) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    }
    return true;
}

// Renames what lies at the path (the thing that was checked: same inode)
// beside it, so the user can look at it; the new name, or "" when it stays.
std::string setAside(const std::string& path, const struct stat& checked) {
    struct stat now {};
    // Renames only when the path still names the inode and device that were checked; if it is gone
    // or replaced, it is left alone and "" is returned.
    if (::lstat(path.c_str(), &now) != 0 || now.st_ino != checked.st_ino || now.st_dev != checked.st_dev) return {};
    char stamp[32];
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    // The stamp is local time to the second, so two set-asides in one second share it; the loop
    // below then appends "-2", "-3" and so on.
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    std::string aside = path + ".broken-" + stamp;
    // `rename` would overwrite an existing target, so the loop first finds a name that does not
    // exist yet.
    for (int n = 2; ::access(aside.c_str(), F_OK) == 0; ++n) aside = path + ".broken-" + stamp + "-" + std::to_string(n);
    return ::rename(path.c_str(), aside.c_str()) == 0 ? aside : std::string();
}

}  // namespace

std::string sessionTokenHash(std::string_view token) {
    unsigned char hash[kSessionHashBytes];
    // No key is used, so the same token always gives the same hash in every run. That is what lets
    // a stored hash match a client's cookie after a restart.
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(token.data()), token.size(), nullptr,
                       0);
    return std::string(reinterpret_cast<const char*>(hash), sizeof hash);
}

std::string catalogueIdentity(const std::filesystem::path& folder) {
    std::error_code ec;
    // Resolves links and dot segments in the part of the path that exists. On error the path is
    // hashed as given, so the same folder under two spellings could then differ.
    std::filesystem::path canonical = std::filesystem::weakly_canonical(folder, ec);
    return hashHex((ec ? folder : canonical).string());
}

std::size_t sessionFileLimit(std::size_t sessions) {
    // An upper bound: version line, catalogue line, then each session at the longest line of 85
    // bytes (19 + 1 + 64 + 1). With zero sessions it is 27 + 1 + 10 + 64 + 1 = 103.
    return kFirstLine.size() + 1 + kCatalogue.size() + kHexDigits + 1 + sessions * kLongestLine;
}

std::string formatSessionFile(const std::string& catalogueId, const std::vector<StoredSession>& sessions) {
    std::string text;
    // Reserving the bound means the appends below do not reallocate.
    text.reserve(sessionFileLimit(sessions.size()));
    // `catalogueId` is written as given; `parse` accepts it back only as 64 lowercase hex digits,
    // the form `catalogueIdentity` returns.
    text.append(kFirstLine).append("\n").append(kCatalogue).append(catalogueId).append("\n");
    char hex[kHexDigits + 1];
    for (const auto& s : sessions) {
        // `tokenHash` is expected to be `kSessionHashBytes` long; the hex buffer is sized for
        // exactly that.
        sodium_bin2hex(hex, sizeof hex, reinterpret_cast<const unsigned char*>(s.tokenHash.data()), s.tokenHash.size());
        text.append(std::to_string(s.accountId)).append(" ").append(hex, kHexDigits).append("\n");
    }
    return text;
}

SessionFileContents readSessionFile(const std::string& path, std::size_t maxBytes) {
    struct stat st {};
    // A missing file stays quiet, and other `lstat` errors are logged; both read as empty with
    // nothing renamed.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) std::cerr << "kelvo-api-server: cannot look at " << path << ": " << std::strerror(errno) << "\n";
        return {};
    }
    std::string why;
    SessionFileContents contents;
    if (S_ISLNK(st.st_mode)) {
        why = "a link";
    } else if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
    } else if (st.st_uid != ::geteuid()) {
        why = "owned by another user";
    } else if ((st.st_mode & 07777) != 0600) {
        why = "open to others";
    } else if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        why = "larger than the sessions of every account";
    } else {
        // Not through a link, and never waiting on a FIFO put there meanwhile;
        // what is read is what was checked.
        FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened {};
        std::string text;
        if (!fd.valid() || ::fstat(fd.get(), &opened) != 0) {
            why = std::string("unreadable: ") + std::strerror(errno);
        } else if (opened.st_ino != st.st_ino || opened.st_dev != st.st_dev) {
            why = "replaced while it was read";
        } else {
            // Reading up to maxBytes + 1 bytes detects a file that grew after the size check:
            // `done` then exceeds `maxBytes`.
            text.resize(maxBytes + 1);
            std::size_t done = 0;
            while (done < text.size()) {
                ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
                // EINTR is retried. Any other error or end of file stops the loop, and a short
                // read then reaches `parse` as a truncated text.
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            text.resize(done);
            if (done > maxBytes) {
                why = "larger than the sessions of every account";
            } else if (!parse(text, contents)) {
                why = "not a sessions file of this server";
                // `parse` may have filled some sessions before failing, so they are discarded.
                contents = {};
            }
        }
    }
    if (why.empty()) return contents;
    // Uses the `st` from the first `lstat`, so only the object that was judged is renamed.
    std::string aside = setAside(path, st);
    std::cerr << "kelvo-api-server: " << path << " is " << why << "; "
              << (aside.empty() ? "it could not be set aside" : "set aside as " + aside)
              << ", the server starts without sessions\n";
    return {};
}

bool writeSessionFile(const std::string& path, const std::string& text, std::string* error) {
    // `fail` reads `errno`, which is why the error paths below save it and restore it around
    // `unlink`.
    auto fail = [&](const std::string& what) {
        if (error) *error = what + ": " + std::strerror(errno);
        return false;
    };
    const auto [folder, name] = folderAndName(path);
    // `mkostemp` replaces the "XXXXXX" inside `temp` in place, so afterwards `temp` holds the real
    // name used for unlink and rename.
    std::string temp = folder + "/" + temporaryTemplate(name);
    // mkostemp makes the file 0600, whatever the umask.
    FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.valid()) return fail("cannot create a file in " + folder);
    // `fsync` before the rename, so the file's name never points at data not yet on disk.
    if (!writeAll(fd.get(), text.data(), text.size()) || ::fsync(fd.get()) != 0) {
        int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        return fail("cannot write " + temp);
    }
    fd.reset();
    // The temporary file lives in the target's folder, so the rename stays on one filesystem and
    // replaces the target in a single step.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        return fail("cannot rename " + temp + " to " + path);
    }
    // The rename itself reaches the disk with the folder.
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failure to open or `fsync` the folder is not reported; the write still returns true.
    if (dir.valid()) ::fsync(dir.get());
    return true;
}

void removeUnfinishedWrites(const std::string& path) {
    const auto [folder, name] = folderAndName(path);
    // `O_NOFOLLOW` leaves a folder that is itself a link unopened, so nothing is removed through
    // it.
    FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.valid()) return;  // no folder yet: nothing was written there
    // Names first, removals after: the listing is not changed while it is read.
    std::vector<std::string> left;
    {
        // `fdopendir` takes ownership of the descriptor it is given, and `closedir` closes it. A
        // duplicate is handed over so `dir` stays open for `fstatat` and `unlinkat`.
        FileDescriptor copy(::fcntl(dir.get(), F_DUPFD_CLOEXEC, 0));
        std::unique_ptr<DIR, int (*)(DIR*)> listing(copy.valid() ? ::fdopendir(copy.get()) : nullptr, &::closedir);
        if (!listing) return;
        // Released only after `fdopendir` succeeded; on failure `copy` still closes its own
        // descriptor.
        copy.release();  // the listing owns it now
        while (const dirent* entry = ::readdir(listing.get())) {
            if (isTemporaryName(entry->d_name, name)) left.emplace_back(entry->d_name);
        }
    }
    for (const auto& entry : left) {
        struct stat st {};
        // With `AT_SYMLINK_NOFOLLOW`, a link with a matching name is examined as a link and
        // skipped. Only this user's regular files are removed.
        if (::fstatat(dir.get(), entry.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid()) {
            continue;
        }
        const std::string full = folder + "/" + entry;
        // Removal is relative to the same open folder that was listed, even if the folder's path
        // has changed meanwhile.
        if (::unlinkat(dir.get(), entry.c_str(), 0) == 0) {
            std::cerr << "kelvo-api-server: removed " << full << ", left by a write of " << path << " that did not end\n";
        } else {
            std::cerr << "kelvo-api-server: cannot remove " << full << ": " << std::strerror(errno) << "\n";
        }
    }
}
