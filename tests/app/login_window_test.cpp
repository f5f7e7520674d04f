// The login label and the login window offscreen: against kelvo-api-server
// with the demo catalogue (its QR code confirms on every poll step here, so
// the flow takes seconds), and against raw peers for replies the server
// never gives and for a server that answers late.

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDesktopServices>
#include <QLineEdit>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/common/globals.h"
#include "app/common/icons.h"
#include "app/main_window/main_window.h"
#include "app/main_window/main_window_controls.h"
#include "app/online_pages/login_window.h"
#include "app/online_pages/login_window_controls.h"
#include "app/program/window_assembly.h"
#include "foundation/settings.h"
#include "foundation/workers.h"
#include "kit/button.h"
#include "kit/edit_box.h"
#include "kit/label.h"
#include "kit/picture_box.h"
#include "kit/spinner.h"
#include "kit/tab.h"
#include "online/cookie_store.h"
#include "online/login.h"
#include "server/api_server.h"
#include "tests/kit/kit_test_app.h"
#include "tests/online/heartbeat.h"
#include "tests/online/raw_peer.h"
#include "tests/support/test_env.h"
#include "tests/support/time_limit.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool waitFor(const std::function<bool()>& done, int limitMs = testenv::kHangLimitMs) {
    return kittest::pumpUntil(done, limitMs);
}

// The condition never holds, so events are pumped for the full `ms` and the false result is
// dropped.
void idle(int ms) { waitFor([] { return false; }, ms); }

// Every message dialog that opens is read and answered: confirmed, or
// closed with its second button while `confirm` is false.
class DialogAnswerer : public QObject {
public:
    // What a dialog showed: the text of 标签EX2 and the image of 图片框EX1, read before the dialog is
    // answered.
    struct Seen {
        std::string text;
        QImage icon;
    };
    // Polls every 15 ms, so a dialog opened inside any nested event loop is answered as soon as
    // that loop runs timers.
    DialogAnswerer() {
        timer_.setInterval(15);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { answer(); });
        timer_.start();
    }
    std::vector<Seen> seen;
    bool confirm = true;
    // Runs at the moment a dialog is seen, before it is answered.
    std::function<void()> onSeen;

private:
    // Answers at most one dialog per tick; hidden forms and forms marked destroyed are skipped, so
    // a dialog on its way out is not recorded twice.
    void answer() {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* form = qobject_cast<kit::Form*>(w);
            if (!form || form->objectName() != "MessageDialog" || !form->isVisible() || form->destroyedForm()) continue;
            seen.push_back({form->control<kit::Label>("标签EX2")->text(),
                            form->control<kit::PictureBox>("图片框EX1")->image()});
            if (onSeen) onSeen();
            QTest::mouseClick(form->control<kit::Button>(confirm ? "按钮EX1" : "按钮EX2"), Qt::LeftButton);
            return;
        }
    }
    QTimer timer_;
};

// The widget is cast without a check, so `form` must be a kit::Form.
void click(QWidget* form, const char* name) {
    QTest::mouseClick(static_cast<kit::Form*>(form)->control<kit::Button>(name), Qt::LeftButton);
}

// Types into a box as a user does: focus (the placeholder goes), keys, then
// the focus moves on (an empty box gets its placeholder back).
void typeInto(kit::Form* form, const char* name, const std::string& text) {
    auto* box = form->control<kit::EditBox>(name);
    form->activateWindow();
    box->editor()->setFocus(Qt::MouseFocusReason);
    // Lets the focus change be handled before any key arrives; with an empty `text` the call only
    // moves the focus, which is how the tests empty a box or take focus from another.
    QApplication::processEvents();
    QTest::keyClicks(box->editor(), QString::fromStdString(text));
}

std::string labelText() { return mainWindow->control<kit::Label>(mw::标签_登录状态)->text(); }

// Collects the addresses opened in the browser.
class UrlSink : public QObject {
    Q_OBJECT
public:
    std::vector<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.push_back(url); }
};

