// Users: phone, e-mail and QR-code logins, the login status and the VIP
// query.

#include <httplib.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>

#include "platform/files.h"
#include "foundation/json.h"
#include "server/api_server.h"
#include "server/http_routes.h"
#include "server/replies.h"

using namespace replies;
using httplib::Request;
using httplib::Response;

namespace {

std::string cookieFor(const std::string& token) {
    // Each call makes a new random __csrf value. The same token is also set in the HttpOnly header
    // by the callers.
    return "MUSIC_U=" + token + "; Path=/;__csrf=" + randomHex(16) + "; Path=/";
}

// The answer to a login whose session could not be kept (the sessions file
// cannot be written): the player shows it as a failed login.
void sendNotKept(Response& res) { sendError(res, 503, "登录未能保存，请稍后再试"); }

}  // namespace

void ApiServer::writeAccount(JsonDocument& doc, const std::string& at, const CatalogueUser& u) const {
    // With at "" the account and profile go at the top level; otherwise they are nested under at.
    std::string a = at.empty() ? "account" : at + ".account";
    std::string p = at.empty() ? "profile" : at + ".profile";
    // A user with any VIP annual count gets vipType 11 in both objects.
    int vipType = u.vipAnnualCount ? 11 : 0;
    doc.setInt64(a + ".id", u.id);
    doc.setString(a + ".userName", u.userName);
    doc.setInt64(a + ".type", 1);
    doc.setInt64(a + ".status", 0);
    doc.setInt64(a + ".vipType", vipType);
    doc.setInt64(p + ".userId", u.id);
    doc.setString(p + ".nickname", u.nickname);
    doc.setString(p + ".avatarUrl", avatarUrl(u.id));
    doc.setInt64(p + ".vipType", vipType);
}

void ApiServer::loginReply(Response& res, const CatalogueUser& u, int loginType) {
    // An empty token means the session store refused the login. The reply is then 503, and no
    // token or cookie is sent.
    std::string token = newSession(u.id);
    if (token.empty()) return sendNotKept(res);
    JsonDocument doc;
    doc.create();
    doc.setInt64("loginType", loginType);
    doc.setInt64("code", 200);
    writeAccount(doc, "", u);
    doc.setString("token", token);
    doc.setString("cookie", cookieFor(token));
    res.set_header("Set-Cookie", "MUSIC_U=" + token + "; Path=/; HttpOnly");
    sendJson(res, doc);
}

void ApiServer::passwordLogin(const Request& req, Response& res, const std::string& key, const CatalogueUser* user,
                              const std::string& password, int loginType) {
    // Example: key "phone:" + phone. The account's attempts are limited by key, and the client's
    // attempts by its address.
    const std::string& client = req.remote_addr;
    // Both records count the attempt before the check, so that parallel
    // guesses cannot slip past the limits while the hashes are computed.
    bool locked = false;
    {
        std::lock_guard lock(loginMutex_);
        std::int64_t now = nowMs();
        Failures& account = accountFailures_[key];
        Failures& fromClient = clientFailures_[client];
        for (Failures* f : {&account, &fromClient}) {
            // A record that is new or older than kFailureWindowMs starts over at now with no
            // failures.
            if (f->count == 0 || now - f->firstMs > kFailureWindowMs) *f = Failures{0, now};
        }
        // Either record at its limit refuses the attempt, and a refused attempt counts in neither
        // record.
        locked = account.count >= kFailuresPerAccount || fromClient.count >= kFailuresPerClient;
        if (!locked) {
            ++account.count;
            ++fromClient.count;
        }
    }
    if (locked) return sendError(res, 509, "登录失败次数过多，请稍后再试");
    // Over the bound of logins in flight, the counts added above are taken back, so a busy refusal
    // does not count as a failure.
    if (++loginsInFlight_ > maxLoginsInFlight_) {
        --loginsInFlight_;
        std::lock_guard lock(loginMutex_);
        --accountFailures_[key].count;
        --clientFailures_[client].count;
        return sendError(res, 503, "服务器繁忙，请稍后再试");
    }
    bool ok = false;
    {
        // Hash checks wait for their turn at passwordChecks_ before running.
        passwordChecks_.acquire();
        // An unknown account, or one without a password, checks a real hash
        // all the same: the answer and its time tell nothing about the account.
        bool real = user && !user->passwordHash.empty();
        bool matches = verifyPassword(real ? user->passwordHash : referenceHash_, password);
        // ok needs a real hash, so a match against the reference hash never logs in.
        ok = real && matches;
        passwordChecks_.release();
    }
    --loginsInFlight_;
    // A wrong password keeps both counts as they were raised above.
    if (!ok) return sendError(res, 502, "账号或密码错误");
    {
        std::lock_guard lock(loginMutex_);
        // Success clears the account's record, but only takes this attempt off the client's.
        // Example: a client with 3 earlier failures, raised to 4 by this attempt, goes back to 3.
        accountFailures_.erase(key);
        Failures& fromClient = clientFailures_[client];
        if (fromClient.count > 0) --fromClient.count;
    }
    // user is not null here, since ok implies real.
    loginReply(res, *user, loginType);
}

