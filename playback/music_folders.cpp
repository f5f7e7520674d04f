/*
 * Reads and checks the music-folder text, chooses where song caches go, and scans the folders into
 * local-list rows. startMusicDirectoryScan runs scanMusicDirectories in one worker slot. That
 * worker lists files through scanFolderRows, reads their lengths and sizes in parallel chunks, and
 * posts rows in batches of up to 32 to the window thread, where addLocalSongRow numbers them. The
 * first posted effect clears and locks the list, and the last one unlocks it.
 */
#include "playback/music_folders.h"

#include <algorithm>
#include <thread>

#include "foundation/workers.h"
#include "platform/runtime_dir.h"
#include "playback/local_library.h"
#include "playback/song_record.h"
#include "playback/song_rules.h"

namespace {
WorkerSlot scanSlot;
}  // namespace

std::vector<std::string> musicDirectoriesOf(std::string_view direct) {
    // A text with no CR LF is one folder, even when it is empty.
    if (direct.find("\r\n") == std::string_view::npos) return {std::string(direct)};
    return splitCrLfLines(direct);
}

MusicDirectoryCheck checkMusicDirectoryText(std::string_view text) {
    // A single-line text is refused with the error icon. A multi-line text names its first bad
    // line, counted from 1, with no icon.
    if (text.find("\r\n") == std::string_view::npos) {
        if (isDirectory(text)) return {};
        return {false, MessageIcon::Error, "输入的目录无效"};
    }
    std::vector<std::string> lines = splitCrLfLines(text);
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!isDirectory(lines[i])) return {false, MessageIcon::None, "目录" + std::to_string(i + 1) + "无效"};
    }
    return {};
}

std::string defaultMusicDirectoryText(const std::string& desktopMusicFolder) {
    return isDirectory(desktopMusicFolder) ? desktopMusicFolder : std::string();
}

std::string songCacheFolder(const std::string& firstMusicDirectory) {
    if (!firstMusicDirectory.empty()) return firstMusicDirectory;
    return privateCacheFolder("song-info");
}

std::string panelTextWithFolder(std::string_view panelText, std::string_view folder) {
    if (panelText.empty()) return std::string(folder);
    return std::string(panelText) + "\r\n" + std::string(folder);
}

void scanFolderRows(const std::vector<std::string>& folders, const std::function<bool()>& stop,
                    const std::function<void(LocalSongRow row)>& onRow) {
    struct Found {
        std::string name, path;
    };
    // All files are listed first, so rows keep folder, extension and name order even though
    // lengths are read in parallel.
    std::vector<Found> files;
    for (const std::string& folder : folders) {
        for (const std::string& ext : scannedExtensions()) {
            // stop is checked before each extension search and before each chunk, never inside
            // one, so a stop takes effect once the current one ends.
            if (stop && stop()) return;
            findFilesRecursive(folder, "*." + ext, false, [&](const std::string& name, const std::string& path) {
                files.push_back({name, path});
            });
        }
    }
    // Reading a file's length waits mostly on the disk and the container's
    // header, so a few files are read at once; rows still come in scan order.
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
    constexpr size_t kChunk = 64;
    // rows is reused by every chunk. Thread t fills only indices t, t + threads and so on, so no
    // two threads write the same row. With 4 threads, thread 1 fills 1, 5, 9, … 61.
    std::vector<LocalSongRow> rows(kChunk);
    for (size_t first = 0; first < files.size(); first += kChunk) {
        if (stop && stop()) return;
        const size_t count = std::min(kChunk, files.size() - first);
        auto work = [&](unsigned t) {
            for (size_t i = t; i < count; i += threads) {
                const Found& f = files[first + i];
                LocalSongRow& row = rows[i];
                row.fileName = f.name;
                row.duration = mediaDurationText(f.path, 1);
                row.size = fileSizeText(fileSize(f.path));
                row.record = makeSongRecord(kTypeBasic, f.path);
            }
        };
        std::vector<std::thread> pool;
        // The calling thread does share 0 itself, so with one hardware thread no extra thread
        // starts.
        for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work, t);
        work(0);
        for (std::thread& th : pool) th.join();
        // Rows are handed on only after every thread has joined, and in index order.
        for (size_t i = 0; i < count; ++i) onRow(std::move(rows[i]));
    }
}

void addLocalSongRow(LocalListView& view, const LocalSongRow& row) {
    LocalSongRow numbered = row;
    // The number is the row's 1-based place when it is appended, so rows are numbered in the order
    // they arrive.
    numbered.number = std::to_string(view.rowCount() + 1);
    view.appendRow(numbered);
}

void scanMusicDirectories(const WorkerContext& worker, const std::vector<std::string>& folders) {
    worker.post([] {
        if (LocalListView* view = localListView()) {
            view->setRefreshEnabled(false);
            view->deleteAllRows();
            view->setUpdatesLocked(true);
        }
    });
    // Rows go to the window in small batches: one queued effect per file
    // would flood the window thread on large folders.
    std::vector<LocalSongRow> batch;
    auto flush = [&] {
        if (batch.empty()) return;
        // The batch is moved into the posted effect. The clear below puts the moved-from vector
        // back into a known empty state for the next rows.
        worker.post([rows = std::move(batch)] {
            LocalListView* view = localListView();
            // The view may be gone by the time the effect runs; its rows are then dropped.
            if (!view) return;
            for (const LocalSongRow& r : rows) addLocalSongRow(*view, r);
        });
        batch.clear();
    };
    scanFolderRows(
        folders, [&] { return worker.stopRequested(); },
        [&](LocalSongRow row) {
            batch.push_back(std::move(row));
            if (batch.size() >= 32) flush();
        });
    // The last partial batch is posted before the unlocking effect.
    flush();
    worker.post([] {
        if (LocalListView* view = localListView()) {
            view->setUpdatesLocked(false);
            view->setRefreshEnabled(true);
        }
    });
}

void startMusicDirectoryScan(std::vector<std::string> folders) {
    // The folders are moved into the worker's closure, so the scan does not depend on the caller's
    // vector.
    scanSlot.start([folders = std::move(folders)](const WorkerContext& worker) {
        scanMusicDirectories(worker, folders);
    });
}