// One server serves the whole suite; each test gets a fresh main window, its own music folder and
// its own dialog answerer, so dialogs_.seen starts empty.
class LoginWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        kittest::app();
        std::string error;
        std::optional<Catalogue> catalogue = Catalogue::load(KELVO_DEMO_CATALOGUE_DIR, &error);
        ASSERT_TRUE(catalogue) << error;
        catalogue->qrPollsPerStep = 1;
        // Released into a raw pointer that lives across tests and is deleted in TearDownTestSuite.
        server_ = ApiServer::create(std::move(*catalogue), {.listenAddress = "127.0.0.1", .port = 0}, &error).release();
        ASSERT_TRUE(server_) << error;
        server_->start();
        setenv("KELVO_SERVICE_BASE", server_->baseAddress().c_str(), 1);
    }
    static void TearDownTestSuite() {
        // Workers are joined first, so no worker started by a test still runs when the server is
        // deleted.
        stopAndJoinAllWorkers();
        delete server_;
        server_ = nullptr;
    }

    // Every test starts logged out with cleared login globals and no saved API address; the music
    // folder is this test's temp folder, where writeIni puts the login window's ini.
    void SetUp() override {
        logout();
        loggedIn = false;
        userId.clear();
        writeSetting("NeteaseAPI", "");
        firstMusicDirectory = music_.path().string();
        apiBaseUrl = server_->baseAddress();
        openMainWindow();
    }
    void TearDown() override {
        // Workers are joined before the main window is deleted, then logout clears any login a
        // test left.
        stopAndJoinAllWorkers();
        closeMainWindow();
        logout();
    }

    void openMainWindow() {
        mainWindow = createMainWindow();
        mainWindow->show();
        QApplication::processEvents();
    }
    void closeMainWindow() {
        if (!mainWindow) return;
        // Clearing onDestroyed first leaves no handler for this deletion to call.
        mainWindow->onDestroyed = nullptr;
        delete mainWindow;
        mainWindow = nullptr;
    }

    // A start-up's status check, waited for.
    void checkStatusAsAtStartUp() {
        // The spinner shows until a check ends, as on a new window.
        mainWindow->control<kit::Spinner>(mw::加载圈_初始化)->show();
        // An ASSERT here only ends this helper; the calling test goes on, with the failure
        // recorded.
        refreshLoginStatus();
        ASSERT_TRUE(waitFor([] { return !mainWindow->control<kit::Spinner>(mw::加载圈_初始化)->isVisible(); }));
        ASSERT_TRUE(waitFor([] { return labelText() != std::string(kLoginCheckingText); }));
    }

    // Clicks the login label and runs the script inside the login window's
    // modal loop; returns once the window is gone (closing it if the script
    // left it open).
    void withLoginWindow(const std::function<void(LoginWindow*)>& script) {
        // The timer is queued before the click; the click opens the window and does not return
        // until it is gone, so the timer fires inside the window's loop, and `ran` shows it did.
        bool ran = false;
        QTimer::singleShot(0, [&] {
            ran = true;
            LoginWindow* w = currentLoginWindow();
            if (!w) return ADD_FAILURE() << "the label opened no login window";
            script(w);
            if (LoginWindow* still = currentLoginWindow()) still->close();
        });
        click(mainWindow, mw::按钮_登录状态);
        EXPECT_TRUE(ran);
        EXPECT_EQ(currentLoginWindow(), nullptr);
    }

    void writeIni(const std::string& address) {
        // CRLF lines with an [API] section and a Login key; an empty address writes an empty
        // value, which the API page treats as no value.
        testenv::writeFile(music_ / "Kel_Music/MusicPlayer.ini", "[API]\r\nLogin=" + address + "\r\n");
    }

    static ApiServer* server_;
    testenv::TempDir music_;
    DialogAnswerer dialogs_;
};

ApiServer* LoginWindowTest::server_ = nullptr;

