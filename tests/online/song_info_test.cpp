/*
 * Tests song information loading against a local HTTP service. The loader searches by key, fetches
 * lyrics and covers, caches them under the music folder, remembers key-to-id mappings in a setting
 * and reports each change to a view. Each SongInfo test gets a fresh temporary music folder and a
 * new service on its own port, with sources pointing at both, and SetUp resets the settings the
 * loader reads. The service logs every request by path so tests can count network use, and ViewLog
 * records each call a loader makes on its view. Picture bounds and the rules for cover replies are
 * tested separately.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QImage>

#include <httplib.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "foundation/json.h"
#include "foundation/settings.h"
#include "foundation/text.h"
#include "foundation/wide_text.h"
#include "foundation/workers.h"
#include "online/picture_decode.h"
#include "online/song_info.h"
#include "playback/lyric_parser.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;

// Encodes an 8×8 picture of one colour as PNG; tests compare loaded covers against a fresh call,
// so they rely on the same colour giving the same bytes.
Bytes pngBytes(QColor colour) {
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return Bytes(data.begin(), data.end());
}

// A small service on 127.0.0.1: search, lyrics, cover lookup and pictures,
// counting every request by path.
class SongService {
public:
    // Each handler logs its request before answering, so the counts include requests whose replies
    // the loader refuses.
    SongService() {
        server_.Get("/search", [this](const httplib::Request& req, httplib::Response& res) {
            // "Singer - Song" and "Other" return decimal ids, "Sly" returns the id "../1", and any
            // other keyword returns a result with no songs.
            count("/search", req.get_param_value("keywords"));
            const std::string k = req.get_param_value("keywords");
            if (k == "Singer - Song")
                res.set_content(R"({"result":{"songs":[{"id":1001,"name":" Song "}]}})", "application/json");
            else if (k == "Other")
                res.set_content(R"({"result":{"songs":[{"id":1002,"name":"Other"}]}})", "application/json");
            else if (k == "Sly")
                res.set_content(R"({"result":{"songs":[{"id":"../1","name":"x"}]}})", "application/json");
            else
                res.set_content(R"({"result":{"songCount":0}})", "application/json");
        });
        server_.Get("/lyric/new", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string id = req.get_param_value("id");
            count("/lyric/new", id);
            // Only id 1001 has lyrics and a translation; any other id gets empty texts, which lets
            // tests check that empty lyrics are not cached.
            if (id == "1001")
                res.set_content(R"({"lrc":{"lyric":"[00:01.00]该的\n[00:02.50]二\n"},"tlyric":{"lyric":"[00:01.00]one\n"}})",
                                "application/json");
            else
                res.set_content(R"({"lrc":{"lyric":""},"tlyric":{"lyric":""}})", "application/json");
        });
        server_.Get("/v2/songinfo", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string id = req.get_param_value("id");
            count("/v2/songinfo", id);
            // The cover address is padded with spaces and ends in ".jpg", so the loader must
            // rewrite it before use: " …/img/1001.jpg " becomes "…/img/1001?param=256y256", which
            // the picture route below matches.
            res.set_content(R"({"data":{"cover":" )" + base() + "/img/" + id + R"(.jpg "}})", "application/json");
        });
        // Logs the id and the param joined by "?", e.g. "1001?256y256"; 1001 and 1002 get a PNG,
        // 1003 gets a 404 HTML page, and any other id gets 200 with HTML.
        server_.Get(R"(/img/(\d+))", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string id = req.matches[1];
            count("/img", id + "?" + req.get_param_value("param"));
            if (id == "1001" || id == "1002") {
                Bytes png = pngBytes(Qt::red);
                res.set_content(std::string(png.begin(), png.end()), "image/png");
            } else if (id == "1003") {
                res.status = 404;
                res.set_content("<html>missing</html>", "text/html");
            } else {
                res.set_content("<html>not a picture</html>", "text/html");
            }
        });
        // Binding to a free loopback port before listening makes base() valid as soon as the
        // constructor returns.
        port_ = server_.bind_to_any_port("127.0.0.1");
        // listen runs on its own thread; the constructor then waits until the server runs, so the
        // first test request cannot arrive before it.
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // stop must come before join, because listen only returns once the server is stopped.
    ~SongService() {
        server_.stop();
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Indexing the map inserts an empty list for a path never requested, so that path counts as
    // zero.
    int requests(const std::string& path) {
        std::lock_guard lock(mutex_);
        return static_cast<int>(log_[path].size());
    }
    std::vector<std::string> queries(const std::string& path) {
        std::lock_guard lock(mutex_);
        return log_[path];
    }
    // Sums all paths, so a test can show that a whole play made no request of any kind.
    int total() {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (auto& [path, list] : log_) n += static_cast<int>(list.size());
        return n;
    }

private:
    // Runs on the server's threads while tests read the log from their own, hence the lock.
    void count(const std::string& path, const std::string& query) {
        std::lock_guard lock(mutex_);
        log_[path].push_back(query);
    }
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::map<std::string, std::vector<std::string>> log_;
};

// What a loader showed.
struct ViewLog {
    // Every status in the order shown; an empty string is one of them.
    std::vector<std::string> statuses;
    // Every cover set, in order; on a play the first is the default shown before anything loads.
    std::vector<Bytes> covers;
    // Counts showLyrics calls, which the switch test expects to happen once even with lyrics
    // turned off.
    int lyricCalls = 0;
    Bytes lyrics, translation;
    // Every backdrop set, including an empty one when blur is disabled.
    std::vector<Bytes> backdrops;

    // The callbacks capture this, so the ViewLog must outlive every loading call that uses the
    // returned view.
    SongInfoView view() {
        SongInfoView v;
        v.setCover = [this](const Bytes& b) { covers.push_back(b); };
        v.setStatus = [this](const std::string& s) { statuses.push_back(s); };
        v.showLyrics = [this](const Bytes& l, const Bytes& t) {
            ++lyricCalls;
            lyrics = l;
            translation = t;
        };
        v.setBackdrop = [this](const Bytes& b) { backdrops.push_back(b); };
        return v;
    }
};

// Builds the expected lyric bytes; the switch test treats a size of two bytes or less as no text.
Bytes wideWithNul(std::string_view utf8) { return wideText(utf8); }

class SongInfo : public ::testing::Test {
protected:
    // The application object is created once per process and reused by later tests; argc and argv
    // are static because Qt needs them to stay valid while it lives.
    void SetUp() override {
        static int argc = 1;
        static char name[] = "song_info_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
        // The folder and both service bases are new for each test, so caches and request counts
        // start empty.
        sources.musicFolder = music.path().string();
        sources.apiBase = service.base();
        sources.songInfoBase = service.base();
        // Fixed wallpaper bytes let tests recognise the backdrop used with the default cover.
        sources.wallpaper = [] { return toBytes("wallpaper"); };
        // An empty mapping keeps keys remembered by earlier tests from skipping searches; lyrics
        // and translation are on and blur is off.
        writeSetting("NeteaseID", "");
        writeSetting("getLyrics", kTrueText);
        writeSetting("getTranslation", kTrueText);
        writeSetting("playPage\\disabledBlur", kFalseText);
    }
    // Returns sorted names, or none if the folder was never created, so tests can assert that
    // nothing was cached.
    std::vector<std::string> filesUnder(const std::string& sub) {
        std::vector<std::string> names;
        fs::path dir = fs::path(music.path()) / sub;
        if (!fs::exists(dir)) return names;
        for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    testenv::TempDir music;
    SongService service;
    SongInfoSources sources;
};

// Pictures from outside: one over the pixel bound is never decoded, a large
// one comes scaled to the bound, a small one as it came, and bytes that are
// not a picture are left for the view to refuse.
TEST(OutsidePictures, AreBoundedInPixelsAndScaledToTheSizeDrawn) {
    // The head of a PNG of 50000 by 50000 pixels.
    const std::string hugeHead("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\xc3\x50"
                               "\x00\x00\xc3\x50\x08\x02\x00\x00\x00\xc4\xcd\xaa\x9d",
                               33);
    // Only the header is given; decodePicture returns a null image and pictureForDisplay empty
    // bytes, unlike the non-picture below, which passes through unchanged.
    EXPECT_TRUE(decodePicture(toBytes(hugeHead), QSize(36, 36)).isNull());
    EXPECT_TRUE(pictureForDisplay(toBytes(hugeHead), QSize(512, 512)).empty());

    auto png = [](QSize size) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return Bytes(data.begin(), data.end());
    };
    const Bytes small = pngBytes(Qt::red);
    // A picture inside the bound comes back byte for byte, not re-encoded.
    EXPECT_EQ(pictureForDisplay(small, QSize(512, 512)), small);
    EXPECT_EQ(pictureForDisplay(toBytes("not a picture"), QSize(512, 512)), toBytes("not a picture"));
    // Scaled to fit 512×512 keeping its shape: the factor is 512/3000, so the height becomes
    // 1500×512/3000 = 256.
    const Bytes wide = pictureForDisplay(png(QSize(3000, 1500)), QSize(512, 512));
    EXPECT_EQ(QImage::fromData(wide.data(), static_cast<int>(wide.size())).size(), QSize(512, 256));
    // decodePicture instead scales so the shorter side fills the box: 1500 goes to 36, so the
    // width becomes 3000×36/1500 = 72.
    EXPECT_EQ(decodePicture(png(QSize(3000, 1500)), QSize(36, 36)).size(), QSize(72, 36)) << "covers the box drawn";
    EXPECT_EQ(decodePicture(small, QSize(36, 36)).size(), QSize(8, 8)) << "never scaled up";
}

// The views decode what they get on the window thread: a cover far larger
// than the play page draws it reaches them scaled down; the cache keeps the
// picture as it came.
TEST_F(SongInfo, AHugeCoverReachesTheViewsAtTheSizeDrawn) {
    QByteArray png;
    {
        // Grey value 90 throughout; a single-channel PNG keeps the file small despite its size in
        // pixels.
        QImage big(5600, 4200, QImage::Format_Grayscale8);
        big.fill(90);
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        big.save(&buffer, "PNG");
    }
    const std::string cached = png.toStdString();
    // The cover is cached before the play, so the loader reads this file instead of downloading
    // one.
    testenv::writeFile(fs::path(music.path()) / "Cover" / "Netease_1001.png", cached);
    ViewLog log;
    loadSongInfo("[ID]1001", sources, log.view());
    // The default cover first, then the cached one.
    ASSERT_EQ(log.covers.size(), 2u);
    const QImage cover = QImage::fromData(log.covers[1].data(), static_cast<int>(log.covers[1].size()));
    // Fitting 5600×4200 into 512×512 gives a factor of 512/5600, so the height becomes
    // 4200×512/5600 = 384.
    EXPECT_EQ(cover.size(), QSize(512, 384));
    ASSERT_EQ(log.backdrops.size(), 1u);
    const QImage backdrop = QImage::fromData(log.backdrops[0].data(), static_cast<int>(log.backdrops[0].size()));
    // The backdrop gets a larger bound: 5600 goes to 1024, so 4200 goes to 4200×1024/5600 = 768.
    EXPECT_EQ(backdrop.size(), QSize(1024, 768));
    EXPECT_EQ(playPageBackground, log.backdrops[0]);
    // Scaling applies only to what the views get; the cache file is unchanged.
    EXPECT_EQ(testenv::readFile(fs::path(music.path()) / "Cover" / "Netease_1001.png"), cached);
}

TEST_F(SongInfo, OnlineSongLoadsCachesAndTheSecondPlayMakesNoRequest) {
    ViewLog first;
    // A key with the id prefix names the song directly, so no search is made and no mapping is
    // written.
    loadSongInfo("[ID]1001", sources, first.view());
    EXPECT_EQ(first.statuses, (std::vector<std::string>{"载入音频信息", "载入音频歌词", "载入音频封面", ""}));
    EXPECT_EQ(service.requests("/search"), 0);
    EXPECT_EQ(readSetting("NeteaseID", "unset"), "");
    // With both switches on, the lyric route is asked twice, once for the lyrics and once for the
    // translation, matching the counts 2, 1 and 0 in the switch test.
    EXPECT_EQ(service.requests("/lyric/new"), 2);
    // One picture request, carrying the param added when the lookup's address was rewritten.
    EXPECT_EQ(service.queries("/img"), std::vector<std::string>{"1001?256y256"});
    // The JSON library reads "\n" in a reply's text as CR LF.
    EXPECT_EQ(first.lyrics, wideWithNul("[00:01.00]该的\r\n[00:02.50]二\r\n"));
    EXPECT_EQ(first.translation, wideWithNul("[00:01.00]one\r\n"));
    ASSERT_EQ(first.covers.size(), 2u);
    // The default cover is shown first, before the download finishes.
    EXPECT_EQ(first.covers[0], defaultCoverPicture());
    EXPECT_EQ(first.covers[1], pngBytes(Qt::red));
    // The downloaded cover also becomes the play page background and the only backdrop.
    EXPECT_EQ(playPageBackground, pngBytes(Qt::red));
    EXPECT_EQ(first.backdrops, std::vector<Bytes>{pngBytes(Qt::red)});

    // The caches: UTF-16LE with one NUL, no byte-order mark, and nothing else left in the folders.
    EXPECT_EQ(filesUnder("Lrc"), (std::vector<std::string>{"Netease_1001.lrc", "Netease_1001_CN.lrc"}));
    EXPECT_EQ(filesUnder("Cover"), std::vector<std::string>{"Netease_1001.png"});
    // The cache file holds exactly the bytes the view was given.
    EXPECT_EQ(testenv::readFile(music.path().string() + "/Lrc/Netease_1001.lrc"), toString(first.lyrics));

    // Read back as UTF-16LE, the cached "该的" (E5 8B 84 76) stays itself.
    std::vector<LyricLine> lines;
    ASSERT_EQ(parseLrc(first.lyrics, lines, LyricEncoding::Utf16Le), 2);
    // The parser splits at LF, so the CR from the reply's CR LF stays in the line's text.
    EXPECT_EQ(wideTextToUtf8(lines[0].text), "该的\r");

    // Counted across all paths, so a request of any kind on the second play would fail the check.
    const int before = service.total();
    ViewLog second;
    loadSongInfo("[ID]1001", sources, second.view());
    EXPECT_EQ(service.total(), before) << "the second play reads every cache";
    EXPECT_EQ(second.lyrics, first.lyrics);
    EXPECT_EQ(second.translation, first.translation);
    EXPECT_EQ(second.covers.back(), first.covers.back());
}

TEST_F(SongInfo, LocalFileIsMatchedBySearchAndRemembered) {
    ViewLog log;
    // A key without the id prefix is searched by name, and the id found is stored under that key.
    loadSongInfo("Singer - Song", sources, log.view());
    EXPECT_EQ(service.queries("/search"), std::vector<std::string>{"Singer - Song"});
    JsonDocument saved;
    // The mapping is a JSON object from each key to its id as text.
    ASSERT_TRUE(saved.parse(readSetting("NeteaseID", "")));
    EXPECT_EQ(saved.getText("Singer - Song"), "1001");
    EXPECT_EQ(saved.count(), 1);
    EXPECT_EQ(log.lyrics, wideWithNul("[00:01.00]该的\r\n[00:02.50]二\r\n"));

    loadSongInfo("Singer - Song", sources, log.view());
    EXPECT_EQ(service.requests("/search"), 1) << "the mapping answers the second play";

    // The setting holds one file: another file, then the first again, searches again.
    loadSongInfo("Other", sources, log.view());
    // After "Other" the mapping holds only that key; the first key has been dropped.
    ASSERT_TRUE(saved.parse(readSetting("NeteaseID", "")));
    EXPECT_EQ(saved.count(), 1);
    EXPECT_EQ(saved.getText("Other"), "1002");
    loadSongInfo("Singer - Song", sources, log.view());
    // Three searches: the first key, "Other", then the first key again because its mapping was
    // gone.
    EXPECT_EQ(service.requests("/search"), 3);
}

TEST_F(SongInfo, NothingFoundStoresAnEmptyIdAndRequestsNothingForIt) {
    ViewLog log;
    // No song matches, so the key is stored with an empty id, and no lyric or cover lookup
    // follows.
    loadSongInfo("No Such Song", sources, log.view());
    JsonDocument saved;
    ASSERT_TRUE(saved.parse(readSetting("NeteaseID", "")));
    EXPECT_TRUE(saved.exists("No Such Song"));
    EXPECT_EQ(saved.getText("No Such Song"), "");
    EXPECT_EQ(service.requests("/lyric/new"), 0);
    EXPECT_EQ(service.requests("/v2/songinfo"), 0);
    EXPECT_EQ(log.lyrics, wideWithNul(""));
    EXPECT_EQ(log.covers.back(), defaultCoverPicture());
    // With the default cover the backdrop is the wallpaper from the sources.
    EXPECT_EQ(log.backdrops, std::vector<Bytes>{toBytes("wallpaper")});
    EXPECT_TRUE(filesUnder("Lrc").empty());
    EXPECT_TRUE(filesUnder("Cover").empty());
}

TEST_F(SongInfo, IdsThatAreNotDecimalNeverReachAPathOrAnAddress) {
    const struct {
        const char* key;
    } cases[] = {{"[ID]../../x"}, {"[ID]1001/../1"}, {"[ID]"}, {"[ID]12a"}, {"Sly"}, {""}};
    for (const auto& c : cases) {
        ViewLog log;
        loadSongInfo(c.key, sources, log.view());
        EXPECT_EQ(service.requests("/lyric/new"), 0) << c.key;
        EXPECT_EQ(service.requests("/v2/songinfo"), 0) << c.key;
        EXPECT_EQ(log.covers.back(), defaultCoverPicture()) << c.key;
    }
    // Of the six keys, only "Sly" lacks the prefix and is non-empty, so it is the only one
    // searched.
    EXPECT_EQ(service.queries("/search"), std::vector<std::string>{"Sly"}) << "an empty key searches nothing";
    std::string name;
    // searchSongId refuses the non-decimal id the service returned and gives an empty id.
    EXPECT_EQ(searchSongId("Sly", name, sources), "");
    EXPECT_TRUE(filesUnder("Lrc").empty());
    EXPECT_TRUE(filesUnder("Cover").empty());
    // The direct calls check the id too: a path-like id gives empty lyrics without a request.
    EXPECT_EQ(fetchLyrics("../1001", sources), wideWithNul(""));
    // Even with a valid picture address given, the id "1001?x" is refused and the default cover
    // returned.
    EXPECT_EQ(fetchCover("1001?x", sources, true, service.base() + "/img/1001"), defaultCoverPicture());
    // A playlist with no address gets the playlist default without any fetch.
    EXPECT_EQ(fetchCover("x", sources, true), defaultPlaylistCoverPicture());
    EXPECT_EQ(service.requests("/img"), 0);
}

TEST_F(SongInfo, LyricSwitches) {
    const struct {
        const char* name;
        const char* getLyrics;
        const char* getTranslation;
        int lyricRequests;
        bool lyrics;
        bool translation;
    } cases[] = {
        {"both", "真", "真", 2, true, true},
        {"no translation", "真", "假", 1, true, false},
        {"no lyrics means no translation either", "假", "真", 0, false, false},
    };
    for (const auto& c : cases) {
        // Removing the lyric cache each round makes the request counts reflect real downloads.
        fs::remove_all(fs::path(music.path()) / "Lrc");
        writeSetting("getLyrics", c.getLyrics);
        writeSetting("getTranslation", c.getTranslation);
        const int before = service.requests("/lyric/new");
        ViewLog log;
        loadSongInfo("[ID]1001", sources, log.view());
        EXPECT_EQ(service.requests("/lyric/new") - before, c.lyricRequests) << c.name;
        EXPECT_EQ(log.lyricCalls, 1) << c.name;
        // More than two bytes means some text arrived; two or fewer means none.
        EXPECT_EQ(log.lyrics.size() > 2, c.lyrics) << c.name;
        EXPECT_EQ(log.translation.size() > 2, c.translation) << c.name;
        EXPECT_EQ(log.covers.back(), pngBytes(Qt::red)) << c.name << ": the cover loads all the same";
    }
}

TEST_F(SongInfo, EmptyCacheFileIsUsedAndEmptyLyricsAreNotCached) {
    fs::create_directories(fs::path(music.path()) / "Lrc");
    // A cache file that exists but is zero bytes long.
    testenv::writeFile(music.path().string() + "/Lrc/Netease_1001.lrc", "");
    // An empty cache file still counts as a hit: its empty bytes are returned as they are, with no
    // NUL added and no request made.
    EXPECT_EQ(fetchLyrics("1001", sources), Bytes{});
    EXPECT_EQ(service.requests("/lyric/new"), 0);

    // Id 1002 has empty lyrics, which are returned but not written, so the next call asks again.
    EXPECT_EQ(fetchLyrics("1002", sources), wideWithNul(""));
    EXPECT_EQ(fetchLyrics("1002", sources), wideWithNul(""));
    EXPECT_EQ(service.requests("/lyric/new"), 2) << "nothing cached, so every start asks again";
    EXPECT_EQ(filesUnder("Lrc"), std::vector<std::string>{"Netease_1001.lrc"});
}

TEST_F(SongInfo, OnlyAPictureWithStatus200IsShownAndCached) {
    const struct {
        const char* name;
        const char* id;
        bool isPlaylist;
        std::string url;
        Bytes expected;
        std::vector<std::string> cached;
    } cases[] = {
        {"error page with 404", "1003", false, "", defaultCoverPicture(), {}},
        {"200 that is no picture", "1004", false, "", defaultCoverPicture(), {}},
        {"playlist without address: nothing fetched", "77", true, "", defaultPlaylistCoverPicture(), {}},
        {"playlist whose download fails", "78", true, service.base() + "/img/1003", defaultCoverPicture(), {}},
        {"playlist with a picture", "79", true, service.base() + "/img/1002", pngBytes(Qt::red),
         {"NeteasePlayList_79.png"}},
    };
    // Each case starts with no cover folder; a playlist whose download fails gets the song
    // default, not the playlist default.
    for (const auto& c : cases) {
        fs::remove_all(fs::path(music.path()) / "Cover");
        EXPECT_EQ(fetchCover(c.id, sources, c.isPlaylist, c.url), c.expected) << c.name;
        EXPECT_EQ(filesUnder("Cover"), c.cached) << c.name;
    }
    // Only song covers look up their address on the service; playlists use the address given, so
    // only 1003 and 1004 appear.
    EXPECT_EQ(service.queries("/v2/songinfo"), (std::vector<std::string>{"1003", "1004"}));
}

TEST_F(SongInfo, DefaultCoverShowsTheWallpaperAndDisabledBlurEmptiesTheBackdrop) {
    writeSetting("playPage\\disabledBlur", kTrueText);
    ViewLog log;
    // The cover lookup for 1003 leads to a 404, so the default cover stays.
    loadSongInfo("[ID]1003", sources, log.view());
    EXPECT_EQ(log.covers.back(), defaultCoverPicture());
    EXPECT_EQ(playPageBackground, toBytes("wallpaper"));
    // With blur disabled the backdrop is set once with empty bytes, while the background still
    // becomes the wallpaper.
    EXPECT_EQ(log.backdrops, std::vector<Bytes>{Bytes{}});
}

TEST_F(SongInfo, AStoppedLoaderMakesNoFurtherChange) {
    std::atomic<int> changes{0};
    WorkerHandle worker;
    SongInfoView view;
    // The window thread stops the loader while it shows its first status.
    view.setStatus = [&](const std::string&) {
        ++changes;
        // Stopping from inside the view callback means any change the loader attempts after this
        // point would be counted.
        killThread(worker);
    };
    view.setCover = [&](const Bytes&) { ++changes; };
    view.showLyrics = [&](const Bytes&, const Bytes&) { ++changes; };
    view.setBackdrop = [&](const Bytes&) { ++changes; };
    worker = startThread([&](const WorkerContext& ctx) {
        SongInfoSources s = sources;
        // The loader sees the stop flag through its sources and also gets the worker context.
        s.stop = &ctx.stopFlag();
        loadSongInfo("[ID]1001", s, view, &ctx);
    });
    while (!workerFinished(worker)) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // Extra rounds of events let any change posted late arrive before the count is checked.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(changes.load(), 2);  // the default cover and the first status, nothing after
    // The stop came before the lyrics were requested, so none were fetched or cached.
    EXPECT_EQ(service.requests("/lyric/new"), 0);
    EXPECT_TRUE(filesUnder("Lrc").empty());
}

TEST(CoverRules, StatusAndPictureBytes) {
    const Bytes png = pngBytes(Qt::blue);
    const struct {
        const char* name;
        std::string headers;
        Bytes body;
        bool ok;
    } cases[] = {
        {"200 with a picture", "HTTP/1.1 200 OK\r\n\r\n", png, true},
        {"404 with a picture", "HTTP/1.1 404 Not Found\r\n\r\n", png, false},
        {"200 with html", "HTTP/1.1 200 OK\r\n\r\n", toBytes("<html/>"), false},
        {"200 with nothing", "HTTP/1.1 200 OK\r\n\r\n", {}, false},
        {"cut off picture", "HTTP/1.1 200 OK\r\n\r\n", Bytes(png.begin(), png.begin() + 20), false},
        {"no header block", std::string(5000, ' '), png, false},
    };
    // A reply passes only with status 200 and a body that is a complete picture; 5000 spaces with
    // no header end fail as well.
    for (const auto& c : cases) EXPECT_EQ(isCoverReply(c.headers, c.body), c.ok) << c.name;
    // The address is trimmed, each ".jpg" is removed and the size param is appended.
    EXPECT_EQ(coverAddressOf(" http://p/a.jpg/b.jpg "), "http://p/a/b?param=256y256");

    QImage picture;
    // Both built-in defaults decode as 200×200 pictures, and they differ from each other.
    ASSERT_TRUE(picture.loadFromData(defaultCoverPicture().data(), static_cast<int>(defaultCoverPicture().size())));
    EXPECT_EQ(picture.size(), QSize(200, 200));
    ASSERT_TRUE(picture.loadFromData(defaultPlaylistCoverPicture().data(),
                                     static_cast<int>(defaultPlaylistCoverPicture().size())));
    EXPECT_EQ(picture.size(), QSize(200, 200));
    EXPECT_NE(defaultCoverPicture(), defaultPlaylistCoverPicture());
}

}  // namespace
