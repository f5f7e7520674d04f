// The command pipe over a real socket, with the commands' operations replaced
// by a log: every marker and its payload rules, sizes, NULs and invalid bytes,
// hostile paths, clients in order, late and endless clients, a client of
// another user, modal windows, and a window thread that never stalls.
//
// With KELVO_PIPE_CLIENT_SOCKET set this program is only a client: it sends
// KELVO_PIPE_CLIENT_MESSAGE and exits (0 when it could connect).

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/program/command_pipe.h"
#include "platform/local_socket.h"
#include "playback/play_dispatch.h"
#include "playback/song_record.h"
#include "tests/online/raw_peer.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace std::chrono_literals;

bool waitFor(const std::function<bool()>& done, milliseconds limit = testenv::kHangLimit) {
    auto end = steady_clock::now() + limit;
    while (!done()) {
        if (steady_clock::now() > end) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Connects, writes the bytes as they are and closes.
bool sendRaw(const std::string& path, const std::string& bytes) {
    UniqueFd fd = connectLocalSocket(path, 5s);
    return fd.valid() && sendAll(fd.get(), bytes);
}

class CommandPipe : public ::testing::Test {
protected:
    void SetUp() override {
        CommandPipeActions fake;
        fake.playSongRecord = [this](std::string_view r) { log.push_back("record:" + std::string(r)); };
        fake.playAndQueueFile = [this](const std::string& p) { log.push_back("queue:" + p); };
        fake.activateMainWindow = [this] { log.push_back("activate"); };
        fake.togglePlayPause = [this] { log.push_back("toggle"); };
        fake.playNext = [this] { log.push_back("next"); };
        fake.playPrevious = [this] { log.push_back("previous"); };
        fake.refusePayload = [this] { log.push_back("refuse"); };
        setCommandPipeActions(fake);
        openCommandPipeIn(folder.path());
        ASSERT_TRUE(waitFor([] { return !commandPipeSocketPath().empty(); }));
        socket = commandPipeSocketPath();
    }
    void TearDown() override {
        closeCommandPipe();
        setCommandPipeActions(defaultCommandPipeActions());
    }

    // Sends a closing record after the messages and gives the log up to it:
    // the pipe is in order, so what a message did is all there by then.
    std::vector<std::string> logUntilSentinel() {
        const std::string sentinel = makeSongRecord("netease", "", "999999");
        EXPECT_TRUE(sendRaw(socket, "[INTO]" + sentinel));
        EXPECT_TRUE(waitFor([&] { return !log.empty() && log.back() == "record:" + sentinel; }));
        std::vector<std::string> got(log.begin(), log.empty() ? log.end() : log.end() - 1);
        log.clear();
        return got;
    }

    std::string file(const std::string& name) {
        fs::path p = folder / name;
        testenv::writeFile(p, "not really audio");
        return p.string();
    }

    testenv::TempDir folder;
    std::string socket;
    std::vector<std::string> log;
};

TEST_F(CommandPipe, EachMessageDoesWhatItsMarkerSays) {
    const std::string song = file("a b.flac");
    const std::string tabbed = file("tab\t");
    const std::string x = file("x.flac");
    const std::string chinese = file("音乐.flac");
    const std::string fifo = (folder / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(folder / "dir");
    const std::string dir = (folder / "dir").string();
    const std::string basic = makeSongRecord("basic", song);
    const std::string online = makeSongRecord("netease", "", "1234", "歌", "人");
    const std::string longRecord = makeSongRecord("netease", "", "42", std::string(25000, 'n'));
    const std::string u3000 = "\xE3\x80\x80";

    struct Row {
        const char* what;
        std::string bytes;  // as sent, already in the pipe's encoding
        std::vector<std::string> expected;
    };
    const std::vector<Row> rows = {
        {"fire", "[FIRE]", {"activate"}},
        {"lower case does nothing", "[fire]", {}},
        {"play toggles", "[PLAY]", {"toggle"}},
        {"stop toggles too", "[STOP]", {"toggle"}},
        {"next", "[NEXT]", {"next"}},
        {"last", "[LAST]", {"previous"}},
        {"open trims blanks and U+3000", commandPipeBytes("[OPEN]  " + u3000 + song + " " + u3000 + " "),
         {"record:" + basic}},
        {"a tab is not trimmed", commandPipeBytes("[OPEN] " + tabbed + " "),
         {"record:" + makeSongRecord("basic", tabbed)}},
        {"a tab before the path stays and misses the file", "[OPEN]\t" + song, {"refuse"}},
        {"a marker inside the path is removed too", "[OPEN]" + (folder / "[OPEN]x.flac").string(),
         {"record:" + makeSongRecord("basic", x)}},
        {"GBK bytes of a Chinese path", commandPipeBytes("[OPEN]" + chinese),
         {"record:" + makeSongRecord("basic", chinese)}},
        {"dire plays, queues and activates", "[DIRE]" + song, {"queue:" + song, "activate"}},
        {"an empty dire only activates", "[DIRE]", {"activate"}},
        {"a blank dire only activates", "[DIRE]  ", {"activate"}},
        {"into plays the record without its marker", commandPipeBytes("[INTO]" + online), {"record:" + online}},
        {"into a local record", "[INTO] " + basic, {"record:" + basic}},
        {"a 25 KB message arrives whole", "[INTO]" + longRecord, {"record:" + longRecord}},
        {"1 MB is dropped", "[FIRE]" + std::string(1 << 20, ' '), {}},
        {"an unknown prefix", "[OPEM]" + song, {}},
        {"too short", "[FIR", {}},
        {"up to the first NUL", std::string("[FIRE]\0[NEXT]", 13), {"activate"}},
        {"a NUL first", std::string("\0[FIRE]", 7), {}},
        {"a path cut at its NUL", std::string("[OPEN]") + song + std::string("\0junk", 5), {"record:" + basic}},
        {"invalid bytes do not name the file", "[OPEN]" + song + "\xFF", {"refuse"}},
        {"invalid bytes before the marker", "\xFF[FIRE]", {}},
        // Hostile paths: only regular files play.
        {"a FIFO", "[OPEN]" + fifo, {"refuse"}},
        {"a FIFO to dire still activates", "[DIRE]" + fifo, {"refuse", "activate"}},
        {"a device", "[DIRE]/dev/zero", {"refuse", "activate"}},
        {"process memory calls itself a regular file", "[OPEN]/proc/self/mem", {"refuse"}},
        {"process memory to dire", "[DIRE]/proc/self/mem", {"refuse", "activate"}},
        {"into with process memory", "[INTO]" + makeSongRecord("basic", "/proc/self/mem"), {"refuse"}},
        {"a kernel setting", "[OPEN]/sys/devices/system/cpu/online", {"refuse"}},
        {"a directory", "[OPEN]" + dir, {"refuse"}},
        {"concat protocol", "[OPEN]concat:" + song + "|" + song, {"refuse"}},
        {"http address", "[DIRE]http://127.0.0.1:9/a.flac", {"refuse", "activate"}},
        {"subfile protocol", "[OPEN]subfile,,start,0,end,0,,:" + song, {"refuse"}},
        {"a missing file", "[OPEN]" + (folder / "missing.flac").string(), {"refuse"}},
        {"into with a FIFO", "[INTO]" + makeSongRecord("basic", fifo), {"refuse"}},
        {"into with a non-decimal id", "[INTO]" + makeSongRecord("netease", "", "12/../3"), {"refuse"}},
        {"into a playlist with a non-decimal id", "[INTO]" + makeSongRecord("playlist", "", "1?x=2"), {}},
        {"into a playlist", "[INTO]" + makeSongRecord("playlist", "", "77"),
         {"record:" + makeSongRecord("playlist", "", "77")}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        sendRaw(socket, row.bytes);  // the 1 MB write is cut off by the server
        EXPECT_EQ(logUntilSentinel(), row.expected);
    }
}

TEST_F(CommandPipe, ClientsAreServedInOrderEvenWhenTheyEndAtOnce) {
    // Twenty clients back to back, each done before the reader gets to it.
    std::thread clients([this] {
        for (int i = 0; i < 20; ++i) EXPECT_TRUE(sendRaw(socket, "[INTO]" + makeSongRecord("netease", "", std::to_string(i))));
    });
    const bool all = waitFor([&] { return log.size() == 20; });
    clients.join();
    ASSERT_TRUE(all) << log.size();
    for (int i = 0; i < 20; ++i) EXPECT_EQ(log[i], "record:" + makeSongRecord("netease", "", std::to_string(i)));
    log.clear();

    // A process that writes and exits without closing anything itself.
    pid_t child = fork();
    if (child == 0) {
        UniqueFd fd = connectLocalSocket(socket, 5s);
        if (fd.valid()) sendAll(fd.get(), "[NEXT]");
        _exit(0);
    }
    ASSERT_TRUE(waitFor([&] { return log.size() == 1; }));
    EXPECT_EQ(log[0], "next");
    waitpid(child, nullptr, 0);
}

TEST_F(CommandPipe, LateSilentAndEndlessClientsNeitherLoseMessagesNorStallTheWindow) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, worstGapMs = 0;
    QTimer heartbeat;
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        qint64 now = clock.elapsed();
        worstGapMs = std::max(worstGapMs, now - last);
        last = now;
    });
    heartbeat.start(5);

    std::thread clients([this] {
        // Writes only after a while, then closes: still delivered.
        {
            UniqueFd fd = connectLocalSocket(socket, 5s);
            std::this_thread::sleep_for(300ms);
            sendAll(fd.get(), "[NEXT]");
        }
        // Connects and says nothing for longer than the read limit.
        UniqueFd silent = connectLocalSocket(socket, 5s);
        // Writes a command and never closes: taken at the read limit.
        UniqueFd endless = connectLocalSocket(socket, 5s);
        sendAll(endless.get(), "[FIRE]");
        sendRaw(socket, "[PLAY]" + std::string(1 << 20, ' '));
        sendRaw(socket, "[LAST]");
        std::this_thread::sleep_for(3s);
    });
    const bool done = waitFor([&] { return log.size() == 3; }, testenv::kHangLimit);
    heartbeat.stop();
    clients.join();
    ASSERT_TRUE(done) << log.size();
    EXPECT_EQ(log, (std::vector<std::string>{"next", "activate", "previous"}));
    // A reader on the window thread would stall it for a whole read limit
    // (1 s) per silent client; below that is only a busy machine's scheduling.
    EXPECT_LT(worstGapMs, 1000) << "the window thread stalled";
}

TEST_F(CommandPipe, ACommandsModalWindowIsNotReenteredByTheNext) {
    CommandPipeActions withModal = defaultCommandPipeActions();
    withModal.activateMainWindow = [&] {
        log.push_back("modal opened");
        QDialog dialog;
        // Inside the dialog's event loop: the next command arrives and is
        // given time, but has to wait for the dialog.
        QTimer::singleShot(0, &dialog, [&] {
            sendRaw(socket, "[NEXT]");
            waitFor([] { return false; }, 400ms);
            log.push_back("closing");
            dialog.accept();
        });
        dialog.exec();
        log.push_back("modal closed");
    };
    withModal.playNext = [&] { log.push_back("next"); };
    setCommandPipeActions(withModal);

    ASSERT_TRUE(sendRaw(socket, "[FIRE]"));
    ASSERT_TRUE(waitFor([&] { return log.size() == 4; }));
    EXPECT_EQ(log, (std::vector<std::string>{"modal opened", "closing", "modal closed", "next"}));

    // A modal window of anyone else holds the commands back as well.
    log.clear();
    QDialog other;
    other.setModal(true);
    QTimer::singleShot(0, [&] {
        sendRaw(socket, "[NEXT]");
        waitFor([] { return false; }, 400ms);
        log.push_back("other closes");
        other.accept();
    });
    other.exec();
    ASSERT_TRUE(waitFor([&] { return log.size() == 2; }));
    EXPECT_EQ(log, (std::vector<std::string>{"other closes", "next"}));
}

// A file handed over while a song's stream address is on its way (window
// events run meanwhile) is held until the request has ended, then played.
TEST_F(CommandPipe, ACommandArrivingWhileAStreamAddressLoadsRunsAfterIt) {
    testpeer::RawPeer peer([](const testpeer::Exchange& ex) {
        ex.pause(800ms);
        ex.send(testpeer::reply("200 OK", R"({"data":[{"id":7,"url":null,"br":0}],"code":200})",
                                "Content-Type: application/json\r\n"));
    });
    setenv("KELVO_MUSIC_WEB_BASE", peer.url("/").c_str(), 1);
    CommandPipeActions held = defaultCommandPipeActions();
    held.playAndQueueFile = [&](const std::string& p) {
        log.push_back("queue:" + p + (playRequestWaiting() ? " while loading" : " after loading"));
    };
    held.activateMainWindow = [&] { log.push_back("activate"); };
    setCommandPipeActions(held);
    const std::string song = file("held.flac");
    bool sentWhileLoading = false;
    QTimer::singleShot(0, [&] {
        sentWhileLoading = playRequestWaiting();
        sendRaw(socket, "[DIRE]" + song);
    });
    playSongRecord(makeSongRecord("netease", "", "7", "Vip", "Demo"));
    EXPECT_TRUE(sentWhileLoading);
    ASSERT_TRUE(waitFor([&] { return log.size() == 2; }));
    EXPECT_EQ(log, (std::vector<std::string>{"queue:" + song + " after loading", "activate"}));
    unsetenv("KELVO_MUSIC_WEB_BASE");
}

TEST_F(CommandPipe, APeerOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    // Open the folder, the one it lies in and the socket file to everyone: the
    // user check alone must refuse.
    ASSERT_EQ(chmod(folder.path().parent_path().c_str(), 0711), 0);
    ASSERT_EQ(chmod(folder.path().c_str(), 0711), 0);
    ASSERT_EQ(chmod(socket.c_str(), 0666), 0);
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", self};
    std::vector<std::string> env = {"KELVO_PIPE_CLIENT_SOCKET=" + socket, "KELVO_PIPE_CLIENT_MESSAGE=[FIRE]"};
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawnp(&pid, "setpriv", nullptr, nullptr, args.data(), envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user's client could not even connect";
    // The same message from this user is taken, and the other user's never was.
    ASSERT_TRUE(sendRaw(socket, "[NEXT]"));
    ASSERT_TRUE(waitFor([&] { return !log.empty(); }));
    EXPECT_EQ(log, (std::vector<std::string>{"next"}));
}

TEST_F(CommandPipe, ReopeningListensAgainOnTheSameSocket) {
    recreateCommandPipe();
    ASSERT_TRUE(waitFor([] { return !commandPipeSocketPath().empty(); }));
    EXPECT_EQ(commandPipeSocketPath(), socket);
    ASSERT_TRUE(sendRaw(socket, "[NEXT]"));
    ASSERT_TRUE(waitFor([&] { return !log.empty(); }));
    EXPECT_EQ(log, (std::vector<std::string>{"next"}));
}

TEST(CommandPipeForwarding, AFileArgumentBecomesAbsoluteAndTheMessageGoesAsGbk) {
    EXPECT_EQ(absoluteFileArgument(""), "");
    EXPECT_EQ(absoluteFileArgument("/a/b.flac"), "/a/b.flac");
    EXPECT_EQ(absoluteFileArgument("song.flac"), (fs::current_path() / "song.flac").string());
    // File URIs as launchers pass them: only this machine's, percent-decoded.
    const std::string here = fs::current_path().string() + "/";
    const struct {
        const char* argument;
        std::string wanted;
    } uris[] = {
        {"file:///m/Morning%20Light.flac", "/m/Morning Light.flac"},
        {"file://localhost/m/a%2Bb%25.flac", "/m/a+b%.flac"},
        {"FILE://LocalHost/m/x.flac", "/m/x.flac"},
        {"file:/m/%E9%9F%B3%E4%B9%90.flac", "/m/音乐.flac"},
        {"file:///m/%E9%9F%B3%E4%B9%90.flac?x=1#top", "/m/音乐.flac"},
        {"file:///m/a%23b.flac", "/m/a#b.flac"},
        // Another host, a broken escape or an escaped NUL is not a path here.
        {"file://example.org/m/x.flac", here + "file://example.org/m/x.flac"},
        {"file:///m/bad%2.flac", here + "file:///m/bad%2.flac"},
        {"file:///m/bad%zz.flac", here + "file:///m/bad%zz.flac"},
        {"file:///m/nul%00.flac", here + "file:///m/nul%00.flac"},
        {"file:relative.flac", here + "file:relative.flac"},
    };
    for (const auto& u : uris) EXPECT_EQ(absoluteFileArgument(u.argument), u.wanted) << u.argument;
    EXPECT_EQ(commandPipeBytes("[DIRE]/音乐"), "[DIRE]/\xD2\xF4\xC0\xD6");
    EXPECT_EQ(parseCommandPipeMessage(commandPipeBytes("[OPEN]/音乐/\xF0\x9F\x8E\xB5.flac")).payload,
              "/音乐/\xF0\x9F\x8E\xB5.flac")
        << "characters outside GBK survive the round trip";
}

// A listening socket that accepts nothing, its backlog filled by connections
// of its own: a running copy whose window thread is held by a modal dialog.
struct FullBacklogServer {
    std::string path;
    UniqueFd server;
    std::vector<UniqueFd> queued;

    explicit FullBacklogServer(const std::string& socketPath) : path(socketPath) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        server = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (::bind(server.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(server.get(), 0) != 0)
            return;
        for (int i = 0; i < 64; ++i) {
            UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
            queued.push_back(std::move(fd));
        }
    }
    bool full() const { return !queued.empty() && queued.size() < 64; }
};

TEST(CommandPipeForwarding, AFileThatCannotBeHandedOverEndsWithAnErrorAndSaysSo) {
    testenv::TempDir dir;
    FullBacklogServer busy((dir / "busy.sock").string());
    ASSERT_TRUE(busy.full());
    const struct {
        const char* name;
        std::string socket;
    } cases[] = {
        {"a backlog that stays full", busy.path},
        {"nothing listening", (dir / "none.sock").string()},
        {"no runtime folder", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStderr();
        const auto start = steady_clock::now();
        EXPECT_EQ(forwardCommandLine(c.socket, {"/music/a.flac"}, 300ms), 1);
        EXPECT_LT(steady_clock::now() - start, 5s);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find("/music/a.flac"), std::string::npos) << said;
    }
    // Without a file there is nothing to hand over, whatever the pipe does.
    EXPECT_EQ(forwardCommandLine(busy.path, {}, 300ms), 0);
}

TEST(CommandPipeForwarding, AHandedOverFileEndsWithZero) {
    testenv::TempDir dir;
    openCommandPipeIn(dir.path().string());
    ASSERT_TRUE(waitFor([&] { return !commandPipeSocketPath().empty(); }));
    std::vector<std::string> got;
    CommandPipeActions fake;
    fake.playAndQueueFile = [&](const std::string& p) { got.push_back(p); };
    fake.activateMainWindow = [] {};
    fake.refusePayload = [&] { got.push_back("refused"); };
    setCommandPipeActions(fake);
    int code = -1;
    std::thread sender([&] { code = forwardCommandLine(commandPipeSocketPath(), {"/nonexistent/a.flac"}, 2s); });
    EXPECT_TRUE(waitFor([&] { return !got.empty(); }));
    sender.join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(got, std::vector<std::string>{"refused"}) << "delivered; the running copy judges the file";
    closeCommandPipe();
    setCommandPipeActions(defaultCommandPipeActions());
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* socket = std::getenv("KELVO_PIPE_CLIENT_SOCKET")) {
        // 0 once connected: a refused peer may find the connection closed before it writes.
        const char* message = std::getenv("KELVO_PIPE_CLIENT_MESSAGE");
        UniqueFd fd = connectLocalSocket(socket, 2000ms);
        if (!fd.valid()) return 3;
        (void)sendAll(fd.get(), commandPipeBytes(message ? message : ""));
        return 0;
    }
    testing::InitGoogleTest(&argc, argv);
    testenv::isolateUserEnvironment();
    QApplication app(argc, argv);
    int rc = RUN_ALL_TESTS();
    std::error_code ignored;
    fs::remove_all(testenv::isolatedRoot(), ignored);
    return rc;
}