TEST_F(LoginWindowTest, QrCodeLoginShowsThePictureReachesSuccessAndTheLabelShowsTheNickname) {
    checkStatusAsAtStartUp();
    EXPECT_EQ(labelText(), "立即登录");
    // Distinct texts of the QR status label in order, plus the text at the moment the welcome
    // dialog is seen, so the last entry is the status behind the welcome.
    std::vector<std::string> statuses;
    withLoginWindow([&](LoginWindow* w) {
        EXPECT_EQ(w->windowTitle(), QStringLiteral("登录[网易云音乐]"));
        EXPECT_EQ(w->pages()->page(), LoginWindow::PhonePage);
        click(w, lw::扫码登录);
        ASSERT_EQ(w->pages()->page(), LoginWindow::QrPage);
        EXPECT_TRUE(w->control<kit::PictureBox>(lw::图片框EX3)->hasPicture()) << "the QR picture shows";
        EXPECT_FALSE(qrLoginKey.empty());
        auto* status = w->control<kit::Label>(lw::标签_应用名称1);
        EXPECT_EQ(status->text(), "使用手机扫描二维码登录");
        // onSeen reads `status`, a control of this window, so it is cleared before the script
        // returns.
        dialogs_.onSeen = [&] { statuses.push_back(status->text()); };
        QTimer watch;
        // Every 10 ms, while the window exists, a text differing from the last entry is added.
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (currentLoginWindow() && (statuses.empty() || statuses.back() != status->text()))
                statuses.push_back(status->text());
        });
        watch.start(10);
        EXPECT_TRUE(waitFor([] { return currentLoginWindow() == nullptr; }, 30000)) << "the window closes after the login";
        dialogs_.onSeen = nullptr;
    });
    // The welcome is the only dialog of the whole flow.
    ASSERT_EQ(dialogs_.seen.size(), 1u);
    EXPECT_EQ(dialogs_.seen[0].text, "登录成功，欢迎您:扫码用户");
    // QImage equality compares pixels, so the icon must be exactly messageIcon(1).
    EXPECT_EQ(dialogs_.seen[0].icon, icons::messageIcon(1));
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "扫描成功，等待确认"), statuses.end());
    EXPECT_EQ(statuses.back(), "扫码登录成功") << "the status at the welcome";
    EXPECT_TRUE(waitFor([] { return labelText() == "扫码用户"; }));
    EXPECT_TRUE(loggedIn);
    EXPECT_EQ(userId, "9003");
    const std::string cookie = loadLoginCookie();
    EXPECT_NE(cookie.find("MUSIC_U="), std::string::npos);
    // The cookie read back holds MUSIC_U= while the stored setting does not contain the name at
    // all.
    EXPECT_EQ(readSetting("NeteaseCookie", "").find("MUSIC_U"), std::string::npos) << "stored sealed";
}

// One password login: the page to reach, the boxes and button on it, the credentials, and the
// welcome and label text expected.
struct PasswordCase {
    const char* name;
    const char* pageButton;  // null: the phone page
    const char* userBox;
    const char* passwordBox;
    const char* loginButton;
    const char* user;
    const char* password;
    const char* welcome;  // null: refused
    const char* label;
};

// The wrong passwords hold '&', '#' and spaces; the refusal text is checked not to contain the
// password.
const PasswordCase kPasswordCases[] = {
    {"phone", nullptr, lw::编辑框_手机号, lw::编辑框_手机号1, lw::按钮_云搜索1, "13800000001", "kelvo-demo-1",
     "登录成功，欢迎您:[VIP用户]晴川", "晴川"},
    {"e-mail", lw::邮箱登录, lw::编辑框_邮箱, lw::编辑框_邮箱密码, lw::按钮_云搜索6, "demo@163.com", "kelvo-demo-2",
     "登录成功，欢迎您:0_demo@163.com", "书页"},
    {"phone, wrong password", nullptr, lw::编辑框_手机号, lw::编辑框_手机号1, lw::按钮_云搜索1, "13800000001",
     "wrong&pass#1", nullptr, "立即登录"},
    {"e-mail, wrong password", lw::邮箱登录, lw::编辑框_邮箱, lw::编辑框_邮箱密码, lw::按钮_云搜索6, "demo@163.com",
     "wrong pass 2", nullptr, "立即登录"},
};

