#pragma once
// The catalogue kelvo-api-server serves: songs with their audio, lyrics and
// covers, playlists (the charts among them), users with password hashes,
// daily lists, hot comments, the update manifest and the installer.
//
// On disk a catalogue is a folder with catalogue.json and the media files it
// names by paths relative to the folder. Passwords are stored only as
// libsodium password hashes (crypto_pwhash_str).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct CatalogueArtist {
    std::int64_t id = 0;
    std::string name;
};

struct CatalogueComment {
    std::int64_t userId = 0;
    std::string content;
    std::int64_t timeMs = 0;
    std::int64_t likedCount = 0;
};

struct CatalogueSong {
    std::int64_t id = 0;
    std::string name;
    std::vector<CatalogueArtist> artists;
    std::int64_t albumId = 0;
    std::string album;
    std::int64_t durationMs = 0;
    std::string audioFile;  // relative to the catalogue folder; "" = none
    std::string coverFile;
    std::string lyric;
    std::string translatedLyric;
    bool vipOnly = false;
    std::vector<CatalogueComment> hotComments;
};

struct CataloguePlaylist {
    std::int64_t id = 0;
    std::string name;
    std::int64_t creatorId = 0;
    std::int64_t createTimeMs = 0;
    std::string description;
    std::string coverFile;
    bool isPrivate = false;  // shown only to its creator's session
    bool likedList = false;  // the creator's "liked songs" list
    std::vector<std::int64_t> trackIds;
};

struct CatalogueUser {
    std::int64_t id = 0;
    std::string nickname;
    std::string userName;
    std::string phone;
    std::string email;
    std::string passwordHash;  // "" = cannot log in with a password
    bool qrLogin = false;      // the account a scanned QR code logs in
    std::optional<std::int64_t> vipAnnualCount;  // present for VIP accounts only
    std::string avatarFile;
    std::vector<std::int64_t> playlistIds;
    std::vector<std::int64_t> dailySongIds;
};

struct Catalogue {
    std::filesystem::path folder;
    std::vector<CatalogueSong> songs;
    std::vector<CataloguePlaylist> playlists;
    std::vector<CatalogueUser> users;
    // The update manifest as JSON text; "{base}" stands for the server's
    // public base address.
    std::string manifestJson;
    std::string installerFile;
    std::string qrImageFile;
    int qrPollsPerStep = 2;
    int qrLifetimeSeconds = 300;

    // Reads folder/catalogue.json. Media paths must stay inside the folder.
    static std::optional<Catalogue> load(const std::filesystem::path& folder, std::string* error);

    const CatalogueSong* song(std::int64_t id) const;
    const CataloguePlaylist* playlist(std::int64_t id) const;
    const CatalogueUser* user(std::int64_t id) const;
    // A media path of the catalogue as a file path; "" for an empty name.
    std::filesystem::path mediaPath(const std::string& relative) const;
};

// A libsodium password hash of the password; "" when hashing failed.
std::string hashPassword(const std::string& password);
bool verifyPassword(const std::string& hash, const std::string& password);
