/*
 * Tests the login text helpers. These cover base64 decoding and its handling of blanks, padding
 * and stray characters, decoding of image data URIs, and the label, prompt and QR-status texts. A
 * last test reads the API address from the player's ini file and falls back to the built-in server
 * address. The ini test writes its files into a temporary music folder made by the test support
 * code.
 */
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include "online/login.h"
#include "online/service_addresses.h"
#include "tests/support/test_env.h"

namespace {

// Turns decoded bytes into a std::string, so that results compare with EXPECT_EQ and print
// readably on failure.
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(Base64Decode, FollowsTheRulesForBlanksPaddingAndEnds) {
    struct Row {
        const char* name;
        std::string in;
        std::string out;
    };
    // ASCII spaces, full-width spaces and CR LF pairs are skipped. Padding, a tab, a lone LF or a
    // lone CR ends decoding. After the last full group, a single leftover character adds no byte,
    // and two or three characters add one or two bytes ("TWE" gives "Ma").
    const Row rows[] = {
        {"empty", "", ""},
        {"one group", "TWFu", "Man"},
        {"padding of one", "TWE=", "Ma"},
        {"padding of two", "TQ==", "M"},
        {"no padding, end of text ends the group", "TWFuTWE", "ManMa"},
        {"a lone character fills no byte", "TWFuT", "Man"},
        {"ASCII spaces are dropped", " T W F u ", "Man"},
        {"full-width spaces are dropped", "TW\u3000Fu\u3000", "Man"},
        {"CR LF pairs are dropped", "TW\r\nFu\r\nTWE=", "ManMa"},
        {"padding ends the text", "TWE=TWFu", "Ma"},
        {"a tab stays and ends the text", "TW\tFu", "M"},
        {"a lone LF stays and ends the text", "TW\nFu", "M"},
        {"a lone CR stays and ends the text", "TWFu\rTWFu", "Man"},
        {"high bits and zero bytes", "/+/+AP8A", std::string("\xFF\xEF\xFE\x00\xFF\x00", 6)},
    };
    for (const Row& row : rows) EXPECT_EQ(text(base64Decode(row.in)), row.out) << row.name;
}

// Each of the six lower-case kinds, followed by ";base64,", is accepted.
TEST(DecodeImageDataUri, SixPictureKindsOnlyAndTheTextAfterTheLastComma) {
    for (const char* kind : {"jpg", "jpeg", "gif", "bmp", "png", "ico"})
        EXPECT_EQ(text(decodeImageDataUri(std::string("data:image/") + kind + ";base64,TWFu")), "Man") << kind;
    struct Row {
        const char* name;
        std::string in;
        std::string out;
    };
    // The prefix must start the text exactly and in lower case. Decoding uses only what follows
    // the last comma, with escaped "\n" pairs removed first. A lone backslash is left in and stops
    // decoding after the bytes before it.
    const Row rows[] = {
        {"kind in another case", "data:image/PNG;base64,TWFu", ""},
        {"another kind", "data:image/webp;base64,TWFu", ""},
        {"not base64", "data:image/png,TWFu", ""},
        {"text before the prefix", " data:image/png;base64,TWFu", ""},
        {"plain base64", "TWFu", ""},
        {"after the last comma", "data:image/png;base64,QUJD,TWFu", "Man"},
        {"escaped line breaks removed", "data:image/png;base64,TW\\nFu\\nTWE=", "ManMa"},
        {"a backslash alone stays", "data:image/png;base64,TW\\Fu", "M"},
        {"nothing after the comma", "data:image/png;base64,", ""},
    };
    for (const Row& row : rows) EXPECT_EQ(text(decodeImageDataUri(row.in)), row.out) << row.name;
}

// Round-trips a real PNG: the bytes must come back equal, and Qt must load them at the original 21
// by 21 size.
TEST(DecodeImageDataUri, GivesAPictureBackAsTheServerWrapsIt) {
    QImage image(21, 21, QImage::Format_RGB32);
    image.fill(Qt::black);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(image.save(&buffer, "PNG"));
    // Wrapped at 40 characters with escaped line breaks, as some servers send it.
    std::string b64 = png.toBase64().toStdString();
    std::string wrapped;
    // Every chunk, the last one included, is followed by the two characters backslash and n, not
    // by a real line break.
    for (std::size_t i = 0; i < b64.size(); i += 40) wrapped += b64.substr(i, 40) + "\\n";
    Bytes bytes = decodeImageDataUri("data:image/png;base64," + wrapped);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())), png);
    QImage back;
    EXPECT_TRUE(back.loadFromData(bytes.data(), static_cast<int>(bytes.size())));
    EXPECT_EQ(back.size(), image.size());
}

