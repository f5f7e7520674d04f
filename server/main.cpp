// kelvo-api-server: serves a catalogue as the online music API and the other
// outside services Kelvo calls, by default the demo catalogue on
// http://127.0.0.1:3000.

#include <cctype>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "platform/runtime_dir.h"
#include "server/api_server.h"

#ifndef KELVO_DEMO_CATALOGUE_DIR
#define KELVO_DEMO_CATALOGUE_DIR ""
#endif

namespace {

void usage() {
    std::cerr << "usage: kelvo-api-server [--catalogue DIR] [--listen ADDRESS] [--port N] [--public-base URL]\n"
                 "                        [--sessions FILE]\n"
                 "       kelvo-api-server --hash-password   (reads the password from standard input)\n"
                 "Serves on 127.0.0.1:3000 by default; only local clients are served unless --listen names\n"
                 "another address. KELVO_CATALOGUE sets the catalogue folder too.\n"
                 "Sessions are kept in FILE (KELVO_SESSIONS too; \"\" keeps them in memory only), by default\n"
                 "in $XDG_STATE_HOME/kelvo/api-server/ADDRESS-PORT.sessions; with --port 0 in memory only.\n";
}

// An installed server finds the demo catalogue beside it, in
// PREFIX/share/kelvo/demo-catalogue; a server in the build folder uses the
// one made there.
std::string defaultCatalogueFolder() {
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        std::filesystem::path installed = exe.parent_path().parent_path() / "share" / "kelvo" / "demo-catalogue";
        if (std::filesystem::is_regular_file(installed / "catalogue.json", ec)) return installed.string();
    }
    return KELVO_DEMO_CATALOGUE_DIR;
}

bool isLoopbackAddress(const std::string& a) { return a.rfind("127.", 0) == 0 || a == "::1" || a == "localhost"; }

// The sessions file of a server on a fixed address: one per address, which
// only one server at a time can listen on, under the user's state folder
// (made owner-only). A server on a port of the system's choice has an address
// no client can come back to, and keeps its sessions in memory.
std::string defaultSessionFile(const std::string& address, int port) {
    if (port == 0) return {};
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    std::filesystem::path base;
    if (state && state[0] == '/') {
        base = state;
    } else if (home && home[0] == '/') {
        base = std::filesystem::path(home) / ".local" / "state";
    } else {
        return {};
    }
    std::error_code ec;
    std::filesystem::create_directories(base, ec);
    RuntimeDirResult kelvo = ensurePrivateDir((base / "kelvo").string());
    if (!kelvo.ok()) {
        std::cerr << "kelvo-api-server: " << kelvo.error << "; sessions are kept in memory only\n";
        return {};
    }
    std::string name = address + "-" + std::to_string(port) + ".sessions";
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != ':' && c != '-') c = '_';
    }
    return (base / "kelvo" / "api-server" / name).string();
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder = defaultCatalogueFolder();
    if (const char* env = std::getenv("KELVO_CATALOGUE"); env && *env) folder = env;
    ServerOptions options;
    std::optional<std::string> sessions;
    if (const char* env = std::getenv("KELVO_SESSIONS")) sessions = env;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--hash-password") {
            std::string password;
            std::getline(std::cin, password);
            std::string hash = hashPassword(password);
            if (hash.empty()) return 1;
            std::cout << hash << "\n";
            return 0;
        } else if (arg == "--catalogue") {
            folder = value();
        } else if (arg == "--listen") {
            options.listenAddress = value();
            options.allowRemote = !isLoopbackAddress(options.listenAddress);
        } else if (arg == "--port") {
            try {
                options.port = std::stoi(value());
            } catch (const std::exception&) {
                usage();
                return 2;
            }
        } else if (arg == "--sessions") {
            sessions = value();
        } else if (arg == "--public-base") {
            options.publicBase = value();
        } else {
            usage();
            return arg == "--help" || arg == "-h" ? 0 : 2;
        }
    }
    if (folder.empty()) {
        std::cerr << "kelvo-api-server: no catalogue folder (use --catalogue)\n";
        return 2;
    }
    options.sessionFile = sessions ? *sessions : defaultSessionFile(options.listenAddress, options.port);
    std::string error;
    std::optional<Catalogue> catalogue = Catalogue::load(folder, &error);
    if (!catalogue) {
        std::cerr << "kelvo-api-server: " << error << "\n";
        return 1;
    }

    // SIGINT and SIGTERM end the server cleanly from a thread that waits for them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::unique_ptr<ApiServer> server = ApiServer::create(std::move(*catalogue), options, &error);
    if (!server) {
        std::cerr << "kelvo-api-server: " << error << "\n";
        return 1;
    }
    std::thread waiter([&] {
        int sig = 0;
        sigwait(&signals, &sig);
        server->stop();
    });
    if ((options.listenAddress == "0.0.0.0" || options.listenAddress == "::") && options.publicBase.empty()) {
        std::cerr << "kelvo-api-server: replies name " << server->baseAddress()
                  << "; give --public-base so that other machines get an address they can reach\n";
    }
    std::cout << "kelvo-api-server: serving " << folder << " at " << server->baseAddress() << std::endl;
    server->run();
    // run() also returns when the server fails; wake the waiter then.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return 0;
}
