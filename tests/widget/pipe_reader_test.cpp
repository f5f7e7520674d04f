// Perchlet's reading of Kelvo's messages: each poll takes the messages
// waiting (within its caps), decodes each and applies them to the labels with
// the display switches; and the layout of the window for a screen size.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>

#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/extension_message_kinds.h"
#include "foundation/settings.h"
#include "foundation/wide_text.h"
#include "kit/label.h"
#include "tests/kit/kit_test_app.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"
#include "widget/frame_pacer.h"
#include "widget/lyric_label.h"
#include "widget/pipe_reader.h"
#include "widget/widget_window.h"

namespace {

// Copies every byte of an encoded buffer into a std::string. This lets it be joined to a kind byte
// and handed to send or decodePipeMessage.
std::string bytesOf(const Bytes& b) { return std::string(b.begin(), b.end()); }
// A lyric line's bytes as Kelvo writes them: UTF-16LE, no terminator.
std::string utf16(std::string_view utf8) {
    // wideText's output ends in a two-byte NUL unit. The test-button row below passes that output
    // unchanged to show the decoder accepts the terminator.
    Bytes w = wideText(utf8);
    // Drops that final NUL unit. For "ab" the six bytes become four: two units and no terminator.
    w.resize(w.size() - 2);
    return bytesOf(w);
}
// Messages as they come: the kind byte, then the bytes.
std::string lyricMessage(const std::string& bytes) { return ExtensionMessageKind::LyricLine + bytes; }
// Builds a whole lyric message from UTF-8: the kind byte, then the UTF-16LE units with no
// terminator.
std::string line(std::string_view utf8) { return lyricMessage(utf16(utf8)); }
// Command text is sent as UTF-8 bytes, with no conversion. That is why the expected payloads below
// are plain UTF-8 literals.
std::string command(const std::string& text) { return ExtensionMessageKind::Command + text; }

// One decoding row. block is the raw message. The other fields are what decodePipeMessage must
// return, and empty strings mean the field must stay empty.
struct DecodeCase {
    const char* what;
    std::string block;
    PipeMessage::Kind kind;
    std::string lyric, command, argument, payload;
    bool close;
};

// Only the first byte picks the decoder. Lyric bytes that happen to spell a marker are still read
// as UTF-16LE text. Only the first marker pair of a command is parsed, and everything after it,
// other markers included, is payload. close is expected true in just the row whose command text is
// the close marker with nothing around it.
TEST(PerchletDecoding, AMessageIsACommandOrALyricLineByItsKindAlone) {
    // The same marker is used as a command, as lyric text and as payload text, so each row shows
    // which reading wins.
    const std::string close = "[XCloseX]";
    // These rows give Nothing: an empty block, an empty lyric, a lyric that is only its
    // terminator, a command that is empty up to its NUL, an unknown kind byte (0x03), and bytes
    // with no kind byte. An odd trailing byte is ignored, so five bytes read as two units.
    const std::vector<DecodeCase> cases = {
        {"nothing read", "", PipeMessage::Nothing, "", "", "", "", false},
        {"close", command(close), PipeMessage::Command, "", "Close", "", "", true},
        {"title", command("[XUpdateX](X1X)晨光序曲"), PipeMessage::Command, "", "Update", "1", "晨光序曲", false},
        {"artist", command("[XUpdateX](X2X)林间乐队"), PipeMessage::Command, "", "Update", "2", "林间乐队", false},
        {"a title that spells the artist's command is the title's text",
         command("[XUpdateX](X1X)T[XUpdateX](X2X)A"), PipeMessage::Command, "", "Update", "1",
         "T[XUpdateX](X2X)A", false},
        {"markers inside a title stay", command("[XUpdateX](X1X)A(X1X)B[XUpdateX]C"), PipeMessage::Command, "",
         "Update", "1", "A(X1X)B[XUpdateX]C", false},
        {"lyric line", line("清晨的第一缕光"), PipeMessage::LyricLine, "清晨的第一缕光", "", "", "", false},
        {"lyric with the test button's terminator", lyricMessage(bytesOf(wideText("测试歌词"))),
         PipeMessage::LyricLine, "测试歌词", "", "", "", false},
        {"an ASCII lyric shows whole", line("la la"), PipeMessage::LyricLine, "la la", "", "", "", false},
        {"a first character with a low byte of 0 (U+4E00)", line("一二"), PipeMessage::LyricLine, "一二", "", "", "",
         false},
        {"a lyric whose UTF-16LE bytes spell the close", lyricMessage("[XCloseX]N"), PipeMessage::LyricLine,
         "塛汃獯塥九", "", "", "", false},
        {"a lyric whose UTF-16LE bytes spell the title's command", lyricMessage("[XUpdateX](X1X)?"),
         PipeMessage::LyricLine, "塛灕慤整嵘堨報㼩", "", "", "", false},
        {"a lyric whose text is the close", line(close), PipeMessage::LyricLine, close, "", "", "", false},
        {"a lyric ends at its NUL unit, whatever follows", lyricMessage(bytesOf(wideText("ab")) + "[XUpdateX](X1X)T"),
         PipeMessage::LyricLine, "ab", "", "", "", false},
        {"an empty lyric", lyricMessage(""), PipeMessage::Nothing, "", "", "", "", false},
        {"a lyric that is only its terminator", lyricMessage(std::string(2, '\0')), PipeMessage::Nothing, "", "", "",
         "", false},
        {"an artist ending in the close's text closes nothing", command("[XUpdateX](X2X)A" + close),
         PipeMessage::Command, "", "Update", "2", "A[XCloseX]", false},
        {"a title that is the close is not one", command("[XUpdateX](X1X)[XCloseX] live"), PipeMessage::Command, "",
         "Update", "1", "[XCloseX] live", false},
        {"unknown command", command("[XBogusX]x"), PipeMessage::Command, "", "Bogus", "", "x", false},
        {"a command message without a command", command("晨光[XCloseX]"), PipeMessage::Command, "", "", "", "",
         false},
        {"a command message empty up to its NUL", command(std::string("\0[XCloseX]", 10)), PipeMessage::Nothing, "",
         "", "", "", false},
        {"a message of another kind", "\x03" + close, PipeMessage::Nothing, "", "", "", "", false},
        {"bytes without a kind", close, PipeMessage::Nothing, "", "", "", "", false},
        {"odd last byte of a lyric is dropped", lyricMessage(utf16("ab") + "c"), PipeMessage::LyricLine, "ab", "", "",
         "", false},
    };
    // Every field is compared on every row, so a value leaking into an unused field also fails.
    // SCOPED_TRACE puts the row's description into any failure.
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.what);
        PipeMessage m = decodePipeMessage(c.block);
        EXPECT_EQ(m.kind, c.kind);
        EXPECT_EQ(m.lyric, c.lyric);
        EXPECT_EQ(m.command, c.command);
        EXPECT_EQ(m.argument, c.argument);
        EXPECT_EQ(m.payload, c.payload);
        EXPECT_EQ(m.close, c.close);
    }
}

