// Kelvo's bridge and Perchlet's reading together: the bridge writes into a
// real socket, and a Perchlet of this test (a child process with Perchlet's
// window, reader and message handling, polled by its own timer) shows what it
// read. Titles, artists and lyric lines are text from outside: whatever their
// bytes spell, each reaches its own label unchanged, and only Kelvo's close
// ends Perchlet.

#include <gtest/gtest.h>

#include <QApplication>
#include <QString>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "app/companions/extension_bridge.h"
#include "foundation/wide_text.h"
#include "kit/label.h"
#include "kit/timer.h"
#include "platform/local_socket.h"
#include "platform/runtime_dir.h"
#include "playback/lyric_clock.h"
#include "playback/now_playing.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"
#include "widget/pipe_reader.h"
#include "widget/widget_program.h"
#include "widget/widget_window.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kAsPerchlet = "--as-perchlet";

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out.empty() ? "-" : out;
}

std::string unhex(const std::string& text) {
    std::string out;
    if (text == "-") return out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    return out;
}

// ---- the Perchlet of this test ----------------------------------------------

// One line on standard output whenever the labels change: title, artist and
// lyric line, each in hex.
void reportLabels() {
    static std::string last;
    const std::string now = hex(widgetWindow->title()->text()) + " " + hex(widgetWindow->artist()->text()) + " " +
                            hex(widgetWindow->lyric()->text());
    if (now == last) return;
    last = now;
    std::printf("%s\n", now.c_str());
    std::fflush(stdout);
}

// Perchlet's window and its 100 ms poll on the socket of the name, as
// Perchlet's start wires them. Perchlet ends with 0 on Kelvo's close; this
// one ends with 3 when Kelvo hangs up without one.
int runAsPerchlet(int argc, char** argv, const std::string& name) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the test
    QApplication app(argc, argv);
    widgetWindow = new WidgetWindow();
    UniqueFd pipe = connectLocalSocket(localSocketPath(runtimeDir().path, name),
                                       std::chrono::milliseconds(kHostConnectWaitMs), SOCK_SEQPACKET);
    if (!pipe.valid()) return 2;
    setHostPipe(pipe.release());
    reportLabels();
    widgetWindow->pipePollTimer()->onTick = [] {
        onPipePollTimer();
        reportLabels();
        pollfd p{hostPipe(), POLLIN | POLLRDHUP, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP)) && !(p.revents & POLLIN)) std::_Exit(3);
    };
    widgetWindow->pipePollTimer()->setInterval(kPipePollIntervalMs);
    return QApplication::exec();
}

// ---- Kelvo's side -----------------------------------------------------------

struct Labels {
    std::string title, artist, lyric;
    bool operator==(const Labels& o) const { return title == o.title && artist == o.artist && lyric == o.lyric; }
};

std::ostream& operator<<(std::ostream& out, const Labels& l) {
    return out << "title \"" << l.title << "\", artist \"" << l.artist << "\", lyric \"" << l.lyric << "\"";
}

// The lyric clock's bytes for a row: UTF-16LE without a terminator.
Bytes utf16Line(std::string_view utf8) {
    Bytes w = wideText(utf8);
    w.resize(w.size() - 2);
    return w;
}

// A line whose UTF-16LE bytes are exactly these (an even number of them),
// and the text it is.
struct SpelledLine {
    Bytes bytes;
    std::string text;
};
SpelledLine lineSpelling(const std::string& ascii) {
    SpelledLine line{Bytes(ascii.begin(), ascii.end()), {}};
    std::u16string units;
    for (std::size_t i = 0; i + 1 < ascii.size(); i += 2)
        units.push_back(static_cast<char16_t>(static_cast<unsigned char>(ascii[i]) |
                                              (static_cast<unsigned char>(ascii[i + 1]) << 8)));
    line.text = QString::fromStdU16String(units).toStdString();
    return line;
}

class KelvoToPerchlet : public ::testing::Test {
protected:
    void SetUp() override {
        nowPlaying().reset();
        ExtensionHost h;
        h.programPath = fs::read_symlink("/proc/self/exe").string();
        h.launch = [this](const std::string& program, const std::vector<std::string>& args) { launch(program, args); };
        h.windowId = [] { return 4242ULL; };
        setExtensionHost(h);
        installExtensionBridge();
    }
    void TearDown() override {
        waitExtensionWrites(5s);
        if (reports >= 0) ::close(reports);
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        setExtensionHost({});
    }

