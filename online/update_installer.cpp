/*
 * Fetches, stores, checks and starts the downloaded installer, and runs downloads on workers of
 * their own. newInstallerFolder makes a private folder and records it in ownFolders, so
 * clearInstallerLeftovers, which removes every other installer folder through descriptors, skips
 * it until removeInstallerFolder drops it. An installer is run only after verifyInstaller has read
 * its bytes, compared them with the announced length and the detached signature fetched from the
 * .sig address, and made that same file executable. startInstallerDetached then starts it holding
 * a shared lock that the sweep tests for. Download tasks stay listed under downloadTaskLock from
 * their start until their worker removes them.
 */
#include "online/update_installer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "foundation/workers.h"
#include "online/curl_support.h"
#include "online/download_lock.h"
#include "online/curl_transfer.h"
#include "online/http_text.h"
#include "platform/runtime_dir.h"

// Generated at build time: 64 hex digits of the update key.
extern const char kUpdatePublicKeyHex[];

namespace {
namespace fs = std::filesystem;

// Returns the status code from the reply's first line: for example, atoi of "200 OK" gives 200. A
// block without a blank, or one whose text at that point is not a number, gives 0, which each
// caller treats as a failed request.
int statusOf(const std::string& headerBlock) {
    // "HTTP/1.1 200 OK": the number after the first blank.
    std::size_t blank = headerBlock.find(' ');
    if (blank == std::string::npos) return 0;
    return std::atoi(headerBlock.c_str() + blank + 1);
}

// Owns one descriptor and closes it at scope exit, with -1 meaning none. Copying is deleted so no
// descriptor is closed twice.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

}  // namespace

std::int64_t probeContentLength(const std::string& url, const std::string& proxy) {
    if (!ensureCurlGlobalInit()) return -2;
    TransferSpec spec;
    spec.url = url;
    spec.verb = "HEAD";
    spec.headerLines = {"User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)",
                        "Accept-Language: zh-cn", "Connection: Keep-Alive"};
    spec.proxy = proxy;
    spec.connectTimeoutMs = 5000;
    spec.idleTimeoutMs = 5000;
    spec.deadlineMs = kProbeDeadlineMs;
    spec.bodyCap = 0;
    TransferResult r = runTransfer(spec);
    // These two setup errors count as no request made (-2). Any other setup error, missing headers
    // or a status other than 200 gives -1.
    if (r.setupError == 702 || r.setupError == 704) return -2;
    if (r.setupError || !r.headersDone || statusOf(r.headerBlock) != 200) return -1;
    const std::string length = trimBlanks(findHeaderValue(r.headerBlock, "Content-Length"));
    // A missing header gives 0, and strtoll also gives 0 for text that is not a number. For
    // example, "1048576" gives 1048576.
    return length.empty() ? 0 : std::strtoll(length.c_str(), nullptr, 10);
}

namespace {

// The installer folders this run made: the sweep leaves them to their download.
std::mutex ownFoldersLock;
// Full paths exactly as newInstallerFolder returned them. The sweep looks up updates + "/" + name,
// so both must spell the path the same way to match.
std::set<std::string> ownFolders;  // guarded by ownFoldersLock

// Folders nested deeper than this are not entered, so they stay, and so does each folder above
// them, since a folder that is not empty cannot be removed.
constexpr int kMaxRemoveDepth = 8;

// Removes the entry `name` of the folder `dir` and, when it is a folder,
// everything in it: through descriptors, never following a link (a link is
// removed as a name), so nothing outside `dir` is touched.
void removeEntryAt(int dir, const char* name, int depth) {
    struct stat st {};
    // The link itself is examined, not its target, so a link to a folder fails the S_ISDIR test
    // and is only unlinked.
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlinkat(dir, name, 0);
        return;
    }
    if (depth >= kMaxRemoveDepth) return;
    const int sub = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) return;
    if (DIR* listing = ::fdopendir(sub)) {
        // Names are gathered before anything is removed, so readdir never walks a folder that is
        // changing under it.
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(listing)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
        }
        // Children are removed relative to the listing's own descriptor. closedir then closes sub
        // as well, which is why only the failed-fdopendir branch closes sub directly.
        for (const std::string& n : names) removeEntryAt(::dirfd(listing), n.c_str(), depth + 1);
        ::closedir(listing);
    } else {
        ::close(sub);
    }
    ::unlinkat(dir, name, AT_REMOVEDIR);
}

