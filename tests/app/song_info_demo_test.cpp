// Lyrics and song information end to end: kelvo-api-server's demo catalogue
// behind a front that counts every request, the main window offscreen, the
// player on SDL's dummy output. Timing matters here, so the target runs alone.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "app/common/globals.h"
#include "app/main_window/lyric_binding.h"
#include "app/main_window/main_window.h"
#include "app/main_window/song_info_binding.h"
#include "app/program/window_assembly.h"
#include "foundation/json.h"
#include "foundation/settings.h"
#include "foundation/wide_text.h"
#include "foundation/workers.h"
#include "kit/button.h"
#include "kit/lyric_list.h"
#include "online/song_info.h"
#include "playback/audio_player.h"
#include "playback/lyric_clock.h"
#include "playback/lyric_display.h"
#include "playback/play_dispatch.h"
#include "playback/song_record.h"
#include "server/api_server.h"
#include "tests/app/lyric_helpers.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"

namespace {

namespace fs = std::filesystem;

// This is the catalogue id of the demo song that every test plays; it is also the id in the cache
// file names and the search mapping.
constexpr std::int64_t kSong = 186001;

// Forwards every GET to the server and counts it by path.
class CountingFront {
public:
    CountingFront() {
        // A single handler takes every GET path. It counts the request under the mutex, then
        // replays it to target_ on a new client, passing on only the four listed request headers.
        // If the server gives no reply, the answer is 502.
        front_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::lock_guard lock(mutex_);
                counts_[req.path]++;
                // Keywords are kept only for /search, so a test can check which name a local file
                // was looked up by.
                if (req.path == "/search") keywords_.push_back(req.get_param_value("keywords"));
            }
            httplib::Client client(target_);
            client.set_read_timeout(30, 0);
            httplib::Headers headers;
            for (const char* name : {"Range", "Cookie", "User-Agent", "Accept"})
                if (req.has_header(name)) headers.emplace(name, req.get_header_value(name));
            auto reply = client.Get(req.target, headers);
            if (!reply) {
                res.status = 502;
                return;
            }
            res.status = reply->status;
            for (const auto& [name, value] : reply->headers) {
                // These framing headers are left for the front's own server to write for the body
                // set below.
                if (name == "Content-Length" || name == "Transfer-Encoding" || name == "Connection") continue;
                res.set_header(name, value);
            }
            res.body = reply->body;
        });
        // The front binds to a free port on the loopback address and listens on its own thread.
        // The constructor spins until the server runs, so base() and the first request never come
        // before listening starts.
        port_ = front_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { front_.listen_after_bind(); });
        while (!front_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~CountingFront() {
        front_.stop();
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Set once, before the first request.
    void setTarget(std::string target) { target_ = std::move(target); }
    // operator[] creates a zero entry for a path never seen, so an unrequested path counts 0.
    int count(const std::string& path) {
        std::lock_guard lock(mutex_);
        return counts_[path];
    }
    // The requests of song information: lyrics, cover lookup, pictures.
    int songInfoRequests() {
        std::lock_guard lock(mutex_);
        int n = counts_["/lyric/new"] + counts_["/v2/songinfo"];
        for (const auto& [path, c] : counts_)
            if (path.rfind("/pic/", 0) == 0) n += c;
        return n;
    }
    std::vector<std::string> keywords() {
        std::lock_guard lock(mutex_);
        return keywords_;
    }

private:
    std::string target_;
    httplib::Server front_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::map<std::string, int> counts_;
    std::vector<std::string> keywords_;
};

// This runs the Qt event loop in slices of up to 5 ms until done() is true. It returns false once
// more than limitMs have passed. Because done() is checked first, a condition that already holds
// returns true without pumping.
bool pumpUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limitMs) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

class DemoSongInfo : public ::testing::Test {
protected:
    // The order matters. The QApplication comes before any widget, and the SDL driver is chosen
    // before audioPlayer.init; overwrite 0 keeps a driver already set in the environment. The
    // front is made before the server so publicBase can name it. Once the server has taken its
    // port, the front is pointed at it.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "song_info_demo_tests";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        ASSERT_TRUE(audioPlayer.init(0));

