/*
 * Logs in to a JSON web API by phone or e-mail password, or by a QR code, and checks whether a
 * stored login is still valid. Every request goes through getServiceReply with a reply size cap
 * and an optional stop flag. A successful login stores the cookie from the reply with
 * saveLoginCookie; checkLoginStatus reads it back with loadLoginCookie and sends it, and logout
 * stores an empty cookie. For QR login, requestQrCode yields a key and an image, and pollQrLogin
 * maps the service's code for that key to a state. The file also reads an API address from an ini
 * file and decodes base64 image data addresses.
 */
#include "online/login.h"

#include <QFile>

#include "foundation/script_json.h"
#include "foundation/utilities.h"
#include "online/cookie_store.h"
#include "online/http_text.h"
#include "online/service_addresses.h"
#include "online/service_reply.h"

namespace {

// Login replies are small; anything larger is not one.
constexpr std::size_t kMaxLoginReplyBytes = 1u << 20;

// A member as text, but only a string or a number: an
// object or an array is not a name, an id or a cookie.
std::string textMember(const ScriptJson& json, std::string_view path) {
    int kind = json.typeOf(path);
    if (kind != ScriptJson::kString && kind != ScriptJson::kNumber) return {};
    return json.getText(path);
}

// A missing reply yields an unloaded ScriptJson rather than an error, so callers run their lookups
// on it either way.
ScriptJson loadReply(const std::optional<std::string>& reply) {
    ScriptJson json;
    if (reply) json.load(*reply);
    return json;
}

LoginStatus statusForCookie(const std::string& apiBase, const std::string& cookie, const std::atomic<bool>* stop) {
    LoginStatus status;
    status.requested = true;
    // The stored cookie is sent both in the query and as the request's cookies.
    ScriptJson json = loadReply(getServiceReply(
        apiBase + "/login/status?cookie=" + urlEncode(cookie) + "&timestamp=" + timestampMs(),
        {.cookies = cookie, .maxBytes = kMaxLoginReplyBytes, .stop = stop}));
    std::string id = textMember(json, "data.account.id");
    // An id that isDecimalId rejects is stored as an empty string.
    status.userId = isDecimalId(id) ? id : std::string();
    status.userName = textMember(json, "data.account.userName");
    status.nickname = textMember(json, "data.profile.nickname");
    return status;
}

LoginResult passwordLogin(const std::string& apiBase, const std::string& url, const char* nameMember,
                          const std::atomic<bool>* stop) {
    LoginResult result;
    // nameMember names where the display name sits in the reply; the phone login passes
    // "profile.nickname" and the e-mail login passes "account.userName".
    std::optional<std::string> reply =
        getServiceReply(url, {.mergeCookies = false, .maxBytes = kMaxLoginReplyBytes, .stop = stop});
    ScriptJson json = loadReply(reply);
    const std::string cookie = textMember(json, "cookie");
    // A "200" that hands out no cookie would store an empty one, which is a
    // logout: it is refused like any other reply.
    if (json.getText("code") != "200" || cookie.empty()) {
        // The failure text is the whole raw reply, or "" when no reply came.
        result.failureText = reply ? *reply : std::string();
        return result;
    }
    // The cookie is saved before the VIP lookup, so a failed lookup still leaves the login stored.
    saveLoginCookie(cookie);
    std::string name = textMember(json, nameMember);
    ScriptJson vip = loadReply(getServiceReply(apiBase + "/vip/info/v2?timestamp=" + timestampMs(),
                                               {.cookies = cookie, .maxBytes = kMaxLoginReplyBytes, .stop = stop}));
    // Any non-empty value marks the name as VIP, including "0".
    if (!vip.getText("data.redVipAnnualCount").empty()) name = "[VIP用户]" + name;
    result.ok = true;
    result.welcomeName = name;
    return result;
}

}  // namespace

std::string LoginStatus::labelText() const {
    if (!loggedIn()) return std::string(kLoginNowText);
    return nickname.empty() ? std::string(kLoggedInText) : nickname;
}

LoginStatus checkLoginStatus(const std::string& apiBase, const std::atomic<bool>* stop) {
    const std::string cookie = loadLoginCookie();
    // Without a stored cookie, no request is made and a default LoginStatus comes back, without
    // the requested mark that statusForCookie sets.
    if (cookie.empty()) return {};
    return statusForCookie(apiBase, cookie, stop);
}

LoginResult loginWithPhone(const std::string& apiBase, const std::string& phone, const std::string& password,
                           const std::atomic<bool>* stop) {
    return passwordLogin(apiBase,
                         apiBase + "/login/cellphone?phone=" + urlEncode(phone) + "&password=" + urlEncode(password),
                         "profile.nickname", stop);
}

LoginResult loginWithEmail(const std::string& apiBase, const std::string& email, const std::string& password,
                           const std::atomic<bool>* stop) {
    return passwordLogin(apiBase, apiBase + "/login?email=" + urlEncode(email) + "&password=" + urlEncode(password),
                         "account.userName", stop);
}

std::string loginWelcomeText(std::string_view name) { return "登录成功，欢迎您:" + std::string(name); }

std::string logoutQuestion(std::string_view labelText) {
    return "当前已经登录账户:" + std::string(labelText) + "，确定退出登录吗？";
}

void logout() { saveLoginCookie(""); }

QrCode requestQrCode(const std::string& apiBase, const std::atomic<bool>* stop) {
    QrCode code;
    ScriptJson key = loadReply(
        getServiceReply(apiBase + "/login/qr/key", {.maxBytes = kMaxLoginReplyBytes, .stop = stop}));
    code.key = textMember(key, "data.unikey");
    // The picture is a data address of a few kilobytes; a larger reply is not one.
    ScriptJson created = loadReply(getServiceReply(
        apiBase + "/login/qr/create?key=" + urlEncode(code.key) + "&qrimg=true", {.maxBytes = 8u << 20, .stop = stop}));
    // The picture stays empty when the text lacks one of the image prefixes that
    // decodeImageDataUri accepts.
    code.picture = decodeImageDataUri(textMember(created, "data.qrimg"));
    return code;
}

