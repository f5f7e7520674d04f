#pragma once
// Per-user data protection: a secret kept at rest is sealed with a key that
// only this user can read, so a copy of the settings file alone gives nothing.
//
// The key is 32 random bytes in dataProtectionKeyPath(), a 0600 file made on
// first use without following links and without replacing a file that is
// already there; a key file that is not a regular file owned by this user is
// refused (protection then fails, it never falls back to the clear).
// Sealing is libsodium's secretbox (XSalsa20-Poly1305) with a random nonce;
// the sealed form is base64 text, so it can be stored as a text value.
//
// Safe from any thread.

#include <optional>
#include <string>
#include <string_view>

// $XDG_CONFIG_HOME/kelvo/protection.key (~/.config when XDG_CONFIG_HOME is unset).
std::string dataProtectionKeyPath();

// The sealed form of the text; nothing when no key can be had.
std::optional<std::string> protectText(std::string_view clear);

// The text back from its sealed form; nothing when the text is not one that
// this user's key sealed (a value stored in the clear, a changed or cut
// value, another key).
std::optional<std::string> unprotectText(std::string_view sealed);