        std::string error;
        std::optional<Catalogue> catalogue = Catalogue::load(KELVO_DEMO_CATALOGUE_DIR, &error);
        ASSERT_TRUE(catalogue) << error;
        // The catalogue is copied to the heap because the optional is local and the static pointer
        // must outlive this function.
        catalogue_ = new Catalogue(*catalogue);
        // The server hands out addresses of the front, so pictures and
        // streams are counted too.
        front_ = new CountingFront();
        ServerOptions options;
        options.port = 0;
        options.publicBase = front_->base();
        // release() hands ownership to the static pointer, which TearDownTestSuite deletes.
        server_ = ApiServer::create(*catalogue, options, &error).release();
        ASSERT_TRUE(server_) << error;
        front_->setTarget("http://127.0.0.1:" + std::to_string(server_->port()));
        server_->start();
        // The program's service, web and song-information clients all go through the front, so
        // every request they make is counted.
        setenv("KELVO_SERVICE_BASE", front_->base().c_str(), 1);
        setenv("KELVO_MUSIC_WEB_BASE", front_->base().c_str(), 1);
        setenv("KELVO_SONGINFO_BASE", front_->base().c_str(), 1);

        // The music directory is a fresh temporary folder, so cached lyrics and covers land there
        // for the whole suite.
        music_ = new testenv::TempDir;
        firstMusicDirectory = music_->path().string();
        musicDirectories = {firstMusicDirectory};
        apiBaseUrl = front_->base();

        mainWindow = createMainWindow();
        bindLyricsToMainWindow(mainWindow);
        // The loader is wrapped so that loadsFinished_ rises after each load ends on its worker.
        // playAndLoad waits on this counter, which is atomic because a worker writes it and the
        // window thread reads it.
        setSongInfoLoader([](const std::string& key, const WorkerContext& worker) {
            runSongInfoLoader(worker, key);
            loadsFinished_++;
        });
        mainWindow->resize(972, 580);
        mainWindow->show();
    }
    // Playback is stopped and the workers are joined before the player is freed and before the
    // front and server they may still call are deleted.
    static void TearDownTestSuite() {
        audioPlayer.stop();
        stopAndJoinAllWorkers();
        audioPlayer.free();
        delete front_;
        delete server_;
        delete catalogue_;
        delete music_;
    }

    kit::LyricList* list() { return mainWindow->control<kit::LyricList>("列表_歌词"); }
    const CatalogueSong& song() { return *catalogue_->song(kSong); }

    // Plays a record and waits until its song information has been loaded.
    void playAndLoad(const std::string& record) {
        // The count is taken before playing, so a load finished by an earlier play is not mistaken
        // for this one. The test then also waits for audioPlayer state 1, the state
        // worstLagOverTheSong waits to leave when the song ends.
        const int before = loadsFinished_.load();
        playSongRecord(record);
        ASSERT_TRUE(pumpUntil([&] { return loadsFinished_.load() > before; }, testenv::kHangLimitMs));
        ASSERT_TRUE(pumpUntil([] { return audioPlayer.getState() == 1; }, testenv::kHangLimitMs));
    }
    // The record names the catalogue song as an online "netease" song with id kSong.
    std::string onlineRecord() { return makeSongRecord("netease", "", std::to_string(kSong), song().name, "Demo"); }

    static Catalogue* catalogue_;
    static ApiServer* server_;
    static CountingFront* front_;
    static testenv::TempDir* music_;
    static std::atomic<int> loadsFinished_;
};

Catalogue* DemoSongInfo::catalogue_ = nullptr;
ApiServer* DemoSongInfo::server_ = nullptr;
CountingFront* DemoSongInfo::front_ = nullptr;
testenv::TempDir* DemoSongInfo::music_ = nullptr;
std::atomic<int> DemoSongInfo::loadsFinished_{0};