TEST_F(LoginWindowTest, PhoneAndEmailLoginsWithTheDemoAccountsAndWithAWrongPassword) {
    for (const PasswordCase& c : kPasswordCases) {
        SCOPED_TRACE(c.name);
        // Each case logs out and reruns the start-up check, so a login from the previous case does
        // not carry over.
        logout();
        checkStatusAsAtStartUp();
        dialogs_.seen.clear();
        bool stayedOpen = false;
        withLoginWindow([&](LoginWindow* w) {
            if (c.pageButton) click(w, c.pageButton);
            typeInto(w, c.userBox, c.user);
            typeInto(w, c.passwordBox, c.password);
            auto* secret = qobject_cast<QLineEdit*>(w->control<kit::EditBox>(c.passwordBox)->editor());
            EXPECT_EQ(secret->echoMode(), QLineEdit::Password) << "a typed password is not shown";
            click(w, c.loginButton);
            // For a refusal the script returns with the window still open and withLoginWindow
            // closes it; `stayedOpen` is read right after the click.
            if (!c.welcome) {
                stayedOpen = currentLoginWindow() == w;
                return;
            }
            // Even after the e-mail login the window is expected back on the phone page before it
            // closes.
            EXPECT_EQ(w->pages()->page(), LoginWindow::PhonePage);
            EXPECT_TRUE(waitFor([] { return currentLoginWindow() == nullptr; }));
        });
        ASSERT_EQ(dialogs_.seen.size(), 1u);
        const std::string& message = dialogs_.seen[0].text;
        if (c.welcome) {
            EXPECT_EQ(message, c.welcome);
            EXPECT_TRUE(waitFor([&] { return labelText() == c.label; }));
            EXPECT_TRUE(loggedIn);
        } else {
            // The server's reply itself is the message; the password is not in it.
            EXPECT_EQ(message.rfind("{", 0), 0u) << message;
            EXPECT_NE(message.find("502"), std::string::npos) << message;
            EXPECT_NE(message.find("账号或密码错误"), std::string::npos) << message;
            EXPECT_EQ(message.find(c.password), std::string::npos);
            EXPECT_EQ(dialogs_.seen[0].icon, icons::messageIcon(4));
            EXPECT_TRUE(stayedOpen) << "the window stays open";
            EXPECT_EQ(labelText(), c.label);
            EXPECT_EQ(loadLoginCookie(), "");
        }
    }
}

TEST_F(LoginWindowTest, LogoutAsksFirstAndCancellingKeepsTheLogin) {
    // Logged in by library call, so only the label's logout path goes through the window.
    ASSERT_TRUE(loginWithPhone(server_->baseAddress(), "13800000001", "kelvo-demo-1").ok);
    checkStatusAsAtStartUp();
    ASSERT_EQ(labelText(), "晴川");

    // The answerer cancels the logout question with its second button.
    dialogs_.confirm = false;
    click(mainWindow, mw::按钮_登录状态);
    ASSERT_EQ(dialogs_.seen.size(), 1u);
    EXPECT_EQ(dialogs_.seen[0].text, "当前已经登录账户:晴川，确定退出登录吗？");
    EXPECT_EQ(labelText(), "晴川");
    EXPECT_TRUE(loggedIn);
    EXPECT_NE(loadLoginCookie(), "");

    // Confirming clears the login state and the cookie but not userId.
    dialogs_.confirm = true;
    click(mainWindow, mw::按钮_登录状态);
    ASSERT_EQ(dialogs_.seen.size(), 2u);
    EXPECT_EQ(labelText(), "立即登录");
    EXPECT_FALSE(loggedIn);
    EXPECT_EQ(loadLoginCookie(), "");
    EXPECT_EQ(userId, "9001") << "the account id stays";
    EXPECT_EQ(currentLoginWindow(), nullptr) << "logging out opens no login window";
}