QrPoll pollQrLogin(const std::string& apiBase, const std::string& key, const std::atomic<bool>* stop) {
    QrPoll poll;
    ScriptJson json = loadReply(
        getServiceReply(apiBase + "/login/qr/check?key=" + urlEncode(key) + "&timestamp=" + timestampMs(),
                        {.maxBytes = kMaxLoginReplyBytes, .stop = stop}));
    // Any code other than these four, and an 803 reply without a cookie, leaves poll in its
    // default state.
    const std::string code = json.getText("code");
    if (code == "800") {
        poll.state = QrState::Expired;
    } else if (code == "801") {
        poll.state = QrState::Waiting;
    } else if (code == "802") {
        poll.state = QrState::Scanned;
    } else if (code == "803") {
        const std::string cookie = textMember(json, "cookie");
        if (cookie.empty()) return poll;
        saveLoginCookie(cookie);
        poll.state = QrState::Confirmed;
        // The state is already Confirmed and the cookie saved before this extra request for the
        // nickname, so a failed request only leaves the nickname empty.
        poll.nickname = statusForCookie(apiBase, cookie, stop).nickname;
    }
    return poll;
}

std::string_view qrStatusText(QrState state) {
    switch (state) {
        case QrState::Waiting: return kQrWaitingText;
        case QrState::Scanned: return kQrScannedText;
        case QrState::Confirmed: return kQrConfirmedText;
        // Every other state, Expired among them, has no text and gives an empty view.
        default: return {};
    }
}

std::string loginIniApiAddress(const std::string& firstMusicFolder) {
    const std::string fallback = apiServerBaseAddress();
    if (firstMusicFolder.empty()) return fallback;
    // Reads login = value from the [api] section of this file. Section and key names are compared
    // without letter case, and the first matching line wins.
    QFile file(QString::fromUtf8(firstMusicFolder + "/Kel_Music/MusicPlayer.ini"));
    // An ini file of a few lines; a large one is not ours.
    if (!file.open(QIODevice::ReadOnly) || file.size() > (64 << 10)) return fallback;
    const QByteArray data = file.readAll();
    bool inSection = false;
    for (const std::string& raw : splitText(std::string(data.constData(), static_cast<std::size_t>(data.size())), "\n")) {
        // CR is removed because the split is on LF only, so files with CR LF line ends compare the
        // same way.
        std::string line = trimBlanks(replaceAllText(raw, "\r", "", false));
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            std::size_t close = line.find(']');
            // Every section header resets inSection, so a login key under a later section is
            // ignored.
            inSection = close != std::string::npos && lowerAscii(trimBlanks(line.substr(1, close - 1))) == "api";
            continue;
        }
        std::size_t eq = line.find('=');
        if (!inSection || eq == std::string::npos || lowerAscii(trimBlanks(line.substr(0, eq))) != "login") continue;
        std::string value = trimBlanks(line.substr(eq + 1));
        // One pair of surrounding double quotes is stripped; an empty value falls back to the
        // service address.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        return value.empty() ? fallback : value;
    }
    return fallback;
}

Bytes decodeImageDataUri(std::string_view text) {
    static constexpr std::string_view kPrefixes[] = {
        "data:image/jpg;base64,", "data:image/jpeg;base64,", "data:image/gif;base64,",
        "data:image/bmp;base64,", "data:image/png;base64,",  "data:image/ico;base64,",
    };
    bool known = false;
    // The prefixes are compared with letter case, and the payload starts after the last comma.
    for (std::string_view prefix : kPrefixes) known = known || text.substr(0, prefix.size()) == prefix;
    if (!known) return {};
    std::string_view data = text.substr(text.rfind(',') + 1);
    // The two-character sequence of a backslash and "n" is passed to replaceAll with an empty
    // replacement before decoding.
    return base64Decode(replaceAll(data, "\\n", ""));
}

Bytes base64Decode(std::string_view text) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    static constexpr std::string_view kFullWidthSpace = "\xE3\x80\x80";
    Bytes out;
    out.reserve(text.size() / 4 * 3 + 3);
    std::uint32_t group = 0;
    int filled = 0;
    // Four alphabet characters fill 24 bits and give three bytes. Spaces, CR LF pairs and the
    // kFullWidthSpace sequence are skipped without ending a group.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ' ') continue;
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            continue;
        }
        if (text.substr(i, kFullWidthSpace.size()) == kFullWidthSpace) {
            i += kFullWidthSpace.size() - 1;
            continue;
        }
        const std::size_t value = kAlphabet.find(c);
        if (value == std::string_view::npos) break;  // "=" and anything else end the text
        group = (group << 6) | static_cast<std::uint32_t>(value);
        if (++filled == 4) {
            out.push_back(static_cast<std::uint8_t>(group >> 16));
            out.push_back(static_cast<std::uint8_t>(group >> 8));
            out.push_back(static_cast<std::uint8_t>(group));
            group = 0;
            filled = 0;
        }
    }
    // A last group of two or three characters fills one or two bytes.
    if (filled >= 2) {
        // Two leftover characters carry 12 bits, shifted left by 12 into place, and give one byte;
        // three carry 18 bits and give two. A single leftover character is dropped.
        group <<= 6 * (4 - filled);
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        if (filled == 3) out.push_back(static_cast<std::uint8_t>(group >> 8));
    }
    return out;
}
