#pragma once
// The sessions of kelvo-api-server: which account each MUSIC_U token logged
// in, each account keeping its latest sessions. With a sessions file
// (session_file.h) they outlive the process: the file is read once at the
// start and rewritten by a thread of its own after each login, and a login
// answers once its session is on the disk, so a cookie the client was given
// survives any end of the server, and a session the bound ended never comes
// back from an older file. Status checks only read memory.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

class SessionStore {
public:
    // Sessions an account keeps; a new login past this ends its oldest.
    static constexpr std::size_t kPerAccount = 1000;

    // file "": sessions in memory only. Otherwise the file's folder is made
    // owner-only when missing (a folder that others can write to keeps the
    // sessions in memory only), and the file's sessions are taken, those of
    // accounts that isKnown denies left out; a file of another catalogue than
    // catalogueId is not used (the next login replaces it). accounts bounds
    // the file's size.
    SessionStore(std::string file, std::string catalogueId, std::size_t accounts,
                 const std::function<bool(std::int64_t)>& isKnown);
    // Writes what is not on the disk yet.
    ~SessionStore();
    SessionStore(const SessionStore&) = delete;
    SessionStore& operator=(const SessionStore&) = delete;

    // A new session of the account: its token, once the file holds it (or
    // after kWriteWaitMs, when the disk does not answer).
    std::string open(std::int64_t accountId);
    // The account of the session with that token; -1 for none.
    std::int64_t accountOf(std::string_view token) const;

    static constexpr int kWriteWaitMs = 5000;

private:
    void addLocked(std::int64_t accountId, std::string tokenHash);
    void writeLoop();

    const std::string file_;
    const std::string catalogueId_;

    // Guards sessions_ and byAccount_: status checks share it, logins and the
    // writer's snapshot take it whole or shared.
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, std::int64_t> sessions_;  // token hash -> account
    std::unordered_map<std::int64_t, std::deque<std::string>> byAccount_;  // token hashes, oldest first

    // Guards the counters and stop_; the writer thread sleeps on wake_, logins on written_.
    std::mutex writeMutex_;
    std::condition_variable wake_, written_;
    std::uint64_t changes_ = 0;  // logins so far
    std::uint64_t onDisk_ = 0;   // logins that the last write held (or gave up on)
    bool stop_ = false;
    bool failing_ = false;  // the last write failed; said once on stderr
    std::thread writer_;
};