TEST_F(LoginWindowTest, ALabelStillCheckingIgnoresClicks) {
    ASSERT_TRUE(loginWithPhone(server_->baseAddress(), "13800000001", "kelvo-demo-1").ok);
    // The label shows the checking text while a login exists; the timer at 200 ms closes any login
    // window that opened, and the 300 ms idle covers that moment.
    mainWindow->control<kit::Label>(mw::标签_登录状态)->setText(kLoginCheckingText);
    bool opened = false;
    QTimer::singleShot(200, [&] {
        if (LoginWindow* w = currentLoginWindow()) {
            opened = true;
            w->close();
        }
    });
    click(mainWindow, mw::按钮_登录状态);
    idle(300);
    EXPECT_FALSE(opened);
    EXPECT_TRUE(dialogs_.seen.empty());
    EXPECT_EQ(currentLoginWindow(), nullptr);
}

TEST_F(LoginWindowTest, ASecondStartUpIsLoggedInFromTheStoredCookieAndAnOldClearCookieIsSealedAtTheNextLogin) {
    ASSERT_TRUE(loginWithPhone(server_->baseAddress(), "13800000001", "kelvo-demo-1").ok);
    const std::string cookie = loadLoginCookie();
    const std::string stored = readSetting("NeteaseCookie", "");
    EXPECT_EQ(stored.find(cookie), std::string::npos);
    EXPECT_EQ(stored.find("MUSIC_U"), std::string::npos);

    closeMainWindow();
    openMainWindow();
    EXPECT_TRUE(mainWindow->control<kit::Spinner>(mw::加载圈_初始化)->isVisible()) << "the start-up spinner";
    checkStatusAsAtStartUp();
    EXPECT_EQ(labelText(), "晴川");
    EXPECT_TRUE(loggedIn);

    // A cookie an older version stored in the clear still logs in...
    writeSetting("NeteaseCookie", cookie);
    closeMainWindow();
    openMainWindow();
    checkStatusAsAtStartUp();
    EXPECT_EQ(labelText(), "晴川");
    // ...and the next login stores its cookie sealed.
    click(mainWindow, mw::按钮_登录状态);
    ASSERT_EQ(labelText(), "立即登录") << "logged out";
    withLoginWindow([&](LoginWindow* w) {
        typeInto(w, lw::编辑框_手机号, "13800000001");
        typeInto(w, lw::编辑框_手机号1, "kelvo-demo-1");
        click(w, lw::按钮_云搜索1);
    });
    // After this login the setting no longer holds the clear cookie.
    EXPECT_EQ(readSetting("NeteaseCookie", "").find("MUSIC_U"), std::string::npos);
    EXPECT_NE(loadLoginCookie().find("MUSIC_U="), std::string::npos);
}

TEST_F(LoginWindowTest, PlaceholdersApiPageIniAndWebLogin) {
    UrlSink sink;
    // QDesktopServices sends "http" addresses to sink's `open` slot instead of a browser until the
    // handler is unset at the end.
    QDesktopServices::setUrlHandler("http", &sink, "open");
    // An empty Login value leaves the API page showing apiBaseUrl, set in SetUp to the server's
    // address.
    writeIni("");
    withLoginWindow([&](LoginWindow* w) {
        auto* phone = w->control<kit::EditBox>(lw::编辑框_手机号);
        EXPECT_EQ(phone->text(), "请输入手机号");
        typeInto(w, lw::编辑框_手机号, "");
        EXPECT_EQ(phone->text(), "") << "focus empties a box showing its placeholder";
        typeInto(w, lw::编辑框_手机号1, "");
        EXPECT_EQ(phone->text(), "请输入手机号") << "an empty box gets its placeholder back";

        click(w, lw::按钮_云搜索2);
        ASSERT_EQ(sink.urls.size(), 1u);
        EXPECT_EQ(sink.urls[0].toString().toStdString(), server_->baseAddress() + "/#/login");

        click(w, lw::按钮_云搜索5);
        ASSERT_EQ(w->pages()->page(), LoginWindow::ApiPage);
        auto* api = w->control<kit::EditBox>(lw::编辑框_手机号2);
        EXPECT_EQ(api->text(), server_->baseAddress()) << "no ini value: the built-in address";
        // The box holds the built-in address, not a placeholder, so it is emptied first; typed
        // keys would otherwise be added to it.
        api->setText("");
        typeInto(w, lw::编辑框_手机号2, "http://127.0.0.1:9/api/");
        // After 按钮_云搜索4 the window is back on the phone page and the typed address, trailing slash
        // included, is both the global and the saved setting.
        click(w, lw::按钮_云搜索4);
        EXPECT_EQ(w->pages()->page(), LoginWindow::PhonePage);
    });
    EXPECT_EQ(apiBaseUrl, "http://127.0.0.1:9/api/") << "kept exactly as typed";
    EXPECT_EQ(readSetting("NeteaseAPI", ""), "http://127.0.0.1:9/api/");

    writeIni("http://127.0.0.1:8/from-ini");
    withLoginWindow([&](LoginWindow* w) {
        EXPECT_EQ(w->control<kit::EditBox>(lw::编辑框_手机号2)->text(), "http://127.0.0.1:8/from-ini");
    });
    EXPECT_EQ(apiBaseUrl, "http://127.0.0.1:8/from-ini") << "the ini replaces the saved address";
    QDesktopServices::unsetUrlHandler("http");
}

