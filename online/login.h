#pragma once
// Login and account: the login-status check, the phone, e-mail and QR-code
// logins, logout, the login window's ini file, and the decoding of the QR
// picture. Each request function blocks for its requests and may run on the
// window thread (the request functions let window events run meanwhile) or
// on a worker; none touches a control. A successful login stores the cookie
// with saveLoginCookie; no result carries the cookie or the password.

#include <atomic>
#include <string>
#include <string_view>

#include "foundation/text.h"

// Texts of the login label and the QR page.
inline constexpr std::string_view kLoginNowText = "立即登录";
inline constexpr std::string_view kLoginCheckingText = "请稍后...";
inline constexpr std::string_view kLoggedInText = "已登录";
inline constexpr std::string_view kQrWaitingText = "使用手机扫描二维码登录";
inline constexpr std::string_view kQrScannedText = "扫描成功，等待确认";
inline constexpr std::string_view kQrConfirmedText = "扫码登录成功";

// What a login-status check found.
struct LoginStatus {
    bool requested = false;  // false: no cookie stored, nothing was asked
    std::string userId;      // decimal digits or ""
    std::string userName;
    std::string nickname;

    bool loggedIn() const { return !userName.empty(); }
    // "立即登录", the nickname, or "已登录" for an account without one.
    std::string labelText() const;
};

// Asks the server who the stored cookie belongs to; without a cookie nothing
// is sent. A failed request finds nobody (the cookie stays stored).
LoginStatus checkLoginStatus(const std::string& apiBase, const std::atomic<bool>* stop = nullptr);

struct LoginResult {
    bool ok = false;
    std::string welcomeName;  // on success: the name, "[VIP用户]" before it for VIP accounts
    std::string failureText;  // otherwise: the server's reply as the message ("" when unreachable)
};

// The logins of the phone and e-mail pages. On success the cookie is stored.
// A reply without a cookie is a failure, whatever its code.
LoginResult loginWithPhone(const std::string& apiBase, const std::string& phone, const std::string& password,
                           const std::atomic<bool>* stop = nullptr);
LoginResult loginWithEmail(const std::string& apiBase, const std::string& email, const std::string& password,
                           const std::atomic<bool>* stop = nullptr);

// "登录成功，欢迎您:" + name.
std::string loginWelcomeText(std::string_view name);
// The question of the logout prompt for the login label's text.
std::string logoutQuestion(std::string_view labelText);
// Logout is local: the stored cookie is emptied; the server is not told.
void logout();

// A new QR code: its key ("" when the server gave none) and its picture
// (empty when there is none).
struct QrCode {
    std::string key;
    Bytes picture;
};
QrCode requestQrCode(const std::string& apiBase, const std::atomic<bool>* stop = nullptr);

enum class QrState {
    None,       // no reply or another code: nothing changes
    Expired,    // "800": a new code is needed
    Waiting,    // "801"
    Scanned,    // "802"
    Confirmed,  // "803" with a cookie: stored, and the account asked for its name
};
struct QrPoll {
    QrState state = QrState::None;
    std::string nickname;  // Confirmed: "data.profile.nickname" of the account
};
// One poll of the QR state for a key. A "803" without a cookie is not a
// login: it gives None and stores nothing.
QrPoll pollQrLogin(const std::string& apiBase, const std::string& key, const std::atomic<bool>* stop = nullptr);
// The QR page's status text for a state; "" when the label stays as it is.
std::string_view qrStatusText(QrState state);

// The API address of the login window: key Login of section API in
// <first music folder>/Kel_Music/MusicPlayer.ini, else the built-in API server.
std::string loginIniApiAddress(const std::string& firstMusicFolder);

// The image bytes of a data URI of one of the six picture kinds; any other
// text gives empty bytes.
Bytes decodeImageDataUri(std::string_view text);
// Base64 with the standard alphabet; ASCII and full-width spaces and CR LF
// pairs are ignored; "=", the end of the text or any other character ends
// the last group, whose unfilled bytes are dropped.
Bytes base64Decode(std::string_view text);