TEST(PerchletDecoding, InvalidUtf8InACommandBecomesReplacementCharacters) {
    // 0xFF can never appear in valid UTF-8, so this payload cannot be passed through unchanged.
    PipeMessage m = decodePipeMessage(command("[XUpdateX](X1X)a\xFF" "b"));
    // EF BF BD is the UTF-8 form of U+FFFD. The bad byte is replaced in place, and the characters
    // around it are kept.
    EXPECT_EQ(m.payload, "a\xEF\xBF\xBD" "b");
}

// A label never takes more than it can show: the rest of a long message would
// only cost layout. A cut keeps whole characters.
TEST(PerchletDecoding, LongTextsAreCutToWhatALabelTakes) {
    const std::string han = "歌";           // one UTF-16 unit
    const std::string note = "\xF0\x9F\x8E\xB5";  // two units (a pair)
    std::string longLine;
    // 3000 units, enough to go past kLabelMaxUnits, which the expected substrings below take as
    // the cut.
    for (std::size_t i = 0; i < 3000; ++i) longLine += han;
    // Each Han character here is three UTF-8 bytes and one unit. The cut therefore keeps
    // kLabelMaxUnits characters, which is kLabelMaxUnits * 3 bytes.
    EXPECT_EQ(decodePipeMessage(line(longLine)).lyric, longLine.substr(0, kLabelMaxUnits * han.size()));

    std::string pairs;
    for (std::size_t i = 0; i < 3000; ++i) pairs += note;
    const std::string cutPairs = decodePipeMessage(line("a" + pairs)).lyric;
    // The leading "a" uses one unit, so a pair that would straddle the cap is dropped whole. With
    // a cap of 8: a(1) plus three pairs(6) make 7, and a fourth pair would need units 8 and 9.
    // That leaves 8/2 - 1 = 3 pairs.
    EXPECT_EQ(cutPairs, "a" + pairs.substr(0, (kLabelMaxUnits / 2 - 1) * note.size())) << "no half of a pair is left";

    const PipeMessage title = decodePipeMessage(command("[XUpdateX](X1X)" + longLine));
    // The command's marker prefix is not counted against the cap: the payload alone keeps the full
    // kLabelMaxUnits characters.
    EXPECT_EQ(title.payload, longLine.substr(0, kLabelMaxUnits * han.size()));
    const PipeMessage titlePairs = decodePipeMessage(command("[XUpdateX](X1X)a" + pairs));
    // Command payloads follow the same rule as lyrics: a surrogate pair is never split at the cut.
    EXPECT_EQ(titlePairs.payload, "a" + pairs.substr(0, (kLabelMaxUnits / 2 - 1) * note.size()));
    // A payload under the cap comes back unchanged.
    EXPECT_EQ(decodePipeMessage(command("[XUpdateX](X1X)short")).payload, "short");
}