// ---- raw peers ----------------------------------------------------------

std::string json200(const std::string& body) {
    return testpeer::reply("200 OK", body, "Content-Type: application/json\r\n");
}

// Takes the request line's text after the first space up to the next '?' or space: "GET
// /login/qr/check?key=k1 HTTP/1.1" gives "/login/qr/check".
std::string pathOf(const testpeer::Exchange& e) {
    const std::string line = testpeer::requestLineOf(e.head);
    const std::size_t start = line.find(' ') + 1;
    return line.substr(start, line.find_first_of("? ", start) - start);
}

// Counts the exchanges the peer has had so far; each match adds the bool, 0 or 1.
int countPath(testpeer::RawPeer& peer, const std::string& path) {
    int n = 0;
    for (const auto& e : peer.exchanges()) n += pathOf(e) == path;
    return n;
}

// A one-pixel PNG as the server's data address.
const char* kPixelUri =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

TEST_F(LoginWindowTest, AConfirmationWithoutACookieIsNoLoginAndPagesOtherThanTheQrPageSendNoPoll) {
    // Every poll gets code 803 with an empty cookie; any path not listed gets 404.
    testpeer::RawPeer peer([](const testpeer::Exchange& e) {
        const std::string path = pathOf(e);
        if (path == "/login/qr/key") return (void)e.send(json200(R"({"code":200,"data":{"unikey":"k1"}})"));
        if (path == "/login/qr/create")
            return (void)e.send(json200(std::string(R"({"code":200,"data":{"qrimg":")") + kPixelUri + "\"}}"));
        if (path == "/login/qr/check") return (void)e.send(json200(R"({"code":803,"message":"ok","cookie":""})"));
        e.send(testpeer::reply("404 Not Found", "{}"));
    });
    writeIni(peer.url(""));
    withLoginWindow([&](LoginWindow* w) {
        click(w, lw::扫码登录);
        ASSERT_EQ(w->pages()->page(), LoginWindow::QrPage);
        EXPECT_TRUE(w->control<kit::PictureBox>(lw::图片框EX3)->hasPicture());
        // Three polls with the status text unchanged and no status request show the empty cookie
        // is not taken as a login.
        ASSERT_TRUE(waitFor([&] { return countPath(peer, "/login/qr/check") >= 3; }));
        EXPECT_EQ(w->control<kit::Label>(lw::标签_应用名称1)->text(), "使用手机扫描二维码登录");
        EXPECT_EQ(currentLoginWindow(), w) << "the window stays open";
        EXPECT_EQ(countPath(peer, "/login/status"), 0);

        click(w, lw::按钮_云搜索3);
        // Waits until no login request is running before counting, so a poll already under way is
        // not counted as a new one.
        ASSERT_TRUE(waitFor([] { return !loginRequestRunning(); }));
        const int polls = countPath(peer, "/login/qr/check");
        // 2.5 s with no new poll on the page reached by 按钮_云搜索3.
        idle(2500);
        EXPECT_EQ(countPath(peer, "/login/qr/check"), polls) << "no poll on the phone page";
    });
    EXPECT_TRUE(dialogs_.seen.empty());
    EXPECT_EQ(loadLoginCookie(), "");
    EXPECT_EQ(readSetting("NeteaseCookie", "unset"), "");
    EXPECT_EQ(labelText(), "立即登录");
}

