// kelvo-api-server's sessions across restarts of the server process: the
// program is started as a user starts it, with its sessions file in the
// test's own folder (KELVO_SESSIONS), ended by SIGTERM and started again.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "foundation/json.h"
#include "foundation/utilities.h"
#include "server/api_server.h"
#include "tests/server/raw_client.h"
#include "tests/server/server_fixture.h"
#include "tests/support/process.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Polls the condition until it holds or the time is up.
bool waitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// One run of the server program; its output and errors go to files of the test.
class ServerProcess {
public:
    ServerProcess(const fs::path& catalogue, const fs::path& sessions, const fs::path& logs) {
        static int runs = 0;
        const std::string n = std::to_string(++runs);
        out_ = logs / ("server-" + n + ".out");
        err_ = logs / ("server-" + n + ".err");
        pid_ = testenv::startProgram({KELVO_API_SERVER, "--catalogue", catalogue.string(), "--port", "0"},
                                     out_.string(), err_.string(), {"KELVO_SESSIONS=" + sessions.string()});
        if (pid_ == 0) return;
        const std::string marker = " at http://127.0.0.1:";
        waitFor([&] {
            std::string out = testenv::readFile(out_);
            std::size_t at = out.find(marker);
            if (at != std::string::npos && out.find('\n', at) != std::string::npos) {
                port_ = std::atoi(out.c_str() + at + marker.size());
            }
            return port_ > 0 || exited();
        });
    }

    ~ServerProcess() {
        if (pid_ > 0) stop();
    }

    int port() const { return port_; }
    std::string errors() const { return testenv::readFile(err_); }

    // Room in the server's process for files of that many bytes and no more:
    // a write past it fails (EFBIG) as on a full disk, when the server was
    // started under IgnoredFileSizeSignal. RLIM_INFINITY gives the room back.
    bool limitFileSize(rlim_t bytes) {
        rlimit now{};
        if (pid_ <= 0 || ::prlimit(pid_, RLIMIT_FSIZE, nullptr, &now) != 0) return false;
        const rlimit limit{std::min(bytes, now.rlim_max), now.rlim_max};
        return ::prlimit(pid_, RLIMIT_FSIZE, &limit, nullptr) == 0;
    }

