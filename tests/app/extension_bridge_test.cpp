// Kelvo's side of the desktop extension over a real socket: the messages
// byte for byte, each with its kind, and in order; a socket name drawn afresh
// for each run; one peer of this user only; writes that never wait for
// Perchlet nor raise SIGPIPE; and the switches.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "app/companions/extension_bridge.h"
#include "foundation/extension_message_kinds.h"
#include "foundation/settings.h"
#include "foundation/wide_text.h"
#include "platform/local_socket.h"
#include "playback/lyric_clock.h"
#include "playback/now_playing.h"
#include "tests/support/memory_peak.h"
#include "tests/support/process.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kDrawExtensionName = "--draw-extension-name";

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = testenv::kHangLimit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// One message as it came: its kind byte apart from its bytes.
struct Arrival {
    std::string bytes;
    Clock::time_point at;
    char kind = 0;
};

// Reads messages until `size` bytes came after their kind bytes (or the time
// ran out), noting when each arrived.
std::vector<Arrival> readBytes(int fd, std::size_t size, std::chrono::milliseconds limit = 5s) {
    std::vector<Arrival> got;
    std::size_t total = 0;
    const auto end = Clock::now() + limit;
    static char buf[128 * 1024];  // more than a message can hold
    while (total < size && Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) break;
        got.push_back({std::string(buf + 1, static_cast<std::size_t>(n) - 1), Clock::now(), buf[0]});
        total += static_cast<std::size_t>(n) - 1;
    }
    return got;
}

// One message as Kelvo sent it, with the time of its send: the kernel stamps
// a message when the writer queues it, once the reader has asked for stamps,
// so the time does not depend on when the reading thread woke.
struct SentMessage {
    std::string bytes;
    std::chrono::system_clock::time_point sentAt;
    char kind = 0;
};

bool stampSends(int fd) {
    const int on = 1;
    return ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0;
}

// The next message whole, or nothing when none came within the time.
std::optional<SentMessage> readMessage(int fd, std::chrono::milliseconds limit = 5s) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return std::nullopt;
    char buf[4096];
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    iovec part{buf, sizeof buf};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &header, MSG_DONTWAIT);
    if (n <= 0 || (header.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) return std::nullopt;
    const std::string bytes(buf + 1, static_cast<std::size_t>(n) - 1);  // after the kind byte
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec at{};
        std::memcpy(&at, CMSG_DATA(c), sizeof at);
        const auto sinceEpoch = std::chrono::seconds(at.tv_sec) + std::chrono::nanoseconds(at.tv_nsec);
        return SentMessage{bytes,
                           std::chrono::system_clock::time_point(
                               std::chrono::duration_cast<std::chrono::system_clock::duration>(sinceEpoch)),
                           buf[0]};
    }
    return std::nullopt;
}

std::string joined(const std::vector<Arrival>& parts) {
    std::string all;
    for (const Arrival& a : parts) all += a.bytes;
    return all;
}

// The kind of each message, in order.
std::string kinds(const std::vector<Arrival>& parts) {
    std::string all;
    for (const Arrival& a : parts) all += a.kind;
    return all;
}

constexpr char kCommand = ExtensionMessageKind::Command;
constexpr char kLine = ExtensionMessageKind::LyricLine;

// The connection has ended (EOF) within the time.
bool peerClosed(int fd, std::chrono::milliseconds limit = 5s) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) == 0;
}

std::string utf16(std::string_view utf8, bool terminated) {
    Bytes w = wideText(utf8);
    if (!terminated) w.resize(w.size() - 2);
    return std::string(w.begin(), w.end());
}

class ExtensionBridge : public ::testing::Test {
protected:
    void SetUp() override {
        nowPlaying().reset();
        ExtensionHost h;
        h.programPath = "/bin/true";
        h.folder = folder.path().string();
        h.launch = [this](const std::string& program, const std::vector<std::string>& args) {
            launches.push_back(args);
            launchedProgram = program;
        };
        h.windowId = [] { return 4242ULL; };
        setExtensionHost(h);
        installExtensionBridge();
    }
    void TearDown() override {
        waitExtensionWrites(5s);
        setExtensionHost({});
    }

