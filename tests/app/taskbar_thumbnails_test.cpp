// The media keys as another program sees them: the object lives in this
// process on a private session bus (the test runs under dbus-run-session),
// playerctl and dbus-monitor are child processes. The player is a fake whose
// toggle changes the now-playing model as the engine clock would.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include <string>

#include "app/companions/taskbar_thumbnails.h"
#include "playback/audio_player.h"
#include "playback/now_playing.h"

namespace {

struct FakePlayer {
    bool playing = false;
    int toggles = 0, previous = 0, next = 0;
};

// Runs the events of this process while waiting, since the object answering
// the child is here. false when the bound passed first.
template <class Done>
bool spinUntil(Done done, int boundMs = 20000) {
    QDeadlineTimer deadline(boundMs);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// playerctl's output, trimmed; "<failed>" when it did not exit with 0.
std::string playerctl(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("playerctl"), QStringList{QStringLiteral("-p"), QStringLiteral("kelvo")} + args);
    if (!p.waitForStarted(10000)) return "<not started>";
    if (!spinUntil([&] { return p.state() == QProcess::NotRunning; })) {
        p.kill();
        p.waitForFinished();
        return "<timed out>";
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return "<failed>";
    return p.readAllStandardOutput().trimmed().toStdString();
}

class TaskbarThumbnailsTest : public testing::Test {
protected:
    void SetUp() override {
        nowPlaying().reset();
        thumbs = std::make_unique<TaskbarThumbnails>();
        ASSERT_TRUE(thumbs->init({[this] { ++fake.previous; },
                                  [this] {
                                      ++fake.toggles;
                                      fake.playing = !fake.playing;
                                      nowPlaying().setPlayerState(fake.playing ? PlayerState::Playing
                                                                               : PlayerState::Paused);
                                  },
                                  [this] { ++fake.next; }, [this] { return fake.playing; }}));
    }
    void TearDown() override { thumbs.reset(); }

    void startPlaying() {
        fake.playing = true;
        nowPlaying().setPlayerState(PlayerState::Playing);
    }

    FakePlayer fake;
    std::unique_ptr<TaskbarThumbnails> thumbs;
};

TEST_F(TaskbarThumbnailsTest, StatusFollowsThePlayerState) {
    struct Case {
        int state;
        const char* status;
    } cases[] = {{PlayerState::NoStream, "Stopped"}, {PlayerState::Playing, "Playing"},
                 {PlayerState::Paused, "Paused"},    {PlayerState::Stopped, "Stopped"},
                 {PlayerState::Stalled, "Playing"}};
    for (const Case& c : cases) {
        nowPlaying().setPlayerState(c.state);
        EXPECT_EQ(playerctl({QStringLiteral("status")}), c.status) << "state " << c.state;
    }
}

TEST_F(TaskbarThumbnailsTest, CommandsActAsTheThreeButtons) {
    struct Case {
        bool playingBefore;
        const char* command;
        int toggles, previous, next;
        bool playingAfter;
    } cases[] = {
        {false, "play-pause", 1, 0, 0, true}, {true, "play-pause", 1, 0, 0, false},
        {false, "play", 1, 0, 0, true},       {true, "play", 0, 0, 0, true},
        {true, "pause", 1, 0, 0, false},      {false, "pause", 0, 0, 0, false},
        {true, "next", 0, 0, 1, true},        {true, "previous", 0, 1, 0, true},
        {true, "stop", 0, 0, 0, true},
    };
    for (const Case& c : cases) {
        fake = {};
        if (c.playingBefore) startPlaying();
        else nowPlaying().setPlayerState(PlayerState::Paused);
        EXPECT_EQ(playerctl({QString::fromLatin1(c.command)}), "") << c.command;
        EXPECT_EQ(fake.toggles, c.toggles) << c.command;
        EXPECT_EQ(fake.previous, c.previous) << c.command;
        EXPECT_EQ(fake.next, c.next) << c.command;
        EXPECT_EQ(fake.playing, c.playingAfter) << c.command;
        EXPECT_EQ(nowPlaying().playing(), c.playingAfter) << c.command;
    }
}

TEST_F(TaskbarThumbnailsTest, OpenUriIsRefused) {
    EXPECT_EQ(playerctl({QStringLiteral("open"), QStringLiteral("file:///tmp/kelvo-test.mp3")}), "<failed>");
    EXPECT_EQ(fake.toggles + fake.previous + fake.next, 0);
}

TEST_F(TaskbarThumbnailsTest, MetadataFollowsTheSong) {
    EXPECT_EQ(playerctl({QStringLiteral("metadata"), QStringLiteral("mpris:trackid")}),
              "'/org/mpris/MediaPlayer2/TrackList/NoTrack'");
    nowPlaying().startSong("晴天", "周某", "晴天 - 周某", 269000);
    EXPECT_EQ(playerctl({QStringLiteral("metadata"), QStringLiteral("title")}), "晴天");
    EXPECT_EQ(playerctl({QStringLiteral("metadata"), QStringLiteral("artist")}), "周某");
    EXPECT_EQ(playerctl({QStringLiteral("metadata"), QStringLiteral("mpris:length")}), "269000000");
}

// dbus-monitor's count of PropertiesChanged from the object.
class SignalCounter {
public:
    SignalCounter() {
        monitor_.start(QStringLiteral("dbus-monitor"),
                       {QStringLiteral("type='signal',interface='org.freedesktop.DBus.Properties',"
                                       "member='PropertiesChanged',path='/org/mpris/MediaPlayer2'")});
        // It reports its own NameAcquired once it listens.
        ready_ = spinUntil([this] { return read().contains("NameAcquired"); });
    }
    ~SignalCounter() {
        monitor_.kill();
        monitor_.waitForFinished();
    }
    bool ready() const { return ready_; }
    int count() { return read().count("member=PropertiesChanged"); }
    const QByteArray& read() {
        out_ += monitor_.readAllStandardOutput();
        return out_;
    }

private:
    QProcess monitor_;
    QByteArray out_;
    bool ready_ = false;
};

TEST_F(TaskbarThumbnailsTest, OneSignalPerFlipAndNoneWhenIdle) {
    SignalCounter monitor;
    ASSERT_TRUE(monitor.ready());

    ASSERT_EQ(playerctl({QStringLiteral("play-pause")}), "");
    ASSERT_TRUE(spinUntil([&] { return monitor.count() >= 1; }));
    ASSERT_EQ(playerctl({QStringLiteral("play-pause")}), "");
    ASSERT_TRUE(spinUntil([&] { return monitor.count() >= 2; }));
    // Play while playing changes nothing and says nothing.
    ASSERT_EQ(playerctl({QStringLiteral("play")}), "");
    ASSERT_EQ(playerctl({QStringLiteral("play")}), "");
    ASSERT_TRUE(spinUntil([&] { return monitor.count() >= 3; }));

    // Idle while playing: position ticks, the same state again, and time.
    for (int ms = 0; ms < 3000; ms += 50) {
        nowPlaying().setPosition(ms);
        nowPlaying().setPlayerState(PlayerState::Playing);
        QThread::msleep(50);
        QCoreApplication::processEvents();
    }
    // A round trip through the bus after the idle period: anything sent
    // before it has reached the monitor by then.
    EXPECT_EQ(playerctl({QStringLiteral("status")}), "Playing");
    spinUntil([] { return false; }, 300);
    EXPECT_EQ(monitor.count(), 3);
    const QByteArray out = monitor.read();
    const qsizetype first = out.indexOf("\"Playing\"");
    const qsizetype second = out.indexOf("\"Paused\"");
    EXPECT_TRUE(first >= 0 && second > first && out.indexOf("\"Playing\"", second) > second) << out.toStdString();

    // A new song: one signal carrying its metadata.
    nowPlaying().startSong("Song", "Artist", "Song - Artist", 1000);
    ASSERT_TRUE(spinUntil([&] { return monitor.read().contains("\"Song\""); })) << monitor.read().toStdString();
    EXPECT_TRUE(monitor.read().contains("xesam:title"));
    EXPECT_EQ(monitor.count(), 4);
}

TEST_F(TaskbarThumbnailsTest, DestroyGivesTheNameBack) {
    thumbs->destroy();
    EXPECT_FALSE(thumbs->active());
    EXPECT_EQ(playerctl({QStringLiteral("status")}), "<failed>");
    ASSERT_TRUE(thumbs->init({[] {}, [] {}, [] {}, [] { return false; }}));
    EXPECT_EQ(playerctl({QStringLiteral("status")}), "Stopped");
}

// Run apart, with a bus address that leads nowhere.
TEST(TaskbarThumbnailsNoBus, KelvoRunsOnWithoutTheBus) {
    TaskbarThumbnails thumbs;
    EXPECT_FALSE(thumbs.init());
    EXPECT_FALSE(thumbs.active());
    thumbs.onThumbButtonClicked(2);  // no actions, nothing happens
    nowPlaying().setPlayerState(PlayerState::Playing);
    nowPlaying().setPlayerState(PlayerState::Paused);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