TEST(LoginTexts, LabelQuestionWelcomeAndQrStates) {
    LoginStatus none;
    EXPECT_EQ(none.labelText(), "立即登录");
    // Fields are given in declaration order. The nobody case shows that the third field alone
    // decides loggedIn: with it empty, a name is not enough and the default label is shown.
    LoginStatus named{true, "9", "1_139", "晴川"};
    EXPECT_EQ(named.labelText(), "晴川");
    LoginStatus unnamed{true, "9", "1_139", ""};
    EXPECT_EQ(unnamed.labelText(), "已登录");
    LoginStatus nobody{true, "9", "", "晴川"};
    EXPECT_FALSE(nobody.loggedIn()) << "only a userName makes a login";
    EXPECT_EQ(nobody.labelText(), "立即登录");

    EXPECT_EQ(loginWelcomeText("[VIP用户]晴川"), "登录成功，欢迎您:[VIP用户]晴川");
    EXPECT_EQ(logoutQuestion("晴川"), "当前已经登录账户:晴川，确定退出登录吗？");
    EXPECT_EQ(qrStatusText(QrState::Waiting), "使用手机扫描二维码登录");
    EXPECT_EQ(qrStatusText(QrState::Scanned), "扫描成功，等待确认");
    EXPECT_EQ(qrStatusText(QrState::Confirmed), "扫码登录成功");
    // Expired and None have no status text.
    EXPECT_EQ(qrStatusText(QrState::Expired), "");
    EXPECT_EQ(qrStatusText(QrState::None), "");
}

TEST(LoginIni, ApiAddressFromTheIniElseTheBuiltInServer) {
    testenv::TempDir music;
    // The ini is looked up at Kel_Music/MusicPlayer.ini under the music folder that is passed in.
    const auto ini = music / "Kel_Music" / "MusicPlayer.ini";
    const std::string builtIn = apiServerBaseAddress();
    // A folder without the ini and an empty folder path both fall back to apiServerBaseAddress().
    EXPECT_EQ(loginIniApiAddress(music.path().string()), builtIn) << "no ini file";
    EXPECT_EQ(loginIniApiAddress(""), builtIn) << "no music folder";

    struct Row {
        const char* name;
        std::string content;
        std::string expected;
    };
    // Section and key names match in any case with blanks trimmed, and quotes around the value are
    // removed. Lines starting with ";" are skipped. A Login key outside [API], or an empty value,
    // leaves the built-in address.
    const Row rows[] = {
        {"the key", "[API]\r\nLogin=http://api.example:3000\r\n", "http://api.example:3000"},
        {"names in any case, blanks around", "[ api ]\nlogin = http://a:1/x \n", "http://a:1/x"},
        {"quoted value", "[API]\nLogin=\"http://q\"\n", "http://q"},
        {"the key of another section", "[Other]\nLogin=http://no\n[API]\nUser=x\n", builtIn},
        {"an empty value", "[API]\nLogin=\n", builtIn},
        {"comment lines", "; Login=http://no\n[API]\n;Login=http://no\nLogin=http://yes\n", "http://yes"},
    };
    for (const Row& row : rows) {
        // Each row overwrites the same file, so the rows do not depend on one another.
        testenv::writeFile(ini, row.content);
        EXPECT_EQ(loginIniApiAddress(music.path().string()), row.expected) << row.name;
    }
}

}  // namespace
