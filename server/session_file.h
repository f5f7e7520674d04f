#pragma once
// The file in which kelvo-api-server keeps its sessions from one run to the
// next: text, owner-only (0600), in a folder of its own (0700):
//
//   kelvo-api-server sessions 1
//   catalogue <64 hex digits: BLAKE2b-256 of the catalogue folder's path>
//   <account id> <64 hex digits: BLAKE2b-256 of the session's MUSIC_U token>
//   ...
//
// one line per session, each account's oldest first. The tokens themselves
// are never stored: the server only has to recognise a cookie that a client
// presents, so a copy of the file logs no one in.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

struct StoredSession {
    std::int64_t accountId = 0;
    std::string tokenHash;  // kSessionHashBytes raw bytes
};

struct SessionFileContents {
    std::string catalogueId;  // "" when nothing was read
    std::vector<StoredSession> sessions;
};

inline constexpr std::size_t kSessionHashBytes = 32;

// The hash under which a session is known, in memory and in the file.
std::string sessionTokenHash(std::string_view token);

// Names the catalogue whose accounts the sessions belong to (its folder).
std::string catalogueIdentity(const std::filesystem::path& folder);

// The longest file that holds `sessions` sessions.
std::size_t sessionFileLimit(std::size_t sessions);

std::string formatSessionFile(const std::string& catalogueId, const std::vector<StoredSession>& sessions);

// The file's sessions. A missing file reads as empty. Anything this server
// does not write there (a link, not a regular file, another owner, other
// permissions than 0600, more than maxBytes, a line out of form, a session
// twice) is renamed beside it to "<file>.broken-<time>", never removed, with
// a line on stderr, and reads as empty.
SessionFileContents readSessionFile(const std::string& path, std::size_t maxBytes);

// Replaces the file as a whole: the text goes to a new 0600 file in the same
// folder, ".<file's name>.XXXXXX" (six letters or digits), is flushed to the
// disk and renamed over the file, so that a reader or a crash sees the old
// file or the new one, never a part. False with the reason when it could not.
bool writeSessionFile(const std::string& path, const std::string& text, std::string* error);

// Removes what writes of the file that did not end (the process killed, the
// machine stopped) left beside it: this user's regular files of exactly
// writeSessionFile's temporary names, each named on stderr. Nothing else in
// the folder is touched. For a start, before any write of this process.
void removeUnfinishedWrites(const std::string& path);
