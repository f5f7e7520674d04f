#pragma once
// kelvo-api-server on 127.0.0.1 (a free port) serving an update manifest and
// an installer with its signature, for the update tests. The build signs the
// demo installer with the key built into the program.

#include <sodium.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "server/api_server.h"
#include "tests/support/test_env.h"

namespace updatetest {

// KELVO_DEMO_INSTALLER_DIR names the folder of the signed demo installer.
#ifdef KELVO_DEMO_INSTALLER_DIR
inline std::string demoInstaller() { return testenv::readFile(std::filesystem::path(KELVO_DEMO_INSTALLER_DIR) / "Up.exe"); }
inline std::string demoSignature() {
    return testenv::readFile(std::filesystem::path(KELVO_DEMO_INSTALLER_DIR) / "Up.exe.sig");
}
#endif

// A detached signature by a key made here, not the program's.
inline std::string signWithAnotherKey(const std::string& bytes) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium");
    unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
    crypto_sign_keypair(pk, sk);
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), sk);
    return std::string(reinterpret_cast<char*>(sig), sizeof sig);
}

// The manifest's member of the program, as JSON members ("\"version\": \"2.6\", ...").
inline std::string manifestOf(const std::string& members) { return "{\"Kel_Music\": {" + members + "}}"; }

inline std::string newVersionManifest(const std::string& version = "2.6.0.0", bool forced = false) {
    return manifestOf("\"Support\": \"true\", \"version\": \"" + version +
                      "\", \"update\": \"修复若干问题\", \"download\": \"{base}/files/Up.exe\", \"uF\": " +
                      (forced ? "true" : "\"false\""));
}

class UpdateServer {
public:
    // manifestJson may use "{base}" for the server's address; signature
    // nullopt serves none.
    UpdateServer(const std::string& manifestJson, const std::string& installer,
                 const std::optional<std::string>& signature) {
        testenv::writeFile(dir_ / "files/Up.exe", installer);
        if (signature) testenv::writeFile(dir_ / "files/Up.exe.sig", *signature);
        Catalogue c;
        c.folder = dir_.path();
        c.manifestJson = manifestJson;
        c.installerFile = "files/Up.exe";
        ServerOptions options;
        options.port = 0;
        std::string error;
        server_ = ApiServer::create(std::move(c), options, &error);
        if (!server_) throw std::runtime_error("kelvo-api-server: " + error);
        server_->start();
    }
    std::string base() const { return server_->baseAddress(); }
    std::string manifestUrl() const { return base() + "/ver/vers.json"; }
    std::string installerUrl() const { return base() + "/files/Up.exe"; }

private:
    testenv::TempDir dir_;
    std::unique_ptr<ApiServer> server_;
};

}  // namespace updatetest
