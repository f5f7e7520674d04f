#pragma once
// The update check: the manifest fetched from the update server, read into
// the notice the update window shows, and the texts of the download's
// progress line.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What the update window shows. packageUrl is the installer address or one
// of the markers kNoticeOnly and kSwitchedOff.
struct UpdateNotice {
    std::string title;
    std::string subtitle;
    std::string logText;
    std::string packageUrl;
    bool forced = false;
};

// A notice with nothing to install: one button, "我知道了".
inline constexpr const char* kNoticeOnly = "New";
// The running version is switched off: one button, "退出程序".
inline constexpr const char* kSwitchedOff = "NoShow";

// The notice for a manifest body (UTF-8 text) as read for the application
// key and this copy's version; nullopt when nothing is shown (an up-to-date
// copy in silent mode). A body that is not JSON gives the connection notice.
std::optional<UpdateNotice> updateNoticeFor(std::string_view body, const std::string& applicationKey,
                                            const std::string& version, bool silent);

// The built-in manifest address (the update server's "/ver/vers.json").
std::string defaultManifestAddress();

// A manifest is taken over HTTPS, or over plain HTTP from this machine only
// (loopback), since nothing else vouches for an unencrypted reply.
bool manifestAddressAllowed(const std::string& url);

// The manifest's body; "" when the request fails or an address is refused:
// the first one or any a redirect leads to (at most kMaxManifestRedirects).
inline constexpr int kMaxManifestRedirects = 10;
std::string fetchManifest(const std::string& url);

// The progress line's speed: below 512 (speed ÷ 1024 rounds to 0) the speed
// to one decimal + "KB/S", else speed ÷ 1024 to one decimal + "MB/S", both in
// their shortest form.
std::string updateSpeedText(float speed);
// The whole part of fraction × 100.
int updatePercent(float fraction);