// An installer that was started holds a shared lock on its file for as long
// as it (or what it started with the descriptor) runs.
bool installerRunsIn(int dir, const char* folder) {
    const int sub = ::openat(dir, folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) return false;
    Fd inside(sub);
    // O_NONBLOCK keeps the open from waiting on a FIFO under that name. Only a regular file is
    // then tested.
    Fd installer(::openat(sub, "Up.exe", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (installer.fd < 0) return false;
    struct stat st {};
    if (::fstat(installer.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // The running installer's shared lock makes this non-blocking exclusive lock fail with
    // EWOULDBLOCK. Any other outcome counts as not running, and a lock taken here is dropped when
    // installer closes.
    return ::flock(installer.fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// Only names beginning with "installer-" (10 characters) are ever swept or removed.
bool isInstallerFolderName(const char* name) { return std::strncmp(name, "installer-", 10) == 0; }

}  // namespace

std::string newInstallerFolder() {
    const std::string updates = privateCacheFolder("updates");
    if (updates.empty()) return {};
    // mkdtemp makes the folder 0700 under a name nobody could have chosen first.
    std::string pattern = updates + "/installer-XXXXXX";
    // mkdtemp fills in the X's of pattern in place, so from here on pattern holds the new folder's
    // path.
    if (!::mkdtemp(pattern.data())) return {};
    std::lock_guard guard(ownFoldersLock);
    // Recorded before the path is returned, so a sweep running at the same time already skips it.
    ownFolders.insert(pattern);
    return pattern;
}

std::string installerPathIn(const std::string& folder) { return folder + "/Up.exe"; }

void removeInstallerFolder(const std::string& folder) {
    if (folder.empty()) return;
    const fs::path path(folder);
    const std::string name = path.filename().string();
    // Only a last component such as "installer-a1B2c3" is removed, relative to its parent, which
    // is opened without following a link. Any other path is only dropped from ownFolders.
    if (isInstallerFolderName(name.c_str())) {
        Fd parent(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (parent.fd >= 0) removeEntryAt(parent.fd, name.c_str(), 0);
    }
    std::lock_guard guard(ownFoldersLock);
    ownFolders.erase(folder);
}

void clearInstallerLeftovers() {
    const std::string updates = privateCacheFolder("updates");
    if (updates.empty()) return;
    Fd dir(::open(updates.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.fd < 0) return;
    std::vector<std::string> folders;
    // fdopendir takes over the descriptor it is given, and closedir closes it. It therefore gets a
    // duplicate, so dir.fd stays open for the removals below. A failed duplicate (-1) only leaves
    // the list empty.
    if (DIR* listing = ::fdopendir(::fcntl(dir.fd, F_DUPFD_CLOEXEC, 0))) {
        while (const dirent* e = ::readdir(listing)) {
            if (isInstallerFolderName(e->d_name)) folders.emplace_back(e->d_name);
        }
        ::closedir(listing);
    }
    for (const std::string& name : folders) {
        struct stat st {};
        // A link under such a name goes as a name; what it points to stays.
        if (::fstatat(dir.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != ::geteuid()) continue;
        {
            std::lock_guard guard(ownFoldersLock);
            // Folders this run made are left to their downloads. The lock is held only for the
            // lookup.
            if (ownFolders.count(updates + "/" + name)) continue;
        }
        // Tested last, just before removal, so a folder whose installer holds its lock stays.
        if (installerRunsIn(dir.fd, name.c_str())) continue;
        removeEntryAt(dir.fd, name.c_str(), 0);
    }
}

std::string installerSignatureAddress(const std::string& installerUrl) {
    CURLU* u = curl_url();
    if (!u) return {};
    std::string address;
    char* path = nullptr;
    char* full = nullptr;
    if (curl_url_set(u, CURLUPART_URL, installerUrl.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PATH, &path, 0) == CURLUE_OK && path &&
        curl_url_set(u, CURLUPART_PATH, (std::string(path) + ".sig").c_str(), 0) == CURLUE_OK &&
        curl_url_set(u, CURLUPART_FRAGMENT, nullptr, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK && full) {
        address = full;
    }
    curl_free(path);
    curl_free(full);
    curl_url_cleanup(u);
    return address;
}

std::optional<std::string> fetchInstallerSignature(const std::string& installerUrl) {
    if (installerUrl.empty() || !ensureCurlGlobalInit()) return std::nullopt;
    TransferSpec spec;
    spec.url = installerSignatureAddress(installerUrl);
    if (spec.url.empty()) return std::nullopt;
    spec.connectTimeoutMs = 10000;
    spec.idleTimeoutMs = 10000;
    // A reply longer than 4096 bytes is refused as bodyCapped. The 64-byte size itself is checked
    // later by verifyInstaller.
    spec.bodyCap = 4096;
    TransferResult r = runTransfer(spec);
    if (r.setupError || !r.headersDone || r.curlCode != 0 || r.bodyCapped || statusOf(r.headerBlock) != 200) {
        return std::nullopt;
    }
    return std::string(r.body.begin(), r.body.end());
}

InstallerCheck verifyInstaller(const std::string& path, const std::optional<std::string>& signature,
                               std::int64_t announcedLength, const UpdatePublicKey& key) {
    // O_NOFOLLOW refuses a link as the file itself, and O_NONBLOCK keeps a FIFO from blocking the
    // open. Every later step works on this one descriptor.
    Fd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.fd < 0) return InstallerCheck::Unreadable;
    struct stat st {};
    // The 1 GiB limit is checked on the open file before a buffer of that size is made.
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxInstallerBytes) {
        return InstallerCheck::Unreadable;
    }
    std::vector<unsigned char> bytes(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(file.fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        // Reaching end of file before st_size bytes (a file cut short while being read) counts as
        // unreadable.
        if (n <= 0) return InstallerCheck::Unreadable;
        got += static_cast<std::size_t>(n);
    }
    // Checked before the signature: with 1000 announced and 999 bytes read, the result is
    // WrongLength even when no signature was served.
    if (announcedLength > 0 && static_cast<std::int64_t>(bytes.size()) != announcedLength) {
        return InstallerCheck::WrongLength;
    }
    if (!signature || signature->size() != kInstallerSignatureBytes) return InstallerCheck::NoSignature;
    // libsodium allows sodium_init to be called repeatedly. A failure is reported as BadSignature,
    // so the installer is not run.
    if (sodium_init() < 0) return InstallerCheck::BadSignature;
    if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature->data()), bytes.data(),
                                    bytes.size(), key.data()) != 0) {
        return InstallerCheck::BadSignature;
    }
    // Made executable through the same descriptor whose bytes were verified, so the file that can
    // run is the one checked, not whatever now bears the name.
    if (::fchmod(file.fd, 0700) != 0) return InstallerCheck::Unreadable;
    return InstallerCheck::Valid;
}

std::optional<UpdatePublicKey> updateKeyFromHex(const std::string& hex) {
    UpdatePublicKey key{};
    std::size_t length = 0;
    const char* end = nullptr;
    // Exactly 64 characters, all hex digits, with no separators. For example, 63 digits fail the
    // size test, and a non-hex character stops the decoder early so end falls short of the
    // string's end.
    if (hex.size() != key.size() * 2 ||
        sodium_hex2bin(key.data(), key.size(), hex.c_str(), hex.size(), nullptr, &length, &end) != 0 ||
        length != key.size() || end != hex.c_str() + hex.size()) {
        return std::nullopt;
    }
    return key;
}

const UpdatePublicKey& builtInUpdateKey() {
    // A malformed setting leaves an all-zero key, which no signature checks against.
    static const UpdatePublicKey key = updateKeyFromHex(kUpdatePublicKeyHex).value_or(UpdatePublicKey{});
    return key;
}

bool startInstallerDetached(const std::string& path) {
    // The grandchild runs in a session of its own and is adopted by init once
    // the child ends; a close-on-exec pipe tells whether the exec succeeded.
    int report[2];
    // The pipe is close-on-exec, so a successful execv closes the grandchild's write end without
    // writing anything, and the parent then reads end of file.
    if (::pipe2(report, O_CLOEXEC) != 0) return false;
    const std::string program = path;
    // The path copy and argv are built before fork, so the children allocate nothing before execv.
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    pid_t child = ::fork();
    if (child < 0) {
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (child == 0) {
        ::close(report[0]);
        ::setsid();
        pid_t grandchild = ::fork();
        if (grandchild < 0) {
            int err = errno;
            // This errno reaches the parent as a non-empty read, which makes the start count as
            // failed.
            [[maybe_unused]] ssize_t n = ::write(report[1], &err, sizeof err);
            ::_exit(1);
        }
        if (grandchild == 0) {
            // Held open (not close-on-exec) by the installer: while it runs,
            // the start-up sweep leaves its folder alone.
            const int held = ::open(program.c_str(), O_RDONLY | O_NOFOLLOW);
            if (held >= 0) ::flock(held, LOCK_SH);
            ::execv(program.c_str(), argv);
            int err = errno;
            [[maybe_unused]] ssize_t n = ::write(report[1], &err, sizeof err);
            ::_exit(127);
        }
        ::_exit(0);
    }
    ::close(report[1]);
    int status = 0;
    // Reaps the child, which exits right after the second fork, so no zombie remains; its exit
    // status is not used.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int err = 0;
    ssize_t n;
    do {
        // Blocks until every write end is closed: the parent's before the wait, the child's at its
        // exit, and the grandchild's at exec or _exit.
        n = ::read(report[0], &err, sizeof err);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    // Zero bytes means every writer closed without writing, that is, execv succeeded. An errno
    // read, or a read error, means failure.
    return n == 0;
}

namespace {

// One listed download. thread is the worker its closure runs on, and endEvent both ends the
// download and identifies the entry.
struct DownloadTask {
    std::int32_t id = 0;
    std::shared_ptr<EndEvent> endEvent;
    std::string filePath;
    WorkerHandle thread;
};

CriticalSectionLock downloadTaskLock;
std::vector<DownloadTask> downloadTasks;  // guarded by downloadTaskLock

void runDownloadTask(const WorkerContext& worker, const std::string& url, const std::string& filePath,
                     DownloadProgressCallback callback, std::int32_t id, std::shared_ptr<EndEvent> endEvent,
                     DownloadFinishedCallback finished, std::int64_t maxBytes) {
    DownloadOutcome outcome = DownloadOutcome::Stopped;
    {
        // Scoped so the downloader is destroyed before finished runs and before the entry is
        // removed.
        HttpDownloader downloader;
        downloader.setMaxBytes(maxBytes);
        downloader.start(url, filePath, std::move(callback), id, endEvent);
        // The end event, or the program's end.
        while (!endEvent->wait(std::chrono::milliseconds(100)) && !worker.stopRequested()) {
        }
        // Reached whichever way the wait ended, so the outcome read next comes from a stopped
        // downloader.
        downloader.stop();
        outcome = downloader.outcome();
    }
    // A worker told to stop (killThread) skips finished, but its entry is still removed below.
    if (finished && !worker.stopRequested()) finished(outcome);
    // Removed by identity: with no id (0) every task shares the same one.
    std::lock_guard guard(downloadTaskLock);
    for (auto it = downloadTasks.begin(); it != downloadTasks.end(); ++it) {
        if (it->endEvent == endEvent) {
            downloadTasks.erase(it);
            break;
        }
    }
}

}  // namespace

int startDownloadTask(const std::string& url, const std::string& filePath, DownloadProgressCallback callback,
                      std::int32_t id, DownloadFinishedCallback finished, std::int64_t maxBytes, WorkerHandle* task) {
    std::lock_guard guard(downloadTaskLock);
    // Duplicate ids are refused only when nonzero; any number of id-0 tasks can run at once.
    if (id != 0) {
        for (const DownloadTask& t : downloadTasks) {
            if (t.id == id) return -1;
        }
    }
    // A new event for each task, so the entry removed later is this task's own even when ids
    // match.
    auto endEvent = std::make_shared<EndEvent>();
    // The closure captures each argument by value, so the worker owns its copies after this call
    // returns.
    WorkerHandle thread = startThread([=](const WorkerContext& worker) {
        runDownloadTask(worker, url, filePath, callback, id, endEvent, finished, maxBytes);
    });
    if (task) *task = thread;
    // The task cannot remove its entry before it is added: removal takes the same lock.
    downloadTasks.push_back({id, endEvent, filePath, std::move(thread)});
    return 1;
}

// A task still counts while its finished callback runs, since its entry is removed only
// afterwards.
std::size_t runningDownloadTasks() {
    std::lock_guard guard(downloadTaskLock);
    return downloadTasks.size();
}