// Plays the demo song to its end and gives the worst lag of a highlight
// behind its line's time, over the lines whose time came after the lyrics
// were shown; -1 when one of them was never highlighted.
std::int64_t worstLagOverTheSong(kit::LyricList* list, int* measured) {
    std::vector<std::int64_t> times;
    // Each line's time text is parsed into milliseconds, in the same order as the list rows.
    for (const auto& line : nowPlaying().lyricLines()) times.push_back(static_cast<std::int64_t>(lyricTimeMs(utf16ToText(line.time))));
    std::vector<std::int64_t> highlightedAt(times.size(), -1);
    // This is the position at which the lyrics were shown; lines already past it are excluded
    // below.
    const std::int64_t shownAt = audioPlayer.getPosition();
    // The callback keeps only the first time each row is highlighted, stamped with the player's
    // position. Rows outside times, such as the list's one extra row, are ignored.
    lyricapp::OnLineMatched matched([&] {
        int row = list->currentRow();
        if (row >= 0 && row < static_cast<int>(times.size()) && highlightedAt[static_cast<std::size_t>(row)] < 0)
            highlightedAt[static_cast<std::size_t>(row)] = audioPlayer.getPosition();
    });
    // The return value is not used: a line that was never highlighted already shows up as -1
    // below.
    pumpUntil([] { return audioPlayer.getState() != 1; }, 40000);
    std::int64_t worst = 0;
    *measured = 0;
    for (std::size_t i = 0; i < times.size(); ++i) {
        // A line whose tenth had passed before the lyrics arrived is not
        // highlighted until a seek brings it back.
        if (times[i] / 100 * 100 <= shownAt + 100) continue;
        if (highlightedAt[i] < 0) return -1;
        worst = std::max(worst, highlightedAt[i] - times[i]);
        ++*measured;
    }
    return worst;
}

// Every line is highlighted while the song plays. How late is a timing goal
// (20 ms, measured by bench/lyric); here the bound only catches a highlight
// that falls seconds behind, since a loaded machine stalls the window thread.
TEST_F(DemoSongInfo, TheHighlightFollowsTheSong) {
    int measured = 0;
    playAndLoad(onlineRecord());
    // The list holds one row more than there are lyric lines.
    ASSERT_EQ(list()->rowCount(), static_cast<int>(nowPlaying().lyricLines().size()) + 1);
    ASSERT_GE(nowPlaying().lyricLines().size(), 3u);
    const std::int64_t worst = worstLagOverTheSong(list(), &measured);
    std::printf("demo song %lld: worst highlight lag %lld ms over %d lines\n", static_cast<long long>(kSong),
                static_cast<long long>(worst), measured);
    EXPECT_GE(measured, 3);
    EXPECT_GE(worst, 0) << "a line was never highlighted";
    EXPECT_LE(worst, 1500);
}

TEST_F(DemoSongInfo, SeekMovesTheHighlightAtOnce) {
    playAndLoad(onlineRecord());
    const int last = static_cast<int>(nowPlaying().lyricLines().size()) - 1;
    ASSERT_GE(last, 2);
    // The seek moves the list row at once. The clock's index runs one ahead of the row, so row
    // last matches index last + 1, and row 1 matches index 2 below.
    seekToLyricLine(last);
    EXPECT_EQ(list()->currentRow(), last);
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(pumpUntil([&] { return nowPlaying().currentLyricIndex() == last + 1; }, testenv::kHangLimitMs));
    std::printf("highlight after a seek: %lld ms\n", static_cast<long long>(t.elapsed()));
    // And back: the highlight follows the position again.
    seekToLyricLine(1);
    ASSERT_TRUE(pumpUntil([&] { return nowPlaying().currentLyricIndex() == 2; }, testenv::kHangLimitMs));
    EXPECT_EQ(list()->currentRow(), 1);
}

TEST_F(DemoSongInfo, TranslationToggleAddsAndRemovesTheSecondLine) {
    auto hasTranslation = [&] {
        for (int i = 0; i < list()->rowCount(); ++i)
            if (!list()->row(i).translation.empty()) return true;
        return false;
    };
    playAndLoad(onlineRecord());
    ASSERT_TRUE(hasTranslation());
    auto* button = mainWindow->control<kit::Button>("音乐控件_翻译");
    button->click();
    // The setting is written when the button is clicked, before the list has reloaded.
    EXPECT_EQ(readSetting("getTranslation", ""), kFalseText);
    // rowCount() > 1 keeps a list caught empty during its reload from passing as a list without
    // translation.
    ASSERT_TRUE(pumpUntil([&] { return list()->rowCount() > 1 && !hasTranslation(); }, testenv::kHangLimitMs));
    button->click();
    EXPECT_EQ(readSetting("getTranslation", ""), kTrueText);
    ASSERT_TRUE(pumpUntil([&] { return hasTranslation(); }, testenv::kHangLimitMs));
}