// A QR picture of millions of pixels (a few kilobytes of PNG) is decoded
// beside the window, at the size the box draws it.
TEST_F(LoginWindowTest, AHugeQrPictureIsDecodedOffTheWindowThread) {
    // 24 million pixels of one colour compress to a small PNG, so only decoding is costly.
    QImage huge(6000, 4000, QImage::Format_RGB32);
    huge.fill(Qt::white);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    ASSERT_TRUE(huge.save(&buffer, "PNG"));
    // Held by a shared pointer captured by value, so the peer's handler keeps the string alive.
    const auto uri = std::make_shared<const std::string>("data:image/png;base64," + png.toBase64().toStdString());
    testpeer::RawPeer peer([uri](const testpeer::Exchange& e) {
        const std::string path = pathOf(e);
        if (path == "/login/qr/key") return (void)e.send(json200(R"({"code":200,"data":{"unikey":"k1"}})"));
        if (path == "/login/qr/create")
            return (void)e.send(json200(R"({"code":200,"data":{"qrimg":")" + *uri + "\"}}"));
        e.send(json200(R"({"code":801})"));
    });
    writeIni(peer.url(""));
    withLoginWindow([&](LoginWindow* w) {
        // Made just before the click, so its longest busy stretch covers opening the QR page and
        // decoding its picture.
        testpeer::Heartbeat heartbeat;
        click(w, lw::扫码登录);
        ASSERT_EQ(w->pages()->page(), LoginWindow::QrPage);
        const qint64 busy = heartbeat.longestBusyMs();
        auto* box = w->control<kit::PictureBox>(lw::图片框EX3);
        ASSERT_TRUE(box->hasPicture());
        // A picture decoded at full size would be 4000 pixels high; the limit is twice the box's
        // height.
        EXPECT_LE(box->image().height(), 2 * box->height()) << "decoded near the size it is drawn";
        EXPECT_LT(busy, 100) << "the window thread worked " << busy << " ms at a stretch";
    });
}

TEST_F(LoginWindowTest, AnExpiredCodeIsReplacedAndTheNextTickPollsTheNewKey) {
    // Every byte of a query value is sent percent-encoded: "k1".
    static constexpr const char* kFirstKeyQuery = "key=%6B%31&";
    // Counts key requests across handler calls: the first gets k1, every later one k2.
    auto keysGiven = std::make_shared<std::atomic<int>>(0);
    testpeer::RawPeer peer([keysGiven](const testpeer::Exchange& e) {
        const std::string path = pathOf(e);
        if (path == "/login/qr/key") {
            const std::string key = ++*keysGiven == 1 ? "k1" : "k2";
            return (void)e.send(json200(R"({"code":200,"data":{"unikey":")" + key + "\"}}"));
        }
        if (path == "/login/qr/create")
            return (void)e.send(json200(std::string(R"({"code":200,"data":{"qrimg":")") + kPixelUri + "\"}}"));
        // Polls for k1 get 800 and polls for any other key 802; the test expects the 800 to bring
        // a new key and picture.
        const bool first = testpeer::requestLineOf(e.head).find(kFirstKeyQuery) != std::string::npos;
        e.send(json200(first ? R"({"code":800})" : R"({"code":802})"));
    });
    writeIni(peer.url(""));
    withLoginWindow([&](LoginWindow* w) {
        click(w, lw::扫码登录);
        EXPECT_EQ(qrLoginKey, "k1");
        // The status change shows a poll for k2 has been answered.
        ASSERT_TRUE(waitFor([&] { return w->control<kit::Label>(lw::标签_应用名称1)->text() == "扫描成功，等待确认"; }));
        EXPECT_EQ(qrLoginKey, "k2");
        EXPECT_TRUE(w->control<kit::PictureBox>(lw::图片框EX3)->hasPicture());
    });
    // Exactly two key and two picture requests, so the code was replaced once.
    EXPECT_EQ(countPath(peer, "/login/qr/key"), 2);
    EXPECT_EQ(countPath(peer, "/login/qr/create"), 2) << "a new picture for the new key";
    std::vector<std::string> polled;
    for (const auto& e : peer.exchanges())
        if (pathOf(e) == "/login/qr/check") polled.push_back(testpeer::requestLineOf(e.head));
    ASSERT_GE(polled.size(), 2u);
    EXPECT_NE(polled[0].find(kFirstKeyQuery), std::string::npos);
    EXPECT_NE(polled[1].find("key=%6B%32&"), std::string::npos) << "the next tick polls the new key";
}

