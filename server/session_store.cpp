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

void SessionStore::addLocked(std::int64_t accountId, std::string tokenHash) {
    // Each account keeps its latest sessions, so that logins of one account
    // (anyone can log in the demo's QR account) never end another's.
    std::deque<std::string>& own = byAccount_[accountId];
    if (own.size() >= kPerAccount) {
        sessions_.erase(own.front());
        own.pop_front();
    }
    sessions_[tokenHash] = accountId;
    own.push_back(std::move(tokenHash));
}

std::string SessionStore::open(std::int64_t accountId) {
    std::string token = replies::randomHex(32);
    {
        std::unique_lock lock(mutex_);
        addLocked(accountId, sessionTokenHash(token));
    }
    if (file_.empty()) return token;
    std::unique_lock lock(writeMutex_);
    const std::uint64_t mine = ++changes_;
    wake_.notify_one();
    written_.wait_for(lock, std::chrono::milliseconds(kWriteWaitMs), [&] { return onDisk_ >= mine; });
    return token;
}

std::int64_t SessionStore::accountOf(std::string_view token) const {
    const std::string hash = sessionTokenHash(token);
    std::shared_lock lock(mutex_);
    auto it = sessions_.find(hash);
    return it == sessions_.end() ? -1 : it->second;
}

void SessionStore::writeLoop() {
    std::unique_lock lock(writeMutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stop_ || changes_ != onDisk_; });
        if (changes_ == onDisk_) return;  // stopping, nothing left to write
        const std::uint64_t upTo = changes_;
        lock.unlock();
        // Every login counted up to here changed the maps before it counted:
        // the snapshot holds them all (and perhaps later ones).
        std::vector<StoredSession> snapshot;
        {
            std::shared_lock read(mutex_);
            snapshot.reserve(sessions_.size());
            for (const auto& [account, hashes] : byAccount_) {
                for (const auto& h : hashes) snapshot.push_back({account, h});
            }
        }
        std::string why;
        const bool ok = writeSessionFile(file_, formatSessionFile(catalogueId_, snapshot), &why);
        lock.lock();
        if (!ok && !failing_) std::cerr << "kelvo-api-server: the sessions were not saved: " << why << "\n";
        if (ok && failing_) std::cerr << "kelvo-api-server: the sessions are saved again in " << file_ << "\n";
        failing_ = !ok;
        // Also after a failure: the logins go on, from memory.
        onDisk_ = upTo;
        written_.notify_all();
    }
}
