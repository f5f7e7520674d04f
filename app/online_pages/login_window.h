#pragma once
// The account side of the main window: the login label and its logout
// prompt, the login-status check, and the login window with its four pages
// (phone, QR code, API address, e-mail).
//
// Everything here runs on the window thread. The logins and the QR requests
// run there too, beside a nested event loop: while one of them runs, no other
// request handler of the login window starts (one in-flight guard), and a
// window closed meanwhile is not touched after it (its requests are stopped).

#include <QPointer>

#include <atomic>
#include <memory>
#include <string>

#include "kit/form.h"

class MainWindow;

namespace kit {
class Label;
class Spinner;
class Tab;
}

// The key of the QR code shown now ("data.unikey").
extern std::string qrLoginKey;

class LoginWindow : public kit::Form {
public:
    enum Page { PhonePage = 0, QrPage = 1, ApiPage = 2, EmailPage = 3 };

    LoginWindow();

    kit::Tab* pages() const;
    // Set once the window is closed; the requests it started stop on it.
    std::shared_ptr<const std::atomic<bool>> closing() const { return closing_; }

private:
    void buildPhonePage(QWidget* page);
    void buildQrPage(QWidget* page);
    void buildApiPage(QWidget* page);
    void buildEmailPage(QWidget* page);
    void connectHandlers();

    std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);
};

// The open login window; null (or destroyedForm) when none is open.
LoginWindow* currentLoginWindow();
// A request of the login window is running now.
bool loginRequestRunning();

// The login label and the start-up spinner of the main window, with the
// label's click bound.
void buildLoginStatus(MainWindow* w);

// Main window. The login label and the start-up spinner; null without a
// main window.
kit::Label* loginLabel();
kit::Spinner* startupSpinner();
void refreshLoginStatus();
void onLoginStatusClick();
// Opens the login window modally over the main window; returns when it is gone.
void openLoginWindow();

// Login window.
void onLoginWindowCreated();
void onPhoneLoginClick();
void onEmailLoginClick();
void onQrLoginPageClick();
void onQrPollTimer();
void onSaveApiClick();
void onEmailLoginPageClick();
void onApiPageClick();
void onBackFromQrClick();
void onBackFromEmailClick();
void onWebLoginClick();
void onPhoneEditFocus(bool gotFocus);
void onPhonePasswordFocus(bool gotFocus);
void onApiEditFocus(bool gotFocus);
void onEmailEditFocus(bool gotFocus);
void onEmailPasswordFocus(bool gotFocus);

// Placeholders of the login window's boxes.
inline constexpr const char* kPhonePlaceholder = "请输入手机号";
inline constexpr const char* kPasswordPlaceholder = "请输入密码";
inline constexpr const char* kApiPlaceholder = "请输入登录API";
inline constexpr const char* kEmailPlaceholder = "请输入邮箱";
