#pragma once
// The downloaded installer: the size probe, its private folder, the
// signature it must carry, the check before it runs and its detached start.
//
// An installer runs only when its Ed25519 detached signature (libsodium)
// checks against the public key built into the program and, when the server
// announced a length, it has that length. The signature is served beside
// the installer, at its address + ".sig", as 64 raw bytes.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "foundation/workers.h"
#include "online/http_downloader.h"

using UpdatePublicKey = std::array<unsigned char, 32>;

inline constexpr std::size_t kInstallerSignatureBytes = 64;
inline constexpr std::int64_t kMaxInstallerBytes = std::int64_t{1} << 30;

// HEAD of the address: the Content-Length of a 200 reply (0 when it has
// none); -1 when the request failed or the status was not 200; -2 when no
// request could be made. Connecting and waiting for the reply each get 5 s,
// the whole probe at most kProbeDeadlineMs.
inline constexpr long kProbeDeadlineMs = 25000;
std::int64_t probeContentLength(const std::string& url, const std::string& proxy = {});

// A new folder of a fresh name, made 0700, under the program's private cache
// folder ($XDG_CACHE_HOME/kelvo/updates); "" when that fails.
std::string newInstallerFolder();
// The installer's path inside such a folder.
std::string installerPathIn(const std::string& folder);
// Removes the folder and what it holds (a refused or finished installer).
void removeInstallerFolder(const std::string& folder);
// What a download cut off by an earlier run's end left behind: every
// installer folder, whatever it holds, except those this run made and the
// one whose installer is running (started by startInstallerDetached). Only
// this user's entries inside the updates folder are removed, and no link is
// followed (a link is removed as a name). Called at start.
void clearInstallerLeftovers();

// The signature's address: the installer address with ".sig" after its path,
// its query kept; "" for an address that cannot be read.
std::string installerSignatureAddress(const std::string& installerUrl);
// The signature served beside the installer; nullopt when it cannot be had.
std::optional<std::string> fetchInstallerSignature(const std::string& installerUrl);

enum class InstallerCheck {
    Valid,
    Unreadable,    // missing, not a regular file, or too large
    WrongLength,   // differs from the length the server announced
    NoSignature,   // none was served, or not 64 bytes
    BadSignature,  // not signed by the key (tampered, cut short, another key)
};

// Checks the file at path; announcedLength <= 0 means none was announced.
// A valid file is made executable by its owner only.
InstallerCheck verifyInstaller(const std::string& path, const std::optional<std::string>& signature,
                               std::int64_t announcedLength, const UpdatePublicKey& key);

// The key installers must be signed by, set when the program is built.
const UpdatePublicKey& builtInUpdateKey();
// A key from 64 hex digits; nullopt for anything else.
std::optional<UpdatePublicKey> updateKeyFromHex(const std::string& hex);

// Starts the program in a session of its own, detached from this process
// (it outlives Kelvo); false when it could not be started. The program keeps
// a shared lock on its own file while it runs.
bool startInstallerDetached(const std::string& path);

// Download tasks: each runs one HttpDownloader on a worker of its own and is
// listed (under a lock) while it runs. The worker's closure owns the task's
// copies of its arguments. finished is called once on the task's worker
// after the download has ended, with the downloader's outcome.
using DownloadFinishedCallback = std::function<void(DownloadOutcome outcome)>;
// 1 when started; -1 when refused (a task with that id, other than 0, runs).
// The body is limited to maxBytes; task receives the task's worker, which
// killThread stops (the download then ends without finished being called).
int startDownloadTask(const std::string& url, const std::string& filePath, DownloadProgressCallback callback,
                      std::int32_t id = 0, DownloadFinishedCallback finished = {},
                      std::int64_t maxBytes = HttpDownloader::kMaxBodyBytes, WorkerHandle* task = nullptr);
std::size_t runningDownloadTasks();
