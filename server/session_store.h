#pragma once
// The sessions of kelvo-api-server: which account each MUSIC_U token logged
// in, each account keeping its latest sessions. With a sessions file
// (session_file.h) they outlive the process: the file is read once at the
// start (what an interrupted write left beside it removed first) and
// rewritten by a thread of its own for the logins that wait. A login counts
// only once the file holds it: then its session opens and the bound ends the
// account's oldest, in memory as in the file. A login that the file could
// not take is refused and changes nothing, so the file always holds what the
// server holds: a cookie a client was given survives any end of the server,
// and a session the bound ended never comes back from an older file. Status
// checks only read memory.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

class SessionStore {
public:
    // Sessions an account keeps; a new login past this ends its oldest.
    static constexpr std::size_t kPerAccount = 1000;

    // file "": sessions in memory only. Otherwise the file's folder is made
    // owner-only when missing (a folder that others can write to keeps the
    // sessions in memory only), what interrupted writes left beside the file
    // is removed, and the file's sessions are taken, those of
    // accounts that isKnown denies left out; a file of another catalogue than
    // catalogueId is not used (the next login replaces it). accounts bounds
    // the file's size.
    SessionStore(std::string file, std::string catalogueId, std::size_t accounts,
                 const std::function<bool(std::int64_t)>& isKnown);
    // Writes the logins that still wait.
    ~SessionStore();
    SessionStore(const SessionStore&) = delete;
    SessionStore& operator=(const SessionStore&) = delete;

    // A new session of the account: its token, once the file holds it; ""
    // when the file could not be written, or not within kWriteWaitMs (a disk
    // that does not answer): the login is refused. A session whose write
    // ends after its login was refused opens all the same, unknown to all.
    std::string open(std::int64_t accountId);
    // The account of the session with that token; -1 for none.
    std::int64_t accountOf(std::string_view token) const;

    // Within the player's 30 s wait for a reply, and long enough for a slow
    // disk under load: a refusal costs the user another try.
    static constexpr int kWriteWaitMs = 20000;

private:
    // A login waiting for the file; its outcome is guarded by writeMutex_.
    enum class Outcome { Waiting, Kept, Refused, Withdrawn };
    struct Login {
        std::int64_t accountId = 0;
        std::string tokenHash;
        std::shared_ptr<Outcome> outcome;
    };

    void addLocked(std::int64_t accountId, std::string tokenHash);
    void writeLoop();
    // Writes the file as it is with the logins added; false with the reason.
    bool writeWith(const std::vector<Login>& logins, std::string* why) const;

    const std::string file_;
    const std::string catalogueId_;

    // Guards sessions_ and byAccount_: status checks and the writer share it,
    // kept logins take it whole. With a file only the writer changes them.
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, std::int64_t> sessions_;  // token hash -> account
    std::unordered_map<std::int64_t, std::deque<std::string>> byAccount_;  // token hashes, oldest first

    // Guards waiting_, the outcomes and the flags; the writer thread sleeps
    // on wake_, logins on written_.
    std::mutex writeMutex_;
    std::condition_variable wake_, written_;
    std::vector<Login> waiting_;  // in the order they came
    bool stop_ = false;
    bool failing_ = false;  // the last write failed; said once on stderr
    std::thread writer_;
};
