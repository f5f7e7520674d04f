#pragma once
// The test catalogue of the server tests and a server started on it.

#include <filesystem>
#include <memory>
#include <string>

#include "server/api_server.h"

extern const std::string kPng;
extern const std::string kMp3;
extern const std::string kInstaller;

// A small catalogue: three songs (one VIP-only, one without audio), a chart,
// a liked list and a private list, a phone user (VIP, password "pw-phone&#1"),
// an e-mail user ("e@x.org", "pw-mail"), a QR user and a commenter.
void writeTestCatalogue(const std::filesystem::path& folder, int qrPollsPerStep = 2);

// Serving the catalogue in the folder on a free port, or null (the test fails).
std::unique_ptr<ApiServer> startServer(const std::filesystem::path& folder, ServerOptions options = {});
