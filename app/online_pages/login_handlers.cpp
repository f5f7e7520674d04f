// The handlers of the login label and the login window: the status check,
// logout, the phone, e-mail and QR logins, and the API page.

#include <QDesktopServices>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLineEdit>
#include <QScreen>
#include <QUrl>

#include <optional>
#include <thread>

#include "app/common/globals.h"
#include "app/common/message_dialog.h"
#include "app/main_window/main_window.h"
#include "app/main_window/main_window_controls.h"
#include "app/online_pages/login_window.h"
#include "app/online_pages/login_window_controls.h"
#include "foundation/settings.h"
#include "kit/edit_box.h"
#include "kit/label.h"
#include "kit/picture_box.h"
#include "kit/spinner.h"
#include "kit/tab.h"
#include "kit/timer.h"
#include "online/cookie_store.h"
#include "online/login.h"
#include "online/picture_decode.h"
#include "online/service_addresses.h"

std::string qrLoginKey;

namespace {

constexpr const char* kTitle = "Kelvo音乐";

QPointer<LoginWindow> openWindow;
bool requestRunning = false;

// One request handler of the login window. It starts only while the window
// is open and no other of its requests runs; it keeps the window's stop
// flag, so the flag outlives a window closed during the request.
class LoginRequest {
public:
    LoginRequest() : window_(currentLoginWindow()) {
        if (!window_ || requestRunning) return;
        started_ = true;
        requestRunning = true;
        closing_ = window_->closing();
    }
    ~LoginRequest() {
        if (started_) requestRunning = false;
    }
    LoginRequest(const LoginRequest&) = delete;
    LoginRequest& operator=(const LoginRequest&) = delete;

    bool started() const { return started_; }
    // The window, or null once it was closed.
    LoginWindow* window() const { return window_ && !window_->destroyedForm() ? window_.data() : nullptr; }
    const std::atomic<bool>* stop() const { return closing_.get(); }

private:
    QPointer<LoginWindow> window_;
    std::shared_ptr<const std::atomic<bool>> closing_;
    bool started_ = false;
};

// Runs a login call on a helper thread while the window thread goes on with
// its events in a nested loop, as a request on the window thread does; the
// loading of libcurl, the key file and the settings write of a login then stay
// off the window thread as well.
template <class Call>
auto besideWindow(Call call) -> decltype(call()) {
    std::optional<decltype(call())> result;
    QEventLoop loop;
    std::thread helper([&] {
        result.emplace(call());
        QMetaObject::invokeMethod(&loop, [&loop] { loop.exit(0); }, Qt::QueuedConnection);
    });
    loop.exec();
    helper.join();
    return std::move(*result);
}

void showWelcome(const std::string& name) {
    showMessageDialog(mainWindow, kTitle, MessageIcon::Information, loginWelcomeText(name),
                      {.buttonSet = MessageButtons::Ok, .theme = MessageTheme::Dark});
}

// After a login that stored its cookie: page 0 first, so poll ticks during
// the welcome do nothing; then the label and the window's end. A window
// closed during the login sees none of it, but the label still follows.
void finishLogin(const LoginRequest& request, const std::string& welcomeName) {
    if (LoginWindow* w = request.window()) {
        w->pages()->setPage(LoginWindow::PhonePage);
        showWelcome(welcomeName);
    }
    refreshLoginStatus();
    if (LoginWindow* w = request.window()) w->closeForm();
}

void finishPasswordLogin(const LoginRequest& request, const LoginResult& result) {
    if (result.ok) return finishLogin(request, result.welcomeName);
    if (!request.window()) return;
    showMessageDialog(mainWindow, kTitle, MessageIcon::Error, result.failureText,
                      {.buttonSet = MessageButtons::OkCancel});
}

std::string boxText(LoginWindow* w, const char* name) { return w->control<kit::EditBox>(name)->text(); }

void showPage(int page) {
    if (LoginWindow* w = currentLoginWindow()) w->pages()->setPage(page);
}

// A new QR key and its picture, decoded beside the window at the size it is
// drawn; a missing or undecodable picture clears the box.
void startQrLogin(const LoginRequest& request) {
    QSize drawn;
    if (LoginWindow* w = request.window()) drawn = w->control<kit::PictureBox>(lw::图片框EX3)->size();
    struct Shown {
        std::string key;
        QImage picture;
    };
    Shown code = besideWindow([base = apiBaseUrl, stop = request.stop(), drawn] {
        QrCode got = requestQrCode(base, stop);
        return Shown{std::move(got.key), got.picture.empty() ? QImage() : decodePicture(got.picture, drawn)};
    });
    qrLoginKey = code.key;
    if (LoginWindow* w = request.window()) w->control<kit::PictureBox>(lw::图片框EX3)->setImage(code.picture);
}

// A box shows its placeholder while empty and unfocused. A password box
// hides what is typed, but not its placeholder.
void applyPlaceholderRule(const char* name, const char* placeholder, bool gotFocus, bool secret) {
    LoginWindow* w = currentLoginWindow();
    if (!w) return;
    auto* box = w->control<kit::EditBox>(name);
    if (gotFocus && box->text() == placeholder) box->setText("");
    if (!gotFocus && box->text().empty()) box->setText(placeholder);
    if (auto* line = qobject_cast<QLineEdit*>(box->editor()); line && secret)
        line->setEchoMode(box->text() == placeholder ? QLineEdit::Normal : QLineEdit::Password);
}

}  // namespace

LoginWindow* currentLoginWindow() { return openWindow && !openWindow->destroyedForm() ? openWindow.data() : nullptr; }