// Answers every request after 10 s, on a thread per connection, and counts
// the requests as they arrive.
class SlowPeer {
public:
    // The handler sleeps up to 1000 times 10 ms, 10 s, checking stopping_ between naps, so the
    // destructor ends a pending request within about 10 ms.
    SlowPeer() {
        server_.Get(".*", [this](const httplib::Request&, httplib::Response& res) {
            ++requests;
            for (int i = 0; i < 1000 && !stopping_; ++i) std::this_thread::sleep_for(10ms);
            // What would be a success: a window touched after it would show
            // a welcome and store the cookie.
            res.set_content(R"({"code":200,"cookie":"MUSIC_U=late","profile":{"nickname":"late"},)"
                            R"("account":{"userName":"late"},"data":{"unikey":"late"}})",
                            "application/json");
        });
        // Binds a free loopback port, listens on its own thread, and waits until the server runs
        // so base() can be used right away.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
    ~SlowPeer() {
        // Set before stop so sleeping handlers leave their loop; join then waits for the listening
        // thread.
        stopping_ = true;
        server_.stop();
        thread_.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // Atomic because handlers increment it on the server's threads while the test reads it.
    std::atomic<int> requests{0};

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
};

struct SlowCase {
    const char* name;
    const char* pageButton;  // null: stays on the phone page
    const char* requestButton;
};

// In the QR case the request under test is the one the 扫码登录 click starts.
const SlowCase kSlowCases[] = {
    {"phone login", nullptr, lw::按钮_云搜索1},
    {"e-mail login", lw::邮箱登录, lw::按钮_云搜索6},
    {"QR code", nullptr, lw::扫码登录},
};

TEST_F(LoginWindowTest, AWindowClosedDuringASlowRequestIsNotTouchedAndClicksDoNotReEnter) {
    for (const SlowCase& c : kSlowCases) {
        SCOPED_TRACE(c.name);
        // A fresh peer per case; its destructor at the end of the iteration cuts the 10 s reply
        // short.
        SlowPeer peer;
        writeIni(peer.base());
        dialogs_.seen.clear();
        // QPointer turns null when the window object is deleted, which the later wait checks.
        QPointer<LoginWindow> window;
        // -1 fails the check if the inner timer never runs.
        int requestsDuring = -1;
        withLoginWindow([&](LoginWindow* w) {
            window = w;
            if (c.pageButton) click(w, c.pageButton);
            // During the request (once it has reached the peer): a second
            // click starts nothing, then the window is closed by its close
            // button.
            QTimer::singleShot(0, [&] {
                // Waits until the first request has reached the peer, so the second click lands
                // while it is pending.
                if (!waitFor([&] { return peer.requests >= 1; })) ADD_FAILURE() << "the first click sent nothing";
                click(w, c.requestButton);
                idle(200);
                requestsDuring = peer.requests;
                QTimer::singleShot(0, [&] { w->close(); });
            });
            click(w, c.requestButton);
        });
        EXPECT_EQ(requestsDuring, 1) << "the second click sent nothing";
        EXPECT_TRUE(waitFor([&] { return window.isNull(); })) << "the closed window goes away";
        // With the window gone no login request counts as running, though the peer has not
        // answered.
        EXPECT_FALSE(loginRequestRunning());
        idle(200);
        // 200 ms more shows no late welcome, cookie or label change.
        EXPECT_TRUE(dialogs_.seen.empty());
        EXPECT_EQ(loadLoginCookie(), "");
        EXPECT_EQ(labelText(), "立即登录");
    }
}

}  // namespace

#include "login_window_test.moc"