    void launch(const std::string& program, const std::vector<std::string>& args) {
        int out[2];
        ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
        std::vector<std::string> argv = {program, kAsPerchlet, args.at(0)};
        std::vector<char*> pointers;
        for (std::string& a : argv) pointers.push_back(a.data());
        pointers.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        ASSERT_EQ(posix_spawn(&child, program.c_str(), &actions, nullptr, pointers.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        reports = out[0];
    }

    // Waits until Perchlet shows these labels; false when the time ran out
    // or Perchlet ended first (ended then says so).
    bool waitForLabels(const Labels& expected, std::chrono::milliseconds limit = testenv::kHangLimit) {
        const auto end = Clock::now() + limit;
        while (!(shown == expected)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0 || ended) return false;
            pollfd p{reports, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::read(reports, buf, sizeof buf);
            if (n <= 0) {
                ended = true;
                continue;
            }
            takeReports(buf, static_cast<std::size_t>(n));
        }
        return true;
    }

    // Notes what the reports say Perchlet shows now.
    void takeReports(const char* bytes, std::size_t size) {
        pending.append(bytes, size);
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos; pending.erase(0, nl + 1)) {
            const std::string report = pending.substr(0, nl);
            const std::size_t a = report.find(' '), b = report.find(' ', a + 1);
            if (a == std::string::npos || b == std::string::npos) continue;
            shown = {unhex(report.substr(0, a)), unhex(report.substr(a + 1, b - a - 1)), unhex(report.substr(b + 1))};
        }
    }

    // Perchlet's exit code once it ended; -1 when it did not within the time.
    int exitCode(std::chrono::milliseconds limit) {
        // Its end closes the report pipe.
        const auto end = Clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            pollfd p{reports, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return -1;
            char buf[4096];
            const ssize_t n = ::read(reports, buf, sizeof buf);
            if (n <= 0) break;
            takeReports(buf, static_cast<std::size_t>(n));
        }
        int status = 0;
        if (::waitpid(child, &status, 0) != child) return -1;
        child = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    pid_t child = 0;
    int reports = -1;
    std::string pending;
    Labels shown;
    bool ended = false;
};

TEST_F(KelvoToPerchlet, TextThatSpellsACommandIsShownAsTextAndOnlyTheCloseEndsPerchlet) {
    startExtension();
    ASSERT_GT(child, 0);
    Labels now{"音乐标题", "音乐标题", ""};
    ASSERT_TRUE(waitForLabels(now, 60s)) << "Perchlet did not connect; it shows " << shown;
    checkExtensionPeer();  // Kelvo takes its peer

    // A line of the service, "[00:02.00]塛汃獯塥九": its UTF-16LE bytes are "[XCloseX]N".
    const SpelledLine closeLine = lineSpelling("[XCloseX]N");
    ASSERT_EQ(closeLine.text, "塛汃獯塥九");
    const SpelledLine titleLine = lineSpelling("[XUpdateX](X1X)?");
    const SpelledLine artistLine = lineSpelling("[XUpdateX](X2X)?");
    const SpelledLine unknownLine = lineSpelling("[XBogusX]");

    struct Row {
        const char* what;
        std::function<void()> send;
        // What changes on Perchlet; the rest stays as the row before left it.
        std::function<void(Labels&)> shows;
    };
    const std::vector<Row> rows = {
        {"a lyric line whose UTF-16LE bytes spell the close", [&] { sendLyricLineToExtension(closeLine.bytes); },
         [&](Labels& l) { l.lyric = closeLine.text; }},
        {"a title and an artist that are the close",
         [] { sendTrackInfoToExtension("[XCloseX]", "[XCloseX]"); },
         [](Labels& l) { l = {"[XCloseX]", "[XCloseX]", l.lyric}; }},
        {"a title that spells the artist's command",
         [] { sendTrackInfoToExtension("[XUpdateX](X2X)别的歌手", "歌手"); },
         [](Labels& l) { l = {"[XUpdateX](X2X)别的歌手", "歌手", l.lyric}; }},
        {"an artist that spells the title's command, and a title ending in the close",
         [] { sendTrackInfoToExtension("标题[XCloseX]", "[XUpdateX](X1X)别的标题"); },
         [](Labels& l) { l = {"标题[XCloseX]", "[XUpdateX](X1X)别的标题", l.lyric}; }},
        {"markers inside a title and an artist: nothing is taken out",
         [] { sendTrackInfoToExtension("A(X1X)B[XUpdateX]C(X2X)", "(X2X)D[XCloseX]"); },
         [](Labels& l) { l = {"A(X1X)B[XUpdateX]C(X2X)", "(X2X)D[XCloseX]", l.lyric}; }},
        {"a lyric line whose UTF-16LE bytes spell the title's command",
         [&] { sendLyricLineToExtension(titleLine.bytes); }, [&](Labels& l) { l.lyric = titleLine.text; }},
        {"a lyric line whose UTF-16LE bytes spell the artist's command",
         [&] { sendLyricLineToExtension(artistLine.bytes); }, [&](Labels& l) { l.lyric = artistLine.text; }},
        {"a lyric line whose UTF-16LE bytes spell an unknown command",
         [&] { sendLyricLineToExtension(unknownLine.bytes); }, [&](Labels& l) { l.lyric = unknownLine.text; }},
        {"a lyric line whose text is the close", [] { sendLyricLineToExtension(utf16Line("[XCloseX]")); },
         [](Labels& l) { l.lyric = "[XCloseX]"; }},
        {"a lyric line whose first character has a low byte of 0", [] { sendLyricLineToExtension(utf16Line("一封信")); },
         [](Labels& l) { l.lyric = "一封信"; }},
        {"an empty lyric line, and one that is only a terminator, change nothing",
         [] {
             sendLyricLineToExtension({});
             sendLyricLineToExtension({0, 0});
             sendTrackInfoToExtension("空行之后", "歌手");
         },
         [](Labels& l) { l = {"空行之后", "歌手", l.lyric}; }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.send();
        row.shows(now);
        ASSERT_TRUE(waitForLabels(now)) << (ended ? "Perchlet ended" : "Perchlet shows") << " " << shown
                                        << "; expected " << now;
    }

    sendCloseToExtension();
    EXPECT_EQ(exitCode(10s), 0) << "Kelvo's close ends Perchlet with code 0";
}

// How many packets of this size a fresh connection holds before a
// non-blocking send finds it full.
int packetsASocketHolds(std::size_t size) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return -1;
    const std::string packet(size, 'x');
    int held = 0;
    while (::send(fds[1], packet.data(), packet.size(), MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(size)) ++held;
    ::close(fds[0]);
    ::close(fds[1]);
    return held;
}

// A lyric line with its translation, as long rows of the lyric list are.
std::string burstLine(int number) {
    char head[32];
    std::snprintf(head, sizeof head, "第%03d行 ", number);
    return head + std::string("晨光穿过林间的薄雾，我们沿着河岸一路向前走，直到夜色降临，星星亮起。"
                              " / The morning light comes through the mist between the trees.");
}

// A song with 200 lines 10 ms apart, then one more 10 ms later, while
// Perchlet's window thread is held up (a loaded machine, a long fade): the
// socket fills. Once Perchlet reads again, the line it ends on is the last
// one sent, not one from the middle of the burst.
TEST_F(KelvoToPerchlet, AfterABurstThatFillsTheSocketPerchletEndsOnTheLastLine) {
    constexpr int kBurst = 200;
    const Bytes sample = utf16Line(burstLine(kBurst + 1));
    ASSERT_LT(packetsASocketHolds(sample.size() + 1), kBurst + 1) << "the burst must not fit into the socket";

    startExtension();
    ASSERT_GT(child, 0);
    ASSERT_TRUE(waitForLabels({"音乐标题", "音乐标题", ""}, 60s)) << "Perchlet did not connect; it shows " << shown;
    checkExtensionPeer();
    sendTrackInfoToExtension("林间", "晨光乐队");
    sendLyricLineToExtension(utf16Line("前奏"));
    ASSERT_TRUE(waitForLabels({"林间", "晨光乐队", "前奏"})) << "Perchlet shows " << shown;

    ASSERT_EQ(::kill(child, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, WUNTRACED), child);
    ASSERT_TRUE(WIFSTOPPED(status));
    const auto started = Clock::now();
    for (int i = 1; i <= kBurst + 1; ++i) {
        sendLyricLineToExtension(utf16Line(burstLine(i)));
        const auto next = started + i * 10ms;
        while (Clock::now() < next) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    ASSERT_EQ(::kill(child, SIGCONT), 0);

    const Labels last{"林间", "晨光乐队", burstLine(kBurst + 1)};
    EXPECT_TRUE(waitForLabels(last, 30s)) << (ended ? "Perchlet ended" : "Perchlet shows") << " " << shown;
    sendCloseToExtension();
    EXPECT_EQ(exitCode(10s), 0);
    EXPECT_EQ(shown, last) << "the last line sent is the last one shown";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == kAsPerchlet) return runAsPerchlet(argc, argv, argv[2]);
    testing::InitGoogleTest(&argc, argv);
    testenv::isolateUserEnvironment();
    QApplication app(argc, argv);
    int rc = RUN_ALL_TESTS();
    std::error_code ignored;
    fs::remove_all(testenv::isolatedRoot(), ignored);
    return rc;
}