bool loginRequestRunning() { return requestRunning; }

kit::Label* loginLabel() { return mainWindow ? mainWindow->findControl<kit::Label>(mw::标签_登录状态) : nullptr; }

kit::Spinner* startupSpinner() {
    return mainWindow ? mainWindow->findControl<kit::Spinner>(mw::加载圈_初始化) : nullptr;
}

void onLoginStatusClick() {
    kit::Label* label = loginLabel();
    if (!label || requestRunning || currentLoginWindow()) return;
    if (label->text() == kLoginCheckingText) return;
    if (!loggedIn) return openLoginWindow();
    const int answer = showMessageDialog(mainWindow, kTitle, MessageIcon::Question, logoutQuestion(label->text()),
                                         {.buttonSet = MessageButtons::OkCancel});
    if (answer != 1) return;
    logout();
    loggedIn = false;
    if (kit::Label* still = loginLabel()) still->setText(kLoginNowText);
}

void openLoginWindow() {
    auto* w = new LoginWindow();
    openWindow = w;
    QWidget* owner = mainWindow && mainWindow->isVisible() ? mainWindow : nullptr;
    QRect area = owner ? owner->geometry()
                 : QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry()
                                                    : QRect(0, 0, w->width(), w->height());
    w->move(area.x() + (area.width() - w->width()) / 2, area.y() + (area.height() - w->height()) / 2);
    w->loadModal(owner);
}

void onLoginWindowCreated() {
    LoginWindow* w = currentLoginWindow();
    if (!w) return;
    w->pages()->setPage(LoginWindow::PhonePage);
    apiBaseUrl = loginIniApiAddress(firstMusicDirectory);
    w->control<kit::EditBox>(lw::编辑框_手机号2)->setText(apiBaseUrl);
    w->control<kit::Timer>(lw::时钟1)->setInterval(1000);
}

void onPhoneLoginClick() {
    LoginRequest request;
    if (!request.started()) return;
    const std::string phone = boxText(request.window(), lw::编辑框_手机号);
    const std::string password = boxText(request.window(), lw::编辑框_手机号1);
    finishPasswordLogin(request, besideWindow([base = apiBaseUrl, phone, password, stop = request.stop()] {
                            return loginWithPhone(base, phone, password, stop);
                        }));
}

void onEmailLoginClick() {
    LoginRequest request;
    if (!request.started()) return;
    const std::string email = boxText(request.window(), lw::编辑框_邮箱);
    const std::string password = boxText(request.window(), lw::编辑框_邮箱密码);
    finishPasswordLogin(request, besideWindow([base = apiBaseUrl, email, password, stop = request.stop()] {
                            return loginWithEmail(base, email, password, stop);
                        }));
}

void onQrLoginPageClick() {
    LoginRequest request;
    if (!request.started()) return;
    startQrLogin(request);
    if (LoginWindow* w = request.window()) w->pages()->setPage(LoginWindow::QrPage);
}

void onQrPollTimer() {
    LoginWindow* current = currentLoginWindow();
    if (!current || current->pages()->page() != LoginWindow::QrPage) return;
    // A poll still waiting for its answer lets this tick pass.
    LoginRequest request;
    if (!request.started()) return;
    const QrPoll poll =
        besideWindow([base = apiBaseUrl, key = qrLoginKey, stop = request.stop()] { return pollQrLogin(base, key, stop); });
    if (poll.state == QrState::Confirmed) {
        // The cookie is stored already; the label follows even when the
        // window was closed meanwhile.
        if (LoginWindow* w = request.window()) w->control<kit::Label>(lw::标签_应用名称1)->setText(kQrConfirmedText);
        return finishLogin(request, poll.nickname);
    }
    LoginWindow* w = request.window();
    if (!w) return;
    if (poll.state == QrState::Expired) return startQrLogin(request);
    const std::string_view status = qrStatusText(poll.state);
    if (!status.empty()) w->control<kit::Label>(lw::标签_应用名称1)->setText(status);
}

void onSaveApiClick() {
    LoginWindow* w = currentLoginWindow();
    if (!w) return;
    // Kept exactly as typed.
    apiBaseUrl = boxText(w, lw::编辑框_手机号2);
    writeSetting("NeteaseAPI", apiBaseUrl, WriteOrigin::User);
    w->pages()->setPage(LoginWindow::PhonePage);
}

void onEmailLoginPageClick() { showPage(LoginWindow::EmailPage); }
void onApiPageClick() { showPage(LoginWindow::ApiPage); }
void onBackFromQrClick() { showPage(LoginWindow::PhonePage); }
void onBackFromEmailClick() { showPage(LoginWindow::PhonePage); }

void onWebLoginClick() { QDesktopServices::openUrl(QUrl(QString::fromStdString(webLoginPageAddress()))); }

void onPhoneEditFocus(bool gotFocus) { applyPlaceholderRule(lw::编辑框_手机号, kPhonePlaceholder, gotFocus, false); }
void onPhonePasswordFocus(bool gotFocus) {
    applyPlaceholderRule(lw::编辑框_手机号1, kPasswordPlaceholder, gotFocus, true);
}
void onApiEditFocus(bool gotFocus) { applyPlaceholderRule(lw::编辑框_手机号2, kApiPlaceholder, gotFocus, false); }
void onEmailEditFocus(bool gotFocus) { applyPlaceholderRule(lw::编辑框_邮箱, kEmailPlaceholder, gotFocus, false); }
void onEmailPasswordFocus(bool gotFocus) {
    applyPlaceholderRule(lw::编辑框_邮箱密码, kPasswordPlaceholder, gotFocus, true);
}