    // SIGTERM, as `make run` ends the server with Kelvo; true when it ended by itself with 0.
    bool stop() { return end(SIGTERM); }
    // No chance to save anything on the way out.
    void kill() { end(SIGKILL); }

private:
    bool end(int signal) {
        if (pid_ <= 0) return false;
        ::kill(pid_, signal);
        int status = 0;
        pid_t waited = 0;
        waitFor([&] { return (waited = ::waitpid(pid_, &status, WNOHANG)) != 0; });
        if (waited == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = 0;
        return waited > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    bool exited() {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        pid_ = 0;
        return true;
    }

    pid_t pid_ = 0;
    int port_ = 0;
    fs::path out_, err_;
};

// While it lives, the programs started here ignore SIGXFSZ (an ignored
// signal stays ignored in a started program), so that a write past a
// file-size limit fails as on a full disk instead of ending the program.
class IgnoredFileSizeSignal {
public:
    IgnoredFileSizeSignal() { old_ = std::signal(SIGXFSZ, SIG_IGN); }
    ~IgnoredFileSizeSignal() { std::signal(SIGXFSZ, old_); }
    IgnoredFileSizeSignal(const IgnoredFileSizeSignal&) = delete;
    IgnoredFileSizeSignal& operator=(const IgnoredFileSizeSignal&) = delete;

private:
    void (*old_)(int) = SIG_DFL;
};

JsonDocument json(const rawhttp::Reply& reply) {
    JsonDocument doc;
    EXPECT_TRUE(doc.parse(reply.body)) << reply.head << reply.body;
    return doc;
}

// The account id that the login status gives for the cookie, sent as the
// player sends it (query and header); "" when the cookie names no session.
std::string accountOf(int port, const std::string& cookie) {
    return json(rawhttp::get(port, "/login/status?cookie=" + urlEncode(cookie) + "&timestamp=1",
                             "Cookie: " + cookie + "\r\n"))
        .getText("data.account.id");
}

std::string phoneLogin(int port) {
    JsonDocument doc = json(rawhttp::get(port, "/login/cellphone?phone=13900000001&password=" + urlEncode("pw-phone&#1")));
    EXPECT_EQ(doc.getText("code"), "200");
    return doc.getText("cookie");
}

// Requests on one kept-alive connection, opened again when the server ends it.
class Client {
public:
    explicit Client(int port) : port_(port), c_(std::make_unique<rawhttp::Connection>(port)) {}

    JsonDocument get(const std::string& target) {
        rawhttp::Reply reply = c_->get(target);
        if (reply.status == 0 || reply.closes) c_ = std::make_unique<rawhttp::Connection>(port_);
        return json(reply);
    }

private:
    int port_;
    std::unique_ptr<rawhttp::Connection> c_;
};

// A QR login to its end: a key, then checks until "803".
std::string qrLogin(Client& c) {
    std::string key = c.get("/login/qr/key").getText("data.unikey");
    for (int i = 0; i < 8; ++i) {
        JsonDocument check = c.get("/login/qr/check?key=" + key);
        if (check.getText("code") == "803") return check.getText("cookie");
    }
    return {};
}

std::string qrLogin(int port) {
    Client c(port);
    return qrLogin(c);
}

// The last QR check of a key: the first code that is no longer "801" or
// "802", with its message and cookie.
struct QrOutcome {
    std::string code, message, cookie;
};

QrOutcome qrCheck(Client& c, const std::string& key) {
    QrOutcome out;
    for (int i = 0; i < 8; ++i) {
        JsonDocument check = c.get("/login/qr/check?key=" + key);
        out = {check.getText("code"), check.getText("message"), check.getText("cookie")};
        if (out.code != "801" && out.code != "802") break;
    }
    return out;
}

// That many QR logins from four clients at once; false when one failed.
bool qrLoginsAtOnce(int port, int count) {
    std::atomic<int> left{count};
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 4; ++t) {
        clients.emplace_back([&] {
            Client c(port);
            while (left-- > 0 && failures < 10) {
                if (qrLogin(c).empty()) ++failures;
            }
        });
    }
    for (auto& t : clients) t.join();
    return failures == 0;
}

std::string musicToken(const std::string& cookie) {
    std::size_t at = cookie.find("MUSIC_U=");
    return at == std::string::npos ? std::string() : cookie.substr(at + 8, cookie.find(';', at) - at - 8);
}

unsigned modeOf(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

class SessionFileTest : public testing::Test {
protected:
    void SetUp() override {
        writeTestCatalogue(catalogue_.path(), 1);
        sessions_ = state_ / "kelvo" / "sessions";
    }

    // fileSizeLimits: the test may limit the server's files (limitFileSize).
    std::unique_ptr<ServerProcess> start(bool fileSizeLimits = false) {
        std::optional<IgnoredFileSizeSignal> ignored;
        if (fileSizeLimits) ignored.emplace();
        auto server = std::make_unique<ServerProcess>(catalogue_.path(), sessions_, logs_.path());
        EXPECT_GT(server->port(), 0) << "the server did not start: " << server->errors();
        return server;
    }

    testenv::TempDir catalogue_, state_, logs_;
    fs::path sessions_;
};

}  // namespace

TEST_F(SessionFileTest, ALoginSurvivesARestartOfTheServerProcess) {
    auto server = start();
    ASSERT_GT(server->port(), 0);
    const std::string phone = phoneLogin(server->port());
    const std::string qr = qrLogin(server->port());
    ASSERT_EQ(accountOf(server->port(), phone), "1");
    ASSERT_EQ(accountOf(server->port(), qr), "3");
    ASSERT_TRUE(server->stop()) << server->errors();

    for (int run = 0; run < 2; ++run) {
        server = start();
        ASSERT_GT(server->port(), 0);
        EXPECT_EQ(accountOf(server->port(), phone), "1") << "run " << run;
        EXPECT_EQ(json(rawhttp::get(server->port(), "/login/status", "Cookie: " + qr + "\r\n"))
                      .getText("data.profile.nickname"),
                  "丙")
            << "run " << run;
        EXPECT_EQ(accountOf(server->port(), "MUSIC_U=" + std::string(64, '0')), "");
        EXPECT_EQ(server->errors(), "");
        ASSERT_TRUE(server->stop()) << server->errors();
    }

    // Owner-only, and nothing left beside it (the file is written under a
    // temporary name and renamed).
    EXPECT_EQ(modeOf(sessions_), 0600u);
    EXPECT_EQ(modeOf(sessions_.parent_path()), 0700u);
    EXPECT_EQ(namesIn(sessions_.parent_path()), std::vector<std::string>{"sessions"});
    // Cookies are secrets: the file lets the server recognise them, it does not hold them.
    const std::string stored = testenv::readFile(sessions_);
    for (const std::string& cookie : {phone, qr}) {
        ASSERT_FALSE(musicToken(cookie).empty()) << cookie;
        EXPECT_EQ(stored.find(musicToken(cookie)), std::string::npos) << "a cookie is stored as it is";
    }
}

TEST_F(SessionFileTest, ALoginIsOnTheDiskBeforeItsReply) {
    auto server = start();
    ASSERT_GT(server->port(), 0);
    const std::string phone = phoneLogin(server->port());
    const std::string qr = qrLogin(server->port());
    server->kill();

    server = start();
    ASSERT_GT(server->port(), 0);
    EXPECT_EQ(accountOf(server->port(), phone), "1");
    EXPECT_EQ(accountOf(server->port(), qr), "3");
}

TEST_F(SessionFileTest, ASessionEndedByThePerAccountBoundStaysEnded) {
    // The QR account logs in one more time than it keeps sessions: the first
    // three one after another, the middle ones from four clients at once, the
    // last alone.
    const int kept = static_cast<int>(ApiServer::kSessionsPerUser);
    auto server = start();
    ASSERT_GT(server->port(), 0);
    const int port = server->port();
    std::vector<std::string> early;
    for (int i = 0; i < 3; ++i) early.push_back(qrLogin(port));
    ASSERT_TRUE(qrLoginsAtOnce(port, kept - 3));
    const std::string last = qrLogin(port);
    ASSERT_EQ(accountOf(port, early[0]), "") << "the bound ended the oldest session";
    ASSERT_EQ(accountOf(port, early[1]), "3");
    ASSERT_TRUE(server->stop()) << server->errors();

    server = start();
    ASSERT_GT(server->port(), 0);
    EXPECT_EQ(accountOf(server->port(), early[0]), "") << "an ended session came back";
    EXPECT_EQ(accountOf(server->port(), early[1]), "3");
    EXPECT_EQ(accountOf(server->port(), early[2]), "3");
    EXPECT_EQ(accountOf(server->port(), last), "3");
    // The order came back too: the next login ends the oldest that was kept.
    const std::string after = qrLogin(server->port());
    EXPECT_EQ(accountOf(server->port(), early[1]), "");
    EXPECT_EQ(accountOf(server->port(), early[2]), "3");
    EXPECT_EQ(accountOf(server->port(), after), "3");
    ASSERT_TRUE(server->stop()) << server->errors();

    server = start();
    ASSERT_GT(server->port(), 0);
    EXPECT_EQ(accountOf(server->port(), early[1]), "");
    EXPECT_EQ(accountOf(server->port(), after), "3");
}

TEST_F(SessionFileTest, OnAFullDiskALoginIsRefusedAndEndsNoSession) {
    // The QR account at its bound, then more of its logins and a phone login
    // while the file cannot be written. A login that the file does not hold
    // is refused with a message (the player shows a failed login) and ends
    // no session, so the file on the disk is what the server holds: after a
    // restart every cookie handed out is valid and every session that had
    // ended stays ended. With room for the file as it is, the QR account's
    // logins are kept (each ends its oldest) and the phone login, one line
    // more, is refused.
    const int kept = static_cast<int>(ApiServer::kSessionsPerUser);
    constexpr int kMore = 20;
    struct Case {
        const char* name;
        bool roomForTheFileAsItIs;  // else room for the server's output only
    } cases[] = {{"no room for the file", false}, {"room for the file as it is, not a line more", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testenv::TempDir state;
        sessions_ = state / "kelvo" / "sessions";
        auto server = start(true);
        ASSERT_GT(server->port(), 0);
        const int port = server->port();
        // Every cookie a login answered with; after the phone's, the QR
        // account's oldest sessions, which its next logins end.
        std::vector<std::string> given{phoneLogin(port)};
        for (int i = 0; i < kMore; ++i) given.push_back(qrLogin(port));
        ASSERT_TRUE(qrLoginsAtOnce(port, kept - kMore));
        ASSERT_EQ(accountOf(port, given[1]), "3");
        ASSERT_TRUE(server->limitFileSize(c.roomForTheFileAsItIs ? fs::file_size(sessions_) : 1024));

        Client client(port);
        JsonDocument phone = client.get("/login/cellphone?phone=13900000001&password=" + urlEncode("pw-phone&#1"));
        EXPECT_NE(phone.getText("code"), "200") << "a login that was not saved answered";
        EXPECT_NE(phone.getText("message"), "");
        if (!phone.getText("cookie").empty()) given.push_back(phone.getText("cookie"));
        for (int i = 0; i < kMore; ++i) {
            const QrOutcome qr = qrCheck(client, client.get("/login/qr/key").getText("data.unikey"));
            if (c.roomForTheFileAsItIs) {
                EXPECT_EQ(qr.code, "803") << i;
            } else {
                EXPECT_NE(qr.code, "803") << i << ": a QR login that was not saved answered";
                EXPECT_NE(qr.message, "");
            }
            if (!qr.cookie.empty()) given.push_back(qr.cookie);
        }
        std::vector<std::string> valid, ended;
        for (const auto& cookie : given) (accountOf(port, cookie).empty() ? ended : valid).push_back(cookie);
        if (c.roomForTheFileAsItIs) {
            EXPECT_EQ(ended, std::vector<std::string>(given.begin() + 1, given.begin() + 1 + kMore));
        } else {
            EXPECT_EQ(ended.size(), 0u) << "a login that was not saved ended a session";
        }

        // The way out cannot write the file either.
        ASSERT_TRUE(server->stop()) << server->errors();
        server = start();
        ASSERT_GT(server->port(), 0);
        auto count = [&](const std::vector<std::string>& cookies, bool validNow) {
            return std::count_if(cookies.begin(), cookies.end(), [&](const std::string& cookie) {
                return accountOf(server->port(), cookie).empty() != validNow;
            });
        };
        EXPECT_EQ(count(valid, false), 0) << "logins lost, of " << valid.size();
        EXPECT_EQ(count(ended, true), 0) << "ended sessions valid again, of " << ended.size();
    }
}

TEST_F(SessionFileTest, ARefusedLoginIsTakenOnceTheFileCanBeWrittenAgain) {
    auto server = start(true);
    ASSERT_GT(server->port(), 0);
    const int port = server->port();
    const std::string before = phoneLogin(port);
    ASSERT_TRUE(server->limitFileSize(fs::file_size(sessions_)));

    // The QR key is not spent by a confirmation that could not be kept: each
    // check tries again (the player goes on polling).
    Client client(port);
    const std::string key = client.get("/login/qr/key").getText("data.unikey");
    for (int i = 0; i < 2; ++i) {
        const QrOutcome qr = qrCheck(client, key);
        EXPECT_NE(qr.code, "803") << i;
        EXPECT_NE(qr.code, "800") << i << ": the key was spent";
        EXPECT_EQ(qr.cookie, "") << i;
    }
    EXPECT_NE(client.get("/login/cellphone?phone=13900000001&password=" + urlEncode("pw-phone&#1")).getText("code"),
              "200");
    const std::string errors = server->errors();
    EXPECT_NE(errors.find(sessions_.parent_path().string()), std::string::npos) << errors;

    ASSERT_TRUE(server->limitFileSize(RLIM_INFINITY));
    const QrOutcome qr = qrCheck(client, key);
    EXPECT_EQ(qr.code, "803");
    EXPECT_EQ(accountOf(port, qr.cookie), "3");
    const std::string phone = phoneLogin(port);
    server->kill();

    server = start();
    ASSERT_GT(server->port(), 0);
    EXPECT_EQ(accountOf(server->port(), before), "1");
    EXPECT_EQ(accountOf(server->port(), qr.cookie), "3");
    EXPECT_EQ(accountOf(server->port(), phone), "1");
}

TEST_F(SessionFileTest, WhatAnInterruptedWriteLeftIsRemovedAtTheStart) {
    // A write cut short (SIGKILL, a power cut) leaves its temporary file,
    // ".sessions." and six letters or digits, beside the file. The next start
    // removes exactly those and leaves everything else in the folder.
    auto server = start();
    ASSERT_GT(server->port(), 0);
    const std::string cookie = phoneLogin(server->port());
    ASSERT_TRUE(server->stop()) << server->errors();
    const fs::path folder = sessions_.parent_path();
    const std::string stored = testenv::readFile(sessions_);

    const bool root = ::geteuid() == 0;
    enum Kind { File, Link, Folder };
    struct Entry {
        const char* name;
        Kind kind;
        bool removed;
    } entries[] = {
        {".sessions.a1B2c3", File, true},
        {".sessions.ZZ9900", File, true},
        {".sessions.a1B2c", File, false},
        {".sessions.a1B2c34", File, false},
        {".sessions.a1-2c3", File, false},
        {".sessions.a1B2c3.old", File, false},
        {"sessions.a1B2c3", File, false},
        {".other.a1B2c3", File, false},
        {"notes.txt", File, false},
        {".sessions.L1nk00", Link, false},
        {".sessions.D1r000", Folder, false},
    };
    for (const auto& e : entries) {
        const fs::path p = folder / e.name;
        if (e.kind == File) {
            testenv::writeFile(p, stored);
            fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
        } else if (e.kind == Link) {
            testenv::writeFile(folder.parent_path() / "target", stored);
            fs::create_symlink(folder.parent_path() / "target", p);
        } else {
            fs::create_directory(p);
        }
    }
    // A file of that name that is not this user's.
    const fs::path foreign = folder / ".sessions.0ther1";
    if (root) {
        testenv::writeFile(foreign, stored);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    }

    server = start();
    ASSERT_GT(server->port(), 0);
    EXPECT_EQ(accountOf(server->port(), cookie), "1");
    const std::string errors = server->errors();
    for (const auto& e : entries) {
        const fs::path p = folder / e.name;
        if (e.removed) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << e.name << " was left";
            EXPECT_NE(errors.find(p.string()), std::string::npos) << e.name << " removed without a word: " << errors;
        } else if (e.kind == File) {
            EXPECT_EQ(testenv::readFile(p), stored) << e.name;
        } else if (e.kind == Link) {
            EXPECT_TRUE(fs::is_symlink(p)) << e.name;
            EXPECT_EQ(testenv::readFile(folder.parent_path() / "target"), stored);
        } else {
            EXPECT_TRUE(fs::is_directory(p)) << e.name;
        }
    }
    if (root) {
        EXPECT_EQ(testenv::readFile(foreign), stored);
    }
    EXPECT_EQ(testenv::readFile(sessions_), stored);
}

TEST_F(SessionFileTest, ADamagedOrForeignFileIsSetAsideAndTheServerStartsEmpty) {
    const bool root = ::geteuid() == 0;
    struct Case {
        const char* name;
        // Damages the file that the last run left; the bytes expected at the set-aside name.
        std::function<std::string(const fs::path& file)> damage;
    } cases[] = {
        {"a line that is no session",
         [](const fs::path& f) {
             std::string bytes = testenv::readFile(f) + "not a session\n";
             testenv::writeFile(f, bytes);
             return bytes;
         }},
        {"cut short",
         [](const fs::path& f) {
             std::string bytes = testenv::readFile(f);
             bytes.resize(bytes.size() - 7);
             testenv::writeFile(f, bytes);
             return bytes;
         }},
        {"empty", [](const fs::path& f) { testenv::writeFile(f, ""); return std::string(); }},
        {"the same session twice",
         [](const fs::path& f) {
             std::string bytes = testenv::readFile(f);
             bytes += bytes.substr(bytes.rfind('\n', bytes.size() - 2) + 1);
             testenv::writeFile(f, bytes);
             return bytes;
         }},
        {"larger than the sessions of every account",
         [](const fs::path& f) {
             std::string bytes = testenv::readFile(f);
             std::string line = bytes.substr(bytes.rfind('\n', bytes.size() - 2) + 1);
             while (bytes.size() < (8u << 20)) bytes += line;
             testenv::writeFile(f, bytes);
             return bytes;
         }},
        {"readable by others",
         [](const fs::path& f) {
             fs::permissions(f, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
             return testenv::readFile(f);
         }},
        {"owned by another user",
         [root](const fs::path& f) {
             if (root) {
                 EXPECT_EQ(::chown(f.c_str(), 65534, 65534), 0);
             }
             return testenv::readFile(f);
         }},
        {"a link to a sessions file",
         [](const fs::path& f) {
             fs::path target = f.parent_path().parent_path() / "elsewhere";
             fs::rename(f, target);
             fs::create_symlink(target, f);
             return std::string("link");
         }},
        {"a folder",
         [](const fs::path& f) {
             fs::remove(f);
             fs::create_directory(f);
             return std::string("folder");
         }},
        {"a FIFO",
         [](const fs::path& f) {
             fs::remove(f);
             EXPECT_EQ(::mkfifo(f.c_str(), 0600), 0);
             return std::string("fifo");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "owned by another user" && !root) {
            std::cout << "skipped \"" << c.name << "\": only root can give a file away\n";
            continue;
        }
        testenv::TempDir state;
        sessions_ = state / "kelvo" / "sessions";
        auto server = start();
        ASSERT_GT(server->port(), 0);
        const std::string cookie = phoneLogin(server->port());
        ASSERT_TRUE(server->stop()) << server->errors();
        ASSERT_TRUE(fs::is_regular_file(sessions_));
        const std::string expected = c.damage(sessions_);

        server = start();
        ASSERT_GT(server->port(), 0);
        const std::string errors = server->errors();
        EXPECT_NE(errors.find(sessions_.string()), std::string::npos) << "no line on stderr: " << errors;
        EXPECT_EQ(accountOf(server->port(), cookie), "") << "the server used the file";
        // Set aside beside it, not removed: one more entry in the folder, and
        // nothing left at the file's own name.
        std::vector<std::string> names = namesIn(sessions_.parent_path());
        ASSERT_EQ(names.size(), 1u) << testing::PrintToString(names);
        EXPECT_NE(names[0], "sessions");
        const fs::path aside = sessions_.parent_path() / names[0];
        EXPECT_NE(errors.find(aside.string()), std::string::npos) << errors;
        if (expected == "link") {
            EXPECT_TRUE(fs::is_symlink(aside));
            EXPECT_TRUE(fs::is_regular_file(state / "elsewhere")) << "the link's target was touched";
        } else if (expected == "folder") {
            EXPECT_TRUE(fs::is_directory(aside));
        } else if (expected == "fifo") {
            EXPECT_TRUE(fs::is_fifo(aside));
        } else {
            EXPECT_EQ(testenv::readFile(aside), expected);
        }

        // The next login writes a sound file in its place.
        const std::string fresh = phoneLogin(server->port());
        ASSERT_TRUE(server->stop()) << server->errors();
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(sessions_)));
        EXPECT_EQ(modeOf(sessions_), 0600u);
        server = start();
        ASSERT_GT(server->port(), 0);
        EXPECT_EQ(accountOf(server->port(), fresh), "1");
        EXPECT_EQ(server->errors(), "");
    }
}

TEST_F(SessionFileTest, SessionsOfAnotherCatalogueAreNotUsed) {
    auto server = start();
    ASSERT_GT(server->port(), 0);
    const std::string cookie = phoneLogin(server->port());
    ASSERT_TRUE(server->stop()) << server->errors();

    // The same accounts in another folder are another catalogue: its account 1
    // need not be the one that logged in.
    testenv::TempDir other;
    writeTestCatalogue(other.path(), 1);
    ServerProcess elsewhere(other.path(), sessions_, logs_.path());
    ASSERT_GT(elsewhere.port(), 0);
    EXPECT_EQ(accountOf(elsewhere.port(), cookie), "");
    EXPECT_NE(elsewhere.errors().find(sessions_.string()), std::string::npos) << elsewhere.errors();
    ASSERT_TRUE(elsewhere.stop());

    server = start();
    ASSERT_GT(server->port(), 0);
    EXPECT_EQ(accountOf(server->port(), cookie), "1") << "a start with another catalogue lost the sessions";
}

TEST_F(SessionFileTest, AFolderOthersCanWriteToGetsNoSessions) {
    // Anyone who can write to the folder could put a file of sessions there.
    fs::create_directory(sessions_.parent_path());
    fs::permissions(sessions_.parent_path(), fs::perms::all);
    auto server = start();
    ASSERT_GT(server->port(), 0);
    EXPECT_NE(server->errors().find(sessions_.parent_path().string()), std::string::npos) << server->errors();
    const std::string cookie = phoneLogin(server->port());
    EXPECT_EQ(accountOf(server->port(), cookie), "1") << "the sessions live on in memory";
    ASSERT_TRUE(server->stop());
    EXPECT_FALSE(fs::exists(fs::symlink_status(sessions_)));
    EXPECT_EQ(modeOf(sessions_.parent_path()), 0777u) << "the user's folder was changed";
}