// A connection as Perchlet has it: each write of the peer is one message.
struct PacketPair {
    // -1 marks a descriptor that is not open. The destructor skips it, and tests set a member to
    // -1 after closing it or handing it away, so it is not closed twice.
    int reader = -1, writer = -1;
    PacketPair() {
        int fds[2];
        // SOCK_SEQPACKET keeps message boundaries: each send arrives as one message and reads
        // never merge two. If the call fails, both ends stay -1, which each test asserts before
        // use.
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0) {
            reader = fds[0];
            writer = fds[1];
        }
    }
    ~PacketPair() {
        if (reader >= 0) close(reader);
        if (writer >= 0) close(writer);
    }
    // True only when the whole message went out in one call. MSG_DONTWAIT makes a full socket
    // return false instead of blocking, which ends the flood loop below. MSG_NOSIGNAL avoids
    // SIGPIPE when the reader is gone.
    bool send(const std::string& bytes) const {
        return ::send(writer, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
};

using Messages = std::vector<std::string>;

TEST(PerchletReading, TakesEachWaitingMessageWithinTheByteCap) {
    PacketPair pipe;
    ASSERT_GE(pipe.reader, 0);
    // With nothing queued, the read returns at once with an empty list instead of blocking the
    // caller.
    EXPECT_EQ(readPipeMessages(pipe.reader), Messages{}) << "nothing waiting: nothing, no wait";

    ASSERT_TRUE(pipe.send("[XUpdateX](X1X)晨光序曲"));
    ASSERT_TRUE(pipe.send("[XUpdateX](X2X)林间乐队"));
    EXPECT_EQ(readPipeMessages(pipe.reader), (Messages{"[XUpdateX](X1X)晨光序曲", "[XUpdateX](X2X)林间乐队"}))
        << "written back to back, still two messages";

    // Against a 40000-byte cap, x (30000) fits but x+y (60000) does not. y stays queued whole, and
    // the next poll takes y and "z", 30001 bytes.
    const std::string x(30000, 'x'), y(30000, 'y');
    ASSERT_TRUE(pipe.send(x));
    ASSERT_TRUE(pipe.send(y));
    ASSERT_TRUE(pipe.send("z"));
    EXPECT_EQ(readPipeMessages(pipe.reader, 40000), Messages{x}) << "a message that does not fit waits, whole";
    EXPECT_EQ(readPipeMessages(pipe.reader, 40000), (Messages{y, "z"}));

    // A single message larger than kPipePollMaxBytes is still taken, as its first
    // kPipePollMaxBytes bytes. The seqpacket read discards the rest, which is why "after" comes
    // next.
    const std::string big(kPipePollMaxBytes + 5000, 'b');
    ASSERT_TRUE(pipe.send(big));
    ASSERT_TRUE(pipe.send("after"));
    EXPECT_EQ(readPipeMessages(pipe.reader), Messages{big.substr(0, kPipePollMaxBytes)})
        << "one message larger than the cap is cut to it";
    EXPECT_EQ(readPipeMessages(pipe.reader), Messages{"after"}) << "the cut message's rest is gone";

    // A zero-length message is consumed and not returned, and it does not end the poll before the
    // message behind it.
    ASSERT_TRUE(pipe.send(""));
    ASSERT_TRUE(pipe.send("next"));
    EXPECT_EQ(readPipeMessages(pipe.reader), Messages{"next"}) << "an empty message holds nothing back";

    ASSERT_TRUE(pipe.send("last"));
    // Messages queued before the peer closed are still read. After them, end of stream yields an
    // empty list.
    close(pipe.writer);
    pipe.writer = -1;
    EXPECT_EQ(readPipeMessages(pipe.reader), Messages{"last"});
    EXPECT_EQ(readPipeMessages(pipe.reader), Messages{}) << "a closed peer gives nothing";
}

// A peer that floods small messages (or empty ones) gets a bounded share of each poll.
TEST(PerchletReading, AFloodOfSmallMessagesIsTakenAFewAtAPoll) {
    // Empty messages return nothing, yet they must still count against the per-poll message cap.
    // Otherwise a flood of them would keep one poll reading.
    for (const std::string& message : {std::string("m"), std::string()}) {
        SCOPED_TRACE(message.empty() ? "empty messages" : "one-byte messages");
        PacketPair pipe;
        ASSERT_GE(pipe.reader, 0);
        std::size_t sent = 0;
        while (pipe.send(message)) ++sent;  // until the socket takes no more
        // More than two polls' worth, so the cap is reached on several consecutive polls.
        ASSERT_GT(sent, 2 * kPipePollMaxMessages);
        std::size_t polls = 0, taken = 0;
        // Bounded by sent, so a reader that took nothing on every poll still ends the loop.
        for (; polls < sent; ++polls) {
            const std::size_t got = readPipeMessages(pipe.reader).size();
            EXPECT_LE(got, kPipePollMaxMessages);
            taken += got;
            // A zero-timeout poll checks whether anything is still queued. A result of 0 means the
            // socket is drained.
            pollfd p{pipe.reader, POLLIN, 0};
            if (::poll(&p, 1, 0) == 0) break;
        }
        // Each one-byte message is returned exactly once. Empty messages never appear in any
        // result.
        EXPECT_EQ(taken, message.empty() ? 0 : sent);
        // Ceiling division: 1000 messages at a cap of 64 need (1000 + 63) / 64 = 16 polls. The +1
        // counts the poll that broke out of the loop without incrementing polls.
        EXPECT_GE(polls + 1, (sent + kPipePollMaxMessages - 1) / kPipePollMaxMessages) << "no poll took them all";
    }
}

// Each test gets a fresh window in an isolated user environment. The display switches are read on
// every poll, so all three start as 真; otherwise the labels would be cleared before any check.
class PerchletWindow : public ::testing::Test {
protected:
    void SetUp() override {
        kittest::app();
        testenv::isolateUserEnvironment();
        for (const char* s : {"Moudle\\showLyrics", "Moudle\\showMusicInfo", "Moudle\\showSpectrum"})
            writeSetting(s, "真");
        widgetWindow = new WidgetWindow();
    }
    void TearDown() override {
        // Nulling the pointer means nothing after TearDown reaches the freed window.
        delete widgetWindow;
        widgetWindow = nullptr;
    }
    kit::Label* title() { return widgetWindow->title(); }
    kit::Label* artist() { return widgetWindow->artist(); }
    kit::Label* lyric() { return widgetWindow->lyric(); }
};

TEST_F(PerchletWindow, TitleArtistAndLyricReachTheirLabels) {
    // Before any message, the title label holds its default text.
    EXPECT_EQ(title()->text(), "音乐标题");
    handlePipeMessage(decodePipeMessage(command("[XUpdateX](X1X)晨光序曲")));
    handlePipeMessage(decodePipeMessage(command("[XUpdateX](X2X)林间乐队")));
    EXPECT_EQ(title()->text(), "晨光序曲");
    EXPECT_EQ(artist()->text(), "林间乐队");

    handlePipeMessage(decodePipeMessage(line("清晨的第一缕光")));
    EXPECT_EQ(lyric()->text(), "清晨的第一缕光");
    EXPECT_FALSE(lyricFadeRunning()) << "the waiting fade-out is over when the line is set";

    handlePipeMessage(decodePipeMessage(command("[XBogusX]x")));
    // Only arguments 1 (title) and 2 (artist) are applied, as the rows above show. 3 and an
    // unknown command name both leave both labels as they were.
    handlePipeMessage(decodePipeMessage(command("[XUpdateX](X3X)x")));
    EXPECT_EQ(title()->text(), "晨光序曲") << "unknown commands and arguments change nothing";
    EXPECT_EQ(artist()->text(), "林间乐队");
}

// A poll that comes late finds several messages: each command takes effect,
// and of several lines only the last is shown.
TEST_F(PerchletWindow, ALatePollAppliesEveryMessageItFinds) {
    PacketPair pipe;
    ASSERT_GE(pipe.reader, 0);
    // The reader end is set to -1 so PacketPair's destructor leaves it to closeHostPipe.
    setHostPipe(pipe.reader);  // the module owns it now
    pipe.reader = -1;

    ASSERT_TRUE(pipe.send(command("[XUpdateX](X1X)晨光序曲")));
    ASSERT_TRUE(pipe.send(command("[XUpdateX](X2X)林间乐队")));
    // Reads what is waiting on the host pipe and applies each message in arrival order.
    onPipePollTimer();
    EXPECT_EQ(title()->text(), "晨光序曲");
    EXPECT_EQ(artist()->text(), "林间乐队");

    ASSERT_TRUE(pipe.send(line("第一行")));
    ASSERT_TRUE(pipe.send(command("[XUpdateX](X1X)下一首")));
    ASSERT_TRUE(pipe.send(line("第二行")));
    ASSERT_TRUE(pipe.send(line("第三行")));
    ASSERT_TRUE(pipe.send(command("[XUpdateX](X2X)另一位")));
    // Five messages in one poll: both commands take effect, and the lyric ends as the last line
    // sent.
    onPipePollTimer();
    EXPECT_EQ(lyric()->text(), "第三行");
    EXPECT_EQ(title()->text(), "下一首");
    EXPECT_EQ(artist()->text(), "另一位");

    onPipePollTimer();
    EXPECT_EQ(lyric()->text(), "第三行") << "nothing was left for the next poll";
    // Closed here, before TearDown deletes the window, so the module releases the descriptor it
    // took.
    closeHostPipe();
}

TEST_F(PerchletWindow, SwitchesClearAndHideOnEveryPoll) {
    handlePipeMessage(decodePipeMessage(command("[XUpdateX](X1X)T")));
    handlePipeMessage(decodePipeMessage(line("L")));
    ASSERT_EQ(lyric()->text(), "L");

    writeSetting("Moudle\\showSpectrum", "假");
    // An empty PipeMessage still runs the switch checks, as a poll that read nothing does.
    handlePipeMessage(PipeMessage{});
    EXPECT_TRUE(widgetWindow->spectrum()->isHidden());
    // The spectrum switch hides on 假 alone. The music-info switch below is stricter: anything but
    // 真 clears.
    writeSetting("Moudle\\showSpectrum", "其他");
    handlePipeMessage(PipeMessage{});
    EXPECT_FALSE(widgetWindow->spectrum()->isHidden()) << "only 假 hides the spectrum";

    writeSetting("Moudle\\showMusicInfo", "其他");
    handlePipeMessage(decodePipeMessage(command("[XUpdateX](X1X)New")));
    EXPECT_EQ(title()->text(), "") << "a command clears both labels unless the switch is 真";
    EXPECT_EQ(artist()->text(), "");

    writeSetting("Moudle\\showMusicInfo", "真");
    handlePipeMessage(decodePipeMessage(command("[XUpdateX](X1X)New")));
    EXPECT_EQ(title()->text(), "New");
    writeSetting("Moudle\\showMusicInfo", "假");
    handlePipeMessage(PipeMessage{});
    EXPECT_EQ(title()->text(), "") << "an empty poll clears on 假";

    writeSetting("Moudle\\showLyrics", "假");
    handlePipeMessage(PipeMessage{});
    EXPECT_EQ(lyric()->text(), "");
    writeSetting("Moudle\\showLyrics", "真");
    handlePipeMessage(PipeMessage{});
    // Switching back to 真 does not restore a cleared line. Only a new lyric message refills it.
    EXPECT_EQ(lyric()->text(), "") << "a cleared label stays empty until its next message";
}

// The settings page's "show the Kelvo mark" switch: the name and the logo.
TEST_F(PerchletWindow, TheBrandSwitchShowsOrHidesTheNameAndLogoOnEveryPoll) {
    // The group looked up by this name is the one the showKelCopyright switch hides or shows.
    QWidget* brand = widgetWindow->control<QWidget>(wn::控制钮组);
    // Hide, show, hide, then an unknown value. Each step is a change of state, and the last one
    // shows an unknown value counts as showing.
    for (const char* value : {"假", "真", "假", "其他"}) {
        writeSetting("Moudle\\showKelCopyright", value);
        handlePipeMessage(PipeMessage{});
        EXPECT_EQ(brand->isHidden(), std::string(value) == "假") << value << ": only 假 hides it";
    }
}

// The fades change the lyric's opacity every 10 ms: each frame only blends
// the line drawn once; the fade's last opacity is reached.
TEST_F(PerchletWindow, ALineIsDrawnOnceAndTheFadeOnlyBlendsIt) {
    // renders() is read through LyricLabel. A null cast means the lyric slot holds some other
    // label type.
    auto* label = dynamic_cast<LyricLabel*>(lyric());
    ASSERT_NE(label, nullptr);
    handlePipeMessage(decodePipeMessage(line("清晨的第一缕光")));
    // Waits for the fade-in to reach 180, so draws from the fade itself fall before the baseline.
    ASSERT_TRUE(kittest::pumpUntil([&] { return lyric()->opacity() == 180; }, testenv::kHangLimitMs))
        << lyric()->opacity();
    const int rendersBefore = label->renders();
    // 37 opacities from 0 to 180 in steps of 5. Each grab forces a paint at that opacity.
    for (int alpha = 0; alpha <= 180; alpha += 5) {
        label->setOpacity(alpha);
        (void)label->grab();
    }
    // One render is tolerated here. The count from the baseline must still be exactly 2 after the
    // new line below.
    EXPECT_LE(label->renders() - rendersBefore, 1) << "blending at a new opacity draws no text";
    label->setText("下一行");
    (void)label->grab();
    (void)label->grab();
    // Two grabs after one setText: only the first may draw the new text, and the second must reuse
    // it.
    EXPECT_EQ(label->renders() - rendersBefore, 2) << "a new line is drawn once";
}

TEST(PerchletFramePacer, MergesRequestsWithinAFrameAndDrawsTheLast) {
    kittest::app();
    int draws = 0;
    int value = 0, drawnValue = -1;
    // The callback records which value was current when the draw ran, not when it was requested.
    FramePacer pacer(QCoreApplication::instance(), [&] {
        ++draws;
        drawnValue = value;
    });
    QElapsedTimer clock;
    clock.start();
    // Requests every 2 ms for 200 ms, as a tween ticking faster than a screen.
    for (value = 1; clock.elapsed() < 200; ++value) {
        pacer.request();
        // The condition is never true, so this just runs the event loop for 2 ms between requests.
        kittest::pumpUntil([&] { return false; }, 2);
    }
    // Undoes the loop's final increment, so value is the last number actually requested before the
    // closing request.
    --value;
    pacer.request();
    // pending() false means no draw is still waiting, so draws and drawnValue are final.
    ASSERT_TRUE(kittest::pumpUntil([&] { return !pacer.pending(); }, testenv::kHangLimitMs));
    // Two extra frames cover the partial frames at the start and end. With a 16 ms frame and 230
    // ms elapsed, 14 + 2 = 16 draws are allowed.
    const qint64 frames = clock.elapsed() / FramePacer::frameMs() + 2;
    EXPECT_LE(draws, frames) << "at most one draw a frame";
    // At least two draws shows 200 ms of requests were not all merged into one draw.
    EXPECT_GE(draws, 2);
    // The final draw must see the last value requested, not an earlier one that was merged away.
    EXPECT_EQ(drawnValue, value) << "the last request is drawn";
}

// Expected pixel positions for one screen size. The title's fixed rectangle is checked separately.
struct LayoutCase {
    QSize screen;
    int groupLeft, lyricTop, lyricLeft, spectrumWidth, spectrumTop;
};

TEST_F(PerchletWindow, LayoutFollowsTheScreenAndIsStable) {
    // The rows fit these relations: group left = width − 279, lyric top = height / 2 − 92, lyric
    // left = width − 1020, spectrum top = height − 250, spectrum width = width. For example,
    // 1366×768 gives 1087, 292, 346 and 518.
    const std::vector<LayoutCase> cases = {
        {{1920, 1080}, 1641, 448, 900, 1920, 830},
        {{1366, 768}, 1087, 292, 346, 1366, 518},
        {{1280, 800}, 1001, 308, 260, 1280, 550},
    };
    for (const LayoutCase& c : cases) {
        // Laying out twice at the same size must give the same positions, so a second layout does
        // not drift.
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(c.screen.width());
            layoutWidgetWindow(widgetWindow, c.screen);
            EXPECT_EQ(widgetWindow->size(), c.screen);
            EXPECT_EQ(widgetWindow->control<QWidget>(wn::控制钮组)->x(), c.groupLeft);
            // These do not depend on the screen: the group top is 16, the spectrum left is 2, and
            // the title rectangle is constant.
            EXPECT_EQ(widgetWindow->control<QWidget>(wn::控制钮组)->y(), 16);
            EXPECT_EQ(lyric()->y(), c.lyricTop);
            EXPECT_EQ(lyric()->x(), c.lyricLeft);
            EXPECT_EQ(widgetWindow->spectrum()->width(), c.spectrumWidth);
            EXPECT_EQ(widgetWindow->spectrum()->y(), c.spectrumTop);
            EXPECT_EQ(widgetWindow->spectrum()->x(), 2);
            EXPECT_EQ(title()->geometry(), QRect(40, 43, 736, 59)) << "the title keeps its place";
        }
    }
}

}  // namespace
