#include "server/session_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <vector>

#include "platform/runtime_dir.h"
#include "server/replies.h"
#include "server/session_file.h"

namespace {

// The file, when its folder is a private one: made owner-only when it is
// missing, else a real folder of this user that no one else can write to
// (its mode is left as the user set it). Otherwise "" with a line on stderr:
// the sessions then live in memory only.
std::string privateFile(const std::string& file) {
    if (file.empty()) return {};
    const std::filesystem::path parent = std::filesystem::path(file).parent_path();
    const std::string folder = parent.empty() ? "." : parent.string();
    std::string why;
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) {
        RuntimeDirResult made = ensurePrivateDir(folder);
        if (!made.ok()) why = made.error;
    } else if (!S_ISDIR(st.st_mode)) {
        why = folder + " is not a folder";
    } else if (st.st_uid != ::geteuid()) {
        why = folder + " belongs to another user";
    } else if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        why = "others can write to " + folder;
    }
    if (why.empty()) return file;
    std::cerr << "kelvo-api-server: " << why << "; sessions are kept in memory only\n";
    return {};
}

}  // namespace

SessionStore::SessionStore(std::string file, std::string catalogueId, std::size_t accounts,
                           const std::function<bool(std::int64_t)>& isKnown)
    : file_(privateFile(file)), catalogueId_(std::move(catalogueId)) {
    if (file_.empty()) return;
    removeUnfinishedWrites(file_);
    SessionFileContents stored = readSessionFile(file_, sessionFileLimit(accounts * kPerAccount));
    if (!stored.catalogueId.empty() && stored.catalogueId != catalogueId_) {
        std::cerr << "kelvo-api-server: " << file_
                  << " holds the sessions of another catalogue; the server starts without them and the next login"
                     " replaces them\n";
        stored.sessions.clear();
    }
    for (auto& s : stored.sessions) {
        if (isKnown(s.accountId)) addLocked(s.accountId, std::move(s.tokenHash));
    }
    writer_ = std::thread([this] { writeLoop(); });
}

SessionStore::~SessionStore() {
    {
        std::lock_guard lock(writeMutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (writer_.joinable()) writer_.join();
}

namespace {

// Adds the session as the account's latest. Each account keeps its latest
// sessions, so that logins of one account (anyone can log in the demo's QR
// account) never end another's. The session it ends, or "".
std::string keepLatest(std::deque<std::string>& own, std::string tokenHash) {
    std::string ended;
    if (own.size() >= SessionStore::kPerAccount) {
        ended = std::move(own.front());
        own.pop_front();
    }
    own.push_back(std::move(tokenHash));
    return ended;
}

}  // namespace

void SessionStore::addLocked(std::int64_t accountId, std::string tokenHash) {
    sessions_[tokenHash] = accountId;
    const std::string ended = keepLatest(byAccount_[accountId], std::move(tokenHash));
    if (!ended.empty()) sessions_.erase(ended);
}

std::string SessionStore::open(std::int64_t accountId) {
    std::string token = replies::randomHex(32);
    if (file_.empty()) {
        std::unique_lock lock(mutex_);
        addLocked(accountId, sessionTokenHash(token));
        return token;
    }
    auto outcome = std::make_shared<Outcome>(Outcome::Waiting);
    std::unique_lock lock(writeMutex_);
    waiting_.push_back({accountId, sessionTokenHash(token), outcome});
    wake_.notify_one();
    written_.wait_for(lock, std::chrono::milliseconds(kWriteWaitMs), [&] { return *outcome != Outcome::Waiting; });
    if (*outcome == Outcome::Kept) return token;
    // Given up: a login the writer has not taken yet is never written (one
    // that it took may still open).
    if (*outcome == Outcome::Waiting) *outcome = Outcome::Withdrawn;
    return {};
}

std::int64_t SessionStore::accountOf(std::string_view token) const {
    const std::string hash = sessionTokenHash(token);
    std::shared_lock lock(mutex_);
    auto it = sessions_.find(hash);
    return it == sessions_.end() ? -1 : it->second;
}

bool SessionStore::writeWith(const std::vector<Login>& logins, std::string* why) const {
    std::unordered_map<std::int64_t, std::deque<std::string>> next;
    {
        std::shared_lock read(mutex_);
        next = byAccount_;
    }
    for (const auto& login : logins) keepLatest(next[login.accountId], login.tokenHash);
    std::vector<StoredSession> snapshot;
    for (const auto& [account, hashes] : next) {
        for (const auto& h : hashes) snapshot.push_back({account, h});
    }
    return writeSessionFile(file_, formatSessionFile(catalogueId_, snapshot), why);
}

void SessionStore::writeLoop() {
    std::unique_lock lock(writeMutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || !waiting_.empty(); });
        if (waiting_.empty()) return;  // stopping, nothing left to write
        std::vector<Login> logins;
        for (auto& login : waiting_) {
            if (*login.outcome != Outcome::Withdrawn) logins.push_back(std::move(login));
        }
        waiting_.clear();
        if (logins.empty()) continue;
        lock.unlock();
        // Only this thread changes the sessions: what it wrote is what they
        // become, the same sessions ended in memory as in the file.
        std::string why;
        const bool ok = writeWith(logins, &why);
        if (ok) {
            std::unique_lock write(mutex_);
            for (const auto& login : logins) addLocked(login.accountId, login.tokenHash);
        }
        lock.lock();
        if (!ok && !failing_) {
            std::cerr << "kelvo-api-server: logins are refused while the sessions cannot be saved: " << why << "\n";
        }
        if (ok && failing_) std::cerr << "kelvo-api-server: the sessions are saved again in " << file_ << "\n";
        failing_ = !ok;
        for (const auto& login : logins) *login.outcome = ok ? Outcome::Kept : Outcome::Refused;
        written_.notify_all();
    }
}
