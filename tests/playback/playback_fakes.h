/*
 * Fakes stand in for the playback views: each one records in its public fields what the playback
 * logic calls on it, so tests assert on those fields instead of on widgets. `app()` makes the one
 * `QCoreApplication` that event pumping needs, and tests call it before any pumping. `pumpUntil`
 * and `runQueued` drive the window thread's queued work from the test thread. `Window` is
 * registered as a now-playing listener for exactly its own lifetime. `PlayList` and `LocalList`
 * keep their rows in plain vectors.
 */
#pragma once
// Views that record what the playback logic shows, in place of the main
// window's controls, and a window-thread event pump for the workers' effects.

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/utilities.h"
#include "foundation/workers.h"
#include "playback/now_playing.h"
#include "playback/playback_window.h"
#include "tests/support/time_limit.h"

namespace fakes {

// The application is built on the first call and never deleted, so every later call returns the
// same one; `argc` and `argv` are static because Qt keeps referring to them for the application's
// whole life.
inline QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "playback_tests";
    static char* argv[] = {name, nullptr};
    static auto* instance = new QCoreApplication(argc, argv);
    return *instance;
}

// Runs the window thread's queued effects until the condition holds; the
// time-out only ends a wait that hangs.
inline bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = testenv::kHangLimit) {
    // The deadline is fixed once, and the condition is checked before the deadline, so a condition
    // that already holds returns true even with a zero time-out. A condition that never holds
    // turns this into a timed pump: with 50 ms it runs events for about 50 ms, then returns false.
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // Each round runs events for up to 10 ms, then sleeps 2 ms so that worker threads can make
        // progress between rounds.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs what the window thread has queued so far: a mark queued behind it
// has run by then.
inline bool runQueued() {
    // The flag is shared so that the posted mark still has something to write if the pump times
    // out and this function has already returned.
    auto ran = std::make_shared<bool>(false);
    postToWindowThread([ran] { *ran = true; });
    return pumpUntil([ran] { return *ran; });
}

// What a song start showed.
struct Shown {
    std::string title;
    std::string artist;
    std::string caption;
    int lengthMs = -2;
    std::string lengthText;
};

// The window's actions, and a view of now playing while it lives.
struct Window : PlaybackWindow, NowPlayingListener {
    int clockMs = 0;
    bool loading = false;
    std::string loadingText;
    std::vector<std::string> messages;
    std::vector<Shown> shown;
    bool repeatShown = false;
    // Copying is deleted because a copy would skip the constructor's registration but would still
    // remove itself from now playing when it is destroyed.
    Window() { nowPlaying().addListener(this); }
    ~Window() override { nowPlaying().removeListener(this); }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    void setEngineClockInterval(int ms) override { clockMs = ms; }
    int engineClockInterval() const override { return clockMs; }
    // The message kind is ignored; every message is appended, so tests can count them and compare
    // their text.
    void showPlaybackMessage(int, std::string_view text) override { messages.emplace_back(text); }
    void fadeVolume(int, int, bool) override {}
    // The change flags are separate bits, and one call may carry several of them. Loading counts
    // as on while its text is non-empty, and `loadingText` keeps the last non-empty text after
    // loading ends.
    void nowPlayingChanged(const NowPlaying& m, NowPlayingChanges changes) override {
        if (changes & SongStarted)
            shown.push_back({m.title(), m.artist(), m.caption(), m.lengthMs(), formatDuration(m.lengthMs())});
        if (changes & LoadingChanged) {
            loading = !m.loading().empty();
            if (loading) loadingText = m.loading();
        }
        if (changes & RepeatOneChanged) repeatShown = m.repeatOne();
    }
};

struct PlayList : PlayListView {
    std::vector<PlayListRow> rows;
    int sel = -1;
    bool locked = false;
    int rowCount() const override { return static_cast<int>(rows.size()); }
    void insertRow(int at, const PlayListRow& row) override {
        // Any index outside the rows, `-1` included, appends; for example, 3 rows with `at` equal
        // to 3 or 9 both append.
        if (at < 0 || at >= rowCount())
            rows.push_back(row);
        else
            rows.insert(rows.begin() + at, row);
    }
    void deleteRow(int row) override {
        // `-1` clears every row; any other index outside the rows is ignored.
        if (row == -1)
            rows.clear();
        else if (row >= 0 && row < rowCount())
            rows.erase(rows.begin() + row);
    }
    std::string rowRecord(int row) const override { return row >= 0 && row < rowCount() ? rows[row].record : ""; }
    void setRowNumber(int row, const std::string& number) override {
        if (row >= 0 && row < rowCount()) rows[row].number = number;
    }
    int selection() const override { return sel; }
    // The selection is stored unchecked, so it may point past the last row.
    void setSelection(int row) override { sel = row; }
    void setUpdatesLocked(bool on) override { locked = on; }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.name);
        return out;
    }
    std::vector<std::string> numbers() const {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r.number);
        return out;
    }
};

struct LocalList : LocalListView {
    std::vector<LocalSongRow> rows;
    std::string countLabel;
    bool refreshEnabled = true;
    bool locked = false;
    void deleteAllRows() override { rows.clear(); }
    void appendRow(const LocalSongRow& row) override {
        rows.push_back(row);
        // The label is rebuilt after each append from the current row count.
        countLabel = "共" + std::to_string(rows.size()) + "首";
    }
    int rowCount() const override { return static_cast<int>(rows.size()); }
    void setRefreshEnabled(bool on) override { refreshEnabled = on; }
    void setUpdatesLocked(bool on) override { locked = on; }
};

}  // namespace fakes