    // Starts the extension and connects as Perchlet would.
    UniqueFd startAndConnect() {
        startExtension();
        EXPECT_FALSE(launches.empty());
        if (launches.empty()) return {};
        UniqueFd peer = connectLocalSocket(localSocketPath(folder.path().string(), launches.back().at(0)), 2s, SOCK_SEQPACKET);
        // Taken now, while nothing plays: the timer's later look sends nothing.
        checkExtensionPeer();
        return peer;
    }

    testenv::TempDir folder;
    std::vector<std::vector<std::string>> launches;
    std::string launchedProgram;
};

TEST_F(ExtensionBridge, StartsPerchletWithTheSocketNameAndTheWindowId) {
    startExtension();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launchedProgram, "/bin/true");
    ASSERT_EQ(launches[0].size(), 2u);
    const std::string& name = launches[0][0];
    ASSERT_EQ(name.rfind("KelMusicPerchlet_", 0), 0u) << name;
    const int number = std::atoi(name.c_str() + 17);
    EXPECT_GE(number, 0);
    EXPECT_LE(number, 1000);
    EXPECT_EQ(name.substr(17), std::to_string(number));
    EXPECT_EQ(launches[0][1], "4242");
    struct stat st {};
    ASSERT_EQ(lstat(extensionSocketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Each run of Kelvo draws its socket's number afresh: eight fresh processes
// do not all draw the same of the 1001 numbers (chance 1001^-7 by luck).
TEST_F(ExtensionBridge, EachRunDrawsItsOwnSocketNumber) {
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> names;
    for (int run = 0; run < 8; ++run) {
        const fs::path out = folder / ("name" + std::to_string(run));
        const pid_t pid = testenv::startProgram({self, kDrawExtensionName, folder.path().string()}, out.string());
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(testenv::waitProgram(pid));
        const std::string name = testenv::readFile(out);
        ASSERT_EQ(name.rfind("KelMusicPerchlet_", 0), 0u) << name;
        const std::string digits = name.substr(17);
        ASSERT_FALSE(digits.empty());
        ASSERT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << name;
        ASSERT_LE(std::stoi(digits), 1000) << name;
        EXPECT_EQ(digits, std::to_string(std::stoi(digits))) << "decimal without leading zeros";
        names.push_back(name);
    }
    EXPECT_NE(std::count(names.begin(), names.end(), names.front()), 8) << "every run drew " << names.front();
}

// Whichever number is drawn, a socket file and a lock file left by a Kelvo
// that was killed do not keep Perchlet out.
TEST_F(ExtensionBridge, AStaleSocketUnderTheDrawnNameIsReplaced) {
    for (int number = 0; number <= 1000; ++number) {
        const std::string name = "KelMusicPerchlet_" + std::to_string(number);
        const std::string path = localSocketPath(folder.path().string(), name);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(path.size(), sizeof address.sun_path);
        std::memcpy(address.sun_path, path.data(), path.size());
        UniqueFd stale(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        ASSERT_EQ(::bind(stale.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        testenv::writeFile(folder / (name + ".lock"), "");
    }  // closed: files nobody serves
    UniqueFd peer = startAndConnect();
    ASSERT_TRUE(peer.valid()) << "the new start listens where the stale file was";
    sendTestInfoToExtension();
    const std::string expected = "[XUpdateX](X1X)测试信息[XUpdateX](X2X)测试信息";
    EXPECT_EQ(joined(readBytes(peer.get(), expected.size())), expected);
}

TEST_F(ExtensionBridge, WithoutTheProgramFileNothingStarts) {
    ExtensionHost h;
    h.programPath = (folder / "perchlet").string();
    h.folder = folder.path().string();
    h.launch = [this](const std::string&, const std::vector<std::string>& args) { launches.push_back(args); };
    setExtensionHost(h);
    startExtension();
    EXPECT_TRUE(launches.empty());
    testenv::writeFile(folder / "perchlet", "not executable");
    startExtension();
    EXPECT_TRUE(launches.empty()) << "a file that cannot run is no program";
}

TEST_F(ExtensionBridge, MessagesGoOutByteForByteInOrder) {
    UniqueFd peer = startAndConnect();
    ASSERT_TRUE(peer.valid());

    struct Case {
        const char* what;
        std::function<void()> act;
        std::string expected;
        std::string kinds;
    };
    const std::vector<Case> cases = {
        {"a song starts: its title, its artist, and a blank line in place of the last song's",
         [] { nowPlaying().startSong("晨光序曲", "林间乐队", "cap", 1000); },
         std::string("[XUpdateX](X1X)晨光序曲[XUpdateX](X2X)林间乐队") + utf16(" ", false), {kCommand, kCommand, kLine}},
        {"the info test button", sendTestInfoToExtension, "[XUpdateX](X1X)测试信息[XUpdateX](X2X)测试信息",
         {kCommand, kCommand}},
        {"a lyric line from the clock, as the row's text without terminator",
         [] {
             Bytes w = wideText("清晨的第一缕光");
             w.resize(w.size() - 2);
             sendLyricLineToExtension(w);
         },
         utf16("清晨的第一缕光", false), {kLine}},
        {"the lyric test button, with its terminator", sendTestLyricToExtension, utf16("测试歌词", true), {kLine}},
        {"the lyric test button again: the same bytes are not sent twice",
         [] {
             sendTestLyricToExtension();
             sendLyricLineToExtension([] {
                 Bytes w = wideText("一封信");
                 w.resize(w.size() - 2);
                 return w;
             }());
         },
         utf16("一封信", false), {kLine}},
        {"an empty title and artist", [] { sendTrackInfoToExtension("", ""); }, "[XUpdateX](X1X)[XUpdateX](X2X)",
         {kCommand, kCommand}},
        {"a title and an artist that spell commands are still the title and the artist",
         [] { sendTrackInfoToExtension("[XCloseX]", "[XUpdateX](X1X)T"); },
         "[XUpdateX](X1X)[XCloseX][XUpdateX](X2X)[XUpdateX](X1X)T", {kCommand, kCommand}},
        {"a lyric line whose bytes spell the close is still a lyric line",
         [] { writeLyricLineToExtension(Bytes{'[', 'X', 'C', 'l', 'o', 's', 'e', 'X', ']', 'N'}); }, "[XCloseX]N",
         {kLine}},
        {"the close", sendCloseToExtension, "[XCloseX]", {kCommand}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.act();
        ASSERT_TRUE(waitExtensionWrites(5s));
        std::vector<Arrival> got = readBytes(peer.get(), c.expected.size(), 3s);
        EXPECT_EQ(joined(got), c.expected);
        EXPECT_EQ(kinds(got), c.kinds);
    }
    EXPECT_TRUE(readBytes(peer.get(), 1, 100ms).empty()) << "nothing else was sent";
}

TEST_F(ExtensionBridge, TheArtistFollowsTheTitleAfterAPauseThatNoCallerWaitsFor) {
    UniqueFd peer = startAndConnect();
    ASSERT_TRUE(peer.valid());
    ASSERT_TRUE(stampSends(peer.get()));
    const std::string title = "[XUpdateX](X1X)标题";
    const std::string artist = "[XUpdateX](X2X)歌手";

    sendTrackInfoToExtension("标题", "歌手");
    const auto returned = std::chrono::system_clock::now();
    std::optional<SentMessage> first = readMessage(peer.get());
    std::optional<SentMessage> second = readMessage(peer.get());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->bytes, title);
    EXPECT_EQ(second->bytes, artist);
    EXPECT_EQ(std::string({first->kind, second->kind}), std::string({kCommand, kCommand}));
    EXPECT_GE(second->sentAt - first->sentAt, 140ms) << "title and artist must fall into different polls";
    EXPECT_LT(returned, second->sentAt) << "the caller waited until the artist went out, and "
                                        << std::chrono::duration_cast<std::chrono::milliseconds>(returned - second->sentAt)
                                               .count()
                                        << " ms more";
}

// A song's first lyric line comes right after its artist; Perchlet would read
// both in one poll and show the line's bytes as part of the artist.
TEST_F(ExtensionBridge, ALyricLineRightAfterTheArtistFallsIntoALaterPoll) {
    UniqueFd peer = startAndConnect();
    ASSERT_TRUE(peer.valid());
    ASSERT_TRUE(stampSends(peer.get()));
    const std::string title = "[XUpdateX](X1X)标题";
    const std::string artist = "[XUpdateX](X2X)歌手";
    const Bytes line = {'a', 0, 'b', 0, 0, 0};

    sendTrackInfoToExtension("标题", "歌手");
    writeLyricLineToExtension(line);
    std::optional<SentMessage> first = readMessage(peer.get());
    std::optional<SentMessage> second = readMessage(peer.get());
    std::optional<SentMessage> third = readMessage(peer.get());
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(first->bytes, title);
    EXPECT_EQ(second->bytes, artist);
    EXPECT_EQ(third->bytes, std::string(line.begin(), line.end()));
    EXPECT_EQ(std::string({first->kind, second->kind, third->kind}), std::string({kCommand, kCommand, kLine}));
    EXPECT_GE(third->sentAt - second->sentAt, 140ms) << "the artist and the lyric line must fall into different polls";
}

// Perchlet polls every 100 ms; on a busy machine a poll comes late and finds
// several writes waiting. Each must still be read as the message it was.
TEST_F(ExtensionBridge, EachWriteIsOneMessageHoweverLateThePeerReads) {
    UniqueFd peer = startAndConnect();
    ASSERT_TRUE(peer.valid());
    const Bytes line = {'a', 0, 'b', 0};
    sendTrackInfoToExtension("晨光序曲", "林间乐队");
    writeLyricLineToExtension(line);
    writeLyricLineToExtension({});
    sendCloseToExtension();
    ASSERT_TRUE(waitExtensionWrites(5s));  // everything waits before the first read
    std::vector<std::string> got;
    char buf[4096];
    for (ssize_t n; (n = ::recv(peer.get(), buf, sizeof buf, MSG_DONTWAIT)) > 0;)
        got.emplace_back(buf, static_cast<std::size_t>(n));
    const std::vector<std::string> expected = {
        kCommand + std::string("[XUpdateX](X1X)晨光序曲"), kCommand + std::string("[XUpdateX](X2X)林间乐队"),
        kLine + std::string(line.begin(), line.end()), kCommand + std::string("[XCloseX]")};
    EXPECT_EQ(got, expected) << "an empty line sends nothing; the close is the last message";
}

Bytes lyricLine(std::string_view text) {
    Bytes w = wideText(text);
    w.resize(w.size() - 2);
    return w;
}

// Switched on mid-song, Perchlet would show its placeholders until the next
// song: once it connects it is told the song and the line now playing.
TEST_F(ExtensionBridge, APerchletThatConnectsMidSongIsToldTheSongAndTheLine) {
    nowPlaying().startSong("晨光序曲", "林间乐队", "cap", 1000);
    sendLyricLineToExtension(lyricLine("清晨的第一缕光"));
    ASSERT_TRUE(waitExtensionWrites(5s));

    startExtension();
    ASSERT_FALSE(launches.empty());
    UniqueFd peer = connectLocalSocket(localSocketPath(folder.path().string(), launches.back().at(0)), 2s, SOCK_SEQPACKET);
    ASSERT_TRUE(peer.valid());
    const std::string expected = std::string("[XUpdateX](X1X)晨光序曲[XUpdateX](X2X)林间乐队") +
                                 utf16("清晨的第一缕光", false);
    std::string got;
    // The bridge notices the connection by itself (its timer runs with the events).
    ASSERT_TRUE(pumpUntil([&] {
        got += joined(readBytes(peer.get(), expected.size() - got.size(), 20ms));
        return got.size() >= expected.size();
    })) << got;
    EXPECT_EQ(got, expected);
    pumpUntil([] { return false; }, 300ms);
    EXPECT_TRUE(readBytes(peer.get(), 1, 100ms).empty()) << "told once";
}

// The last song's line does not stay on Perchlet: a new song clears it, and
// the same text as the last line of the song before is sent again.
TEST_F(ExtensionBridge, ANewSongClearsTheLineAndItsOwnLinesAreAllSent) {
    UniqueFd peer = startAndConnect();
    ASSERT_TRUE(peer.valid());
    nowPlaying().startSong("一", "甲", "cap", 1000);
    sendLyricLineToExtension(lyricLine("啦啦啦"));
    nowPlaying().startSong("二", "乙", "cap", 1000);
    sendLyricLineToExtension(lyricLine("啦啦啦"));
    const std::string blank = utf16(" ", false);
    const std::string expected = "[XUpdateX](X1X)一[XUpdateX](X2X)甲" + blank + utf16("啦啦啦", false) +
                                 "[XUpdateX](X1X)二[XUpdateX](X2X)乙" + blank + utf16("啦啦啦", false);
    EXPECT_EQ(joined(readBytes(peer.get(), expected.size(), 5s)), expected);
}

bool processExists(pid_t pid) { return fs::exists("/proc/" + std::to_string(pid)); }

char processState(pid_t pid) {
    const std::string stat = testenv::readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t paren = stat.rfind(')');
    return paren == std::string::npos || paren + 2 >= stat.size() ? '?' : stat[paren + 2];
}

// The pid of a running process whose command line holds the text.
pid_t processWithArgument(const std::string& text) {
    for (const fs::directory_entry& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmdline = testenv::readFile(e.path() / "cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.find(text) != std::string::npos) return static_cast<pid_t>(std::stoi(name));
    }
    return 0;
}

// Started for real, Perchlet ends when it is switched off; it must not stay
// behind as a zombie. This process takes in orphans, so a Perchlet that
// nobody reaps would stay here as one.
TEST_F(ExtensionBridge, AnEndedPerchletIsReapedNotLeftAZombie) {
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    const fs::path program = folder / "fake-perchlet";
    // Runs a while, then ends, as Perchlet does after the close.
    testenv::writeFile(program, "#!/bin/sh\nsleep 1.5\n");
    fs::permissions(program, fs::perms::owner_all);
    ExtensionHost h;
    h.programPath = program.string();
    h.folder = folder.path().string();
    h.windowId = [] { return 4242ULL; };
    setExtensionHost(h);

    startExtension();
    pid_t pid = 0;
    ASSERT_TRUE(pumpUntil([&] { return (pid = processWithArgument(program.string() + " KelMusicPerchlet_")) != 0; }))
        << "the program was not started with its arguments";
    onExtensionSwitchToggled(false);
    EXPECT_TRUE(pumpUntil([&] { return !processExists(pid); }, testenv::kHangLimit))
        << "the ended program is still in the process table, state " << processState(pid);
}

TEST_F(ExtensionBridge, TheCloseIsTheLastThingOnTheConnection) {
    UniqueFd peer = startAndConnect();
    ASSERT_TRUE(peer.valid());
    sendTrackInfoToExtension("T", "A");
    sendCloseToExtension();
    sendLyricLineToExtension(wideText("after"));
    const std::string expected = "[XUpdateX](X1X)T[XUpdateX](X2X)A[XCloseX]";
    EXPECT_EQ(joined(readBytes(peer.get(), expected.size())), expected);
    EXPECT_TRUE(peerClosed(peer.get())) << "the connection ends after the close";
}

TEST_F(ExtensionBridge, TakesOnePeerOnly) {
    UniqueFd peer = startAndConnect();
    ASSERT_TRUE(peer.valid());
    sendTestInfoToExtension();
    ASSERT_TRUE(waitExtensionWrites(5s));
    EXPECT_FALSE(fs::exists(localSocketPath(folder.path().string(), launches.back()[0])))
        << "the socket stops listening once its peer is there";
    UniqueFd second = connectLocalSocket(localSocketPath(folder.path().string(), launches.back()[0]), 200ms, SOCK_SEQPACKET);
    EXPECT_FALSE(second.valid());
}

TEST(ExtensionChannelWrites, NeverBlockAndNeverRaiseSigpipe) {
    std::signal(SIGPIPE, SIG_DFL);  // a SIGPIPE would end this test program
    testenv::TempDir folder;
    std::shared_ptr<ExtensionChannel> channel = ExtensionChannel::open(folder.path().string(), "KelMusicPerchlet_7");
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->write(kLine, "before anyone connects"), ExtensionChannel::Failed);
    UniqueFd peer = connectLocalSocket(channel->path(), 2s, SOCK_SEQPACKET);
    ASSERT_TRUE(peer.valid());

    // A peer that never reads: its buffer fills and the writes say so instead of waiting.
    std::atomic<bool> done{false};
    std::atomic<int> full{0};
    std::thread writer([&] {
        const std::string block(64 * 1024, 'x');
        for (int i = 0; i < 200; ++i)
            if (channel->write(kLine, block) == ExtensionChannel::Full) ++full;
        done = true;
    });
    const auto end = Clock::now() + 20s;
    while (!done && Clock::now() < end) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(done) << "a write waited for the peer";
    writer.join();
    EXPECT_GT(full.load(), 0);

    peer = UniqueFd();  // Perchlet is gone
    std::thread late([&] {
        for (int i = 0; i < 3; ++i) EXPECT_EQ(channel->write(kLine, "to nobody"), ExtensionChannel::Failed);
    });
    late.join();
}

double processCpuSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Takes every message waiting now and then until the one with these bytes
// came (or the time ran out).
std::vector<SentMessage> readUntil(int fd, const std::string& last, std::chrono::milliseconds limit = 10s) {
    std::vector<SentMessage> got;
    const auto end = Clock::now() + limit;
    while (Clock::now() < end && (got.empty() || got.back().bytes != last)) {
        if (std::optional<SentMessage> m = readMessage(fd, 100ms)) got.push_back(std::move(*m));
    }
    return got;
}

// A Perchlet that stopped reading: whatever Kelvo sends meanwhile, no call
// waits, nothing piles up in Kelvo and nothing spins; once it reads again it
// gets what filled its socket and then the newest title, artist and line, in
// that order. A close to it does not wait long either, and ends the connection.
TEST_F(ExtensionBridge, APeerThatStopsReadingCostsNothingAndThenGetsTheNewest) {
    UniqueFd peer = startAndConnect();
    ASSERT_TRUE(peer.valid());
    ASSERT_TRUE(stampSends(peer.get()));
    const std::string filler(1000, 'x');  // about 2 kB a line
    auto lineOf = [&](int i) { return lyricLine(std::to_string(i) + filler); };

    constexpr int kSends = 20000;  // about 40 MB of lines, were they kept
    ASSERT_TRUE(testenv::resetPeakMemory());
    const long rssBefore = testenv::statusKb("VmRSS");
    Clock::duration slowest{};
    for (int i = 0; i < kSends; ++i) {
        const auto before = Clock::now();
        if (i % 1000 == 0) sendTrackInfoToExtension("歌" + std::to_string(i), "歌手" + std::to_string(i));
        sendLyricLineToExtension(lineOf(i));
        slowest = std::max(slowest, Clock::now() - before);
    }
    sendTrackInfoToExtension("最后的歌", "最后的歌手");
    sendLyricLineToExtension(lyricLine("最后一行"));
    // A send that waited for this peer would never return: the bound only ends a hang.
    EXPECT_LT(slowest, testenv::kHangLimit / 3) << "a send waited for the peer";
    EXPECT_LT(testenv::statusKb("VmHWM") - rssBefore, 16 * 1024) << "kB more at the peak";

    const double cpuBefore = processCpuSeconds();
    std::this_thread::sleep_for(500ms);  // nothing to do meanwhile: nothing may run
    EXPECT_LT(processCpuSeconds() - cpuBefore, 0.1) << "CPU seconds spent while the peer did not read";

    const std::vector<SentMessage> got = readUntil(peer.get(), utf16("最后一行", false));
    ASSERT_GE(got.size(), 3u);
    EXPECT_LT(got.size(), 2000u) << "everything sent was kept for the peer";
    std::vector<std::string> tail;
    for (std::size_t i = got.size() - 3; i < got.size(); ++i) tail.push_back(got[i].kind + got[i].bytes.substr(0, 40));
    EXPECT_EQ(tail, (std::vector<std::string>{kCommand + std::string("[XUpdateX](X1X)最后的歌"),
                                              kCommand + std::string("[XUpdateX](X2X)最后的歌手"),
                                              kLine + utf16("最后一行", false)}));
    EXPECT_GE(got[got.size() - 2].sentAt - got[got.size() - 3].sentAt, 140ms) << "the title and the artist in one poll";
    EXPECT_TRUE(readBytes(peer.get(), 1, 300ms).empty()) << "nothing older comes after the newest";

    // It stops reading again; the close neither waits for it for long nor leaves it connected.
    for (int i = 0; i < 2000; ++i) sendLyricLineToExtension(lineOf(i));
    const auto closing = Clock::now();
    sendCloseToExtension();
    EXPECT_LT(Clock::now() - closing, 2s);
    char buf[4096];
    const auto end = Clock::now() + 10s;
    ssize_t n = 1;
    while (n != 0 && Clock::now() < end) {
        pollfd p{peer.get(), POLLIN, 0};
        if (::poll(&p, 1, 100) > 0) n = ::recv(peer.get(), buf, sizeof buf, MSG_DONTWAIT);
    }
    EXPECT_EQ(n, 0) << "the connection did not end after the close";
}

TEST_F(ExtensionBridge, APeerOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
    startExtension();
    ASSERT_FALSE(launches.empty());
    const std::string socket = localSocketPath(folder.path().string(), launches.back()[0]);
    ASSERT_EQ(chmod(folder.path().parent_path().c_str(), 0711), 0);
    ASSERT_EQ(chmod(folder.path().c_str(), 0711), 0);
    ASSERT_EQ(chmod(socket.c_str(), 0666), 0);
    const std::string outFile = (folder / "other.out").string();
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    std::vector<std::string> argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", self};
    std::vector<std::string> env = {"KELVO_EXTENSION_CLIENT_SOCKET=" + socket};
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(out, 0);
    fchmod(out, 0666);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawnp(&pid, "setpriv", &actions, nullptr, args.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out);
    // The other user's connection waits in the queue before ours.
    ASSERT_TRUE(pumpUntil([&] { return testenv::readFile(outFile).find("connected") != std::string::npos; }));

    UniqueFd mine = connectLocalSocket(socket, 2s, SOCK_SEQPACKET);
    ASSERT_TRUE(mine.valid());
    sendTestInfoToExtension();
    const std::string expected = "[XUpdateX](X1X)测试信息[XUpdateX](X2X)测试信息";
    EXPECT_EQ(joined(readBytes(mine.get(), expected.size())), expected);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's client received bytes (code 1) or never connected (2)";
}

TEST_F(ExtensionBridge, TheSwitchesWriteTheirSettings) {
    struct Case {
        void (*toggle)(bool);
        const char* setting;
    };
    const std::vector<Case> cases = {
        {onExtensionLyricsToggled, "Moudle\\showLyrics"},
        {onExtensionMusicInfoToggled, "Moudle\\showMusicInfo"},
        {onExtensionSpectrumToggled, "Moudle\\showSpectrum"},
        {onExtensionBrandToggled, "Moudle\\showKelCopyright"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        c.toggle(false);
        EXPECT_EQ(readSetting(c.setting, "?"), "假");
        c.toggle(true);
        EXPECT_EQ(readSetting(c.setting, "?"), "真");
    }
    EXPECT_TRUE(launches.empty()) << "the display switches start nothing";
}

TEST_F(ExtensionBridge, TheMainSwitchClosesTheRunningOneAndStartsAnotherHalfASecondLater) {
    UniqueFd first = startAndConnect();
    ASSERT_TRUE(first.valid());
    ASSERT_EQ(launches.size(), 1u);

    QElapsedTimer t;
    t.start();
    onExtensionSwitchToggled(true);
    EXPECT_EQ(readSetting("Moudle\\switch", "?"), "真");
    EXPECT_EQ(joined(readBytes(first.get(), 9)), "[XCloseX]");
    EXPECT_TRUE(peerClosed(first.get()));
    ASSERT_TRUE(pumpUntil([&] { return launches.size() == 2; }));
    EXPECT_GE(t.elapsed(), 500);
    UniqueFd second = connectLocalSocket(localSocketPath(folder.path().string(), launches.back()[0]), 2s, SOCK_SEQPACKET);
    ASSERT_TRUE(second.valid());
    sendTestInfoToExtension();
    const std::string expected = "[XUpdateX](X1X)测试信息[XUpdateX](X2X)测试信息";
    EXPECT_EQ(joined(readBytes(second.get(), expected.size())), expected) << "the new start has a channel of its own";

    // On and at once off again: no start is left pending.
    onExtensionSwitchToggled(true);
    onExtensionSwitchToggled(false);
    EXPECT_EQ(readSetting("Moudle\\switch", "?"), "假");
    QElapsedTimer wait;
    wait.start();
    pumpUntil([] { return false; }, 900ms);
    EXPECT_EQ(launches.size(), 2u);
}

TEST_F(ExtensionBridge, StartsWithKelvoOnlyWhenTheSettingIsTrue) {
    writeSetting("Moudle\\switch", "假");
    startExtensionAtStartup();
    EXPECT_TRUE(launches.empty());
    writeSetting("Moudle\\switch", "真");
    startExtensionAtStartup();
    EXPECT_EQ(launches.size(), 1u);
}

}  // namespace

int main(int argc, char** argv) {
    // One start of the extension in a fresh process: prints the socket name.
    if (argc == 3 && std::string(argv[1]) == kDrawExtensionName) {
        QCoreApplication app(argc, argv);
        ExtensionHost h;
        h.programPath = "/bin/true";
        h.folder = argv[2];
        h.launch = [](const std::string&, const std::vector<std::string>& args) { std::printf("%s", args.at(0).c_str()); };
        h.windowId = [] { return 1ULL; };
        setExtensionHost(h);
        startExtension();
        return 0;
    }
    if (const char* socket = std::getenv("KELVO_EXTENSION_CLIENT_SOCKET")) {
        UniqueFd fd = connectLocalSocket(socket, 2000ms, SOCK_SEQPACKET);
        if (!fd.valid()) return 2;
        std::printf("connected\n");
        std::fflush(stdout);
        // Whatever happens, no byte may reach this peer.
        pollfd p{fd.get(), POLLIN, 0};
        if (::poll(&p, 1, 3000) > 0) {
            char c;
            if (::recv(fd.get(), &c, 1, MSG_DONTWAIT) > 0) return 1;
        }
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