TEST_F(DemoSongInfo, SecondPlayReadsTheCachesAndRequestsNoLyricsOrCover) {
    playAndLoad(onlineRecord());
    // The first play must leave the lyrics, the translation and the cover as files in the music
    // directory.
    const std::string lrc = firstMusicDirectory + "/Lrc/Netease_" + std::to_string(kSong) + ".lrc";
    ASSERT_TRUE(fs::exists(lrc));
    ASSERT_TRUE(fs::exists(firstMusicDirectory + "/Lrc/Netease_" + std::to_string(kSong) + "_CN.lrc"));
    ASSERT_TRUE(fs::exists(firstMusicDirectory + "/Cover/Netease_" + std::to_string(kSong) + ".png"));
    // A second play may add no lyric, song-information or picture request, so everything has to
    // come from the files.
    const int before = front_->songInfoRequests();
    playAndLoad(onlineRecord());
    EXPECT_EQ(front_->songInfoRequests(), before);
    std::printf("song-information requests of the second play: %d\n", front_->songInfoRequests() - before);
    EXPECT_EQ(list()->rowCount(), static_cast<int>(nowPlaying().lyricLines().size()) + 1);
    // The cover shown came from the cached picture, not the default one.
    EXPECT_NE(mainWindow->control<kit::Button>("按钮_歌曲图像")->picture(), defaultCoverPicture());
}

TEST_F(DemoSongInfo, ALocalFileNamedAfterADemoSongGetsItsLyricsBySearch) {
    // A local file is named after the demo song and holds its audio, so only its name can lead to
    // the catalogue.
    const fs::path file = music_->path() / (song().name + ".mp3");
    fs::copy_file(catalogue_->mediaPath(song().audioFile), file, fs::copy_options::overwrite_existing);
    const int searches = front_->count("/search");
    playAndLoad(makeSongRecord("basic", file.string()));
    // The first play makes exactly one search, keyed by the song's name.
    EXPECT_EQ(front_->count("/search"), searches + 1);
    EXPECT_EQ(front_->keywords().back(), song().name);
    JsonDocument mapping;
    // The NeteaseID setting holds a JSON object that maps a song name to its id.
    ASSERT_TRUE(mapping.parse(readSetting("NeteaseID", "")));
    EXPECT_EQ(mapping.getText(song().name), std::to_string(kSong));
    EXPECT_EQ(list()->rowCount(), static_cast<int>(nowPlaying().lyricLines().size()) + 1);
    EXPECT_GE(nowPlaying().lyricLines().size(), 3u);
    // The second play of the file finds the mapping.
    playAndLoad(makeSongRecord("basic", file.string()));
    EXPECT_EQ(front_->count("/search"), searches + 1);
}

// The play page during a song with lyrics and translation, saved into the
// build folder (run under Xvfb with QT_QPA_PLATFORM=xcb for a real window).
TEST_F(DemoSongInfo, ZPlayPageScreenshot) {
    // Translation is turned on first, so each lyric line shows its second line.
    writeSetting("getTranslation", kTrueText);
    playAndLoad(onlineRecord());
    openPlayPage();
    // The third line and its translation.
    seekToLyricLine(2);
    // This waits up to 2 s for index 3, which is row 2; a timeout is not treated as a failure
    // here.
    pumpUntil([&] { return nowPlaying().currentLyricIndex() == 3; }, 2000);
    // done() is never true, so this just runs events for 400 ms to let the page paint.
    pumpUntil([] { return false; }, 400);
    audioPlayer.pause();
    const QString path = QString::fromUtf8(KELVO_BUILD_DIR) + "/play_page_lyrics.png";
    // grab() renders the window into a pixmap, which is saved as a PNG in the build directory.
    ASSERT_TRUE(mainWindow->grab().save(path));
    std::printf("play page saved to %s\n", path.toUtf8().constData());
    closePlayPage();
}

}  // namespace