void ApiServer::registerUserRoutes() {
    httplib::Server& http = *http_;
    const Catalogue& cat = catalogue_;
    const std::string base = base_;

    http.Get("/login/cellphone", [this, &cat](const Request& req, Response& res) {
        std::string phone = req.get_param_value("phone");
        std::string password = req.get_param_value("password");
        if (phone.empty() || password.empty()) return sendError(res, 400, "手机号或密码不能为空");
        // The first user with that non-empty phone is used. When none has it, passwordLogin still
        // runs with a null user, so the attempt is counted and a hash is checked.
        auto it = std::find_if(cat.users.begin(), cat.users.end(),
                               [&](const CatalogueUser& u) { return !u.phone.empty() && u.phone == phone; });
        passwordLogin(req, res, "phone:" + phone, it == cat.users.end() ? nullptr : &*it, password, 1);
    });

    http.Get("/login", [this, &cat](const Request& req, Response& res) {
        // The email is lowercased on both sides and in the key, so "A@x" and "a@x" find the same
        // user and share one failure limit.
        std::string email = lower(req.get_param_value("email"));
        std::string password = req.get_param_value("password");
        if (email.empty() || password.empty()) return sendError(res, 400, "邮箱或密码不能为空");
        auto it = std::find_if(cat.users.begin(), cat.users.end(),
                               [&](const CatalogueUser& u) { return !u.email.empty() && lower(u.email) == email; });
        passwordLogin(req, res, "email:" + email, it == cat.users.end() ? nullptr : &*it, password, 0);
    });

    http.Get("/login/status", [this](const Request& req, Response& res) {
        // The HTTP status and data.code are 200 with or without a session. Without one, account
        // and profile are null.
        const CatalogueUser* u = userOf(req);
        JsonDocument doc;
        doc.create();
        doc.setInt64("data.code", 200);
        if (u) {
            writeAccount(doc, "data", *u);
        } else {
            doc.setNull("data.account");
            doc.setNull("data.profile");
        }
        sendJson(res, doc, 200);
    });

    http.Get("/vip/info/v2", [this](const Request& req, Response& res) {
        const CatalogueUser* u = userOf(req);
        // Without a session the reply is code 301.
        if (!u) return sendError(res, 301, "需要登录");
        JsonDocument doc;
        doc.create();
        doc.setInt64("code", 200);
        doc.setInt64("data.userId", u->id);
        if (u->vipAnnualCount) {
            doc.setInt64("data.redVipAnnualCount", *u->vipAnnualCount);
            // Every VIP user is given level 5, whatever the annual count.
            doc.setInt64("data.redVipLevel", 5);
        } else {
            doc.setInt64("data.redVipLevel", 0);
        }
        doc.setString("message", "success");
        sendJson(res, doc);
    });

    http.Get("/login/qr/key", [this](const Request&, Response& res) {
        std::string key = randomHex(16);
        {
            // Expired keys go in keepHouse(); a full table gives up its oldest key.
            std::lock_guard guard(qrMutex_);
            // Keys are dropped in the order they were made, so at kMaxQrKeys the oldest gives way
            // before the new key goes in.
            if (qrOrder_.size() >= kMaxQrKeys) {
                qrKeys_.erase(qrOrder_.front());
                qrOrder_.pop_front();
            }
            qrKeys_[key] = QrKey{nowMs(), 0, false};
            qrOrder_.push_back(key);
        }
        JsonDocument doc;
        doc.create();
        doc.setInt64("data.code", 200);
        doc.setString("data.unikey", key);
        doc.setInt64("code", 200);
        sendJson(res, doc);
    });

    http.Get("/login/qr/create", [&cat, base](const Request& req, Response& res) {
        // The key is not looked up in the table. It is only encoded into the address as codekey.
        std::string key = req.get_param_value("key");
        JsonDocument doc;
        doc.create();
        doc.setInt64("code", 200);
        std::string encoded;
        {
            httplib::Params p{{"codekey", key}};
            encoded = httplib::detail::params_to_query_str(p);
        }
        doc.setString("data.qrurl", base + "/#/login?" + encoded);
        std::string image;
        if (req.get_param_value("qrimg") == "true" || req.get_param_value("qrimg") == "1") {
            // The image is the catalogue's one QR file whatever the key. A missing or empty file
            // leaves qrimg "".
            std::optional<WholeFile> qr = readWholeFile(cat.mediaPath(cat.qrImageFile).string());
            const std::string png = qr ? std::move(qr->bytes) : std::string();
            if (!png.empty()) {
                std::string b64(sodium_base64_encoded_len(png.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
                sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(png.data()), png.size(),
                                  sodium_base64_VARIANT_ORIGINAL);
                // sodium_base64_encoded_len counts the terminating NUL, which this resize cuts
                // off.
                b64.resize(std::strlen(b64.c_str()));
                image = "data:image/png;base64," + b64;
            }
        }
        doc.setString("data.qrimg", image);
        sendJson(res, doc);
    });

    http.Get("/login/qr/check", [this, &cat](const Request& req, Response& res) {
        std::string key = req.get_param_value("key");
        if (key.empty()) return sendError(res, 400, "key 不能为空");
        const CatalogueUser* qrUser = nullptr;
        // Any confirmed QR login logs in the first user marked for QR logins.
        for (const auto& u : cat.users) {
            if (u.qrLogin) {
                qrUser = &u;
                break;
            }
        }
        // Code 800 stays for an unknown, used or expired key, or when no user allows QR logins.
        int code = 800;
        {
            std::lock_guard guard(qrMutex_);
            auto it = qrKeys_.find(key);
            if (it != qrKeys_.end() && !it->second.used &&
                nowMs() - it->second.createdMs <= cat.qrLifetimeSeconds * 1000LL && qrUser) {
                // Example: with 3 polls per step, polls 0 to 2 give 801, polls 3 to 5 give 802,
                // and poll 6 gives 803. The key is then marked used, so later checks get 800.
                int step = it->second.polls++ / cat.qrPollsPerStep;
                code = step == 0 ? 801 : step == 1 ? 802 : 803;
                if (code == 803) it->second.used = true;
            }
        }
        std::string token;
        if (code == 803) {
            token = newSession(qrUser->id);
            // used is cleared again, and the poll count has already passed the second step, so the
            // next check gives 803 once more.
            if (token.empty()) {
                // The key stays confirmed: the next check tries again.
                std::lock_guard guard(qrMutex_);
                if (auto it = qrKeys_.find(key); it != qrKeys_.end()) it->second.used = false;
                return sendNotKept(res);
            }
        }
        JsonDocument doc;
        doc.create();
        doc.setInt64("code", code);
        switch (code) {
            case 801: doc.setString("message", "等待扫码"); break;
            case 802:
                doc.setString("message", "授权中");
                doc.setString("nickname", qrUser->nickname);
                doc.setString("avatarUrl", avatarUrl(qrUser->id));
                break;
            case 803: doc.setString("message", "授权登陆成功"); break;
            default: doc.setString("message", "二维码不存在或已过期");
        }
        std::string cookie;
        // Only a confirmed login carries a cookie; every other code sends "".
        if (code == 803) {
            cookie = cookieFor(token);
            res.set_header("Set-Cookie", "MUSIC_U=" + token + "; Path=/; HttpOnly");
        }
        doc.setString("cookie", cookie);
        sendJson(res, doc);
    });
}
