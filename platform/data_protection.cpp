#include "platform/data_protection.h"

#include "platform/files.h"

#include <sodium.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

constexpr const char* kKeyFileName = "protection.key";
using Key = std::array<unsigned char, crypto_secretbox_KEYBYTES>;

// Closes a descriptor when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

// Wipes the key's bytes when it goes out of scope.
struct KeyGuard {
    Key key{};
    ~KeyGuard() { sodium_memzero(key.data(), key.size()); }
};

bool sodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string configFolder() {
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return x;
    if (const char* h = std::getenv("HOME"); h && *h == '/') return std::string(h) + "/.config";
    return {};
}

// Makes every missing folder of an absolute path, each 0700.
void makeFolders(const std::string& path) {
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string part = path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
        if (slash == std::string::npos) return;
    }
}

// The key folder, opened without following a link, when it is ours; a
// folder others may write to (made under a loose umask) is closed to them
// first, so no one else can take the key's name.
int openKeyFolder(bool create) {
    const std::string base = configFolder();
    if (base.empty()) return -1;
    const std::string folder = base + "/kelvo";
    if (create) makeFolders(folder);
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.ok()) return -1;
    struct stat st {};
    if (::fstat(dir.get(), &st) != 0 || st.st_uid != ::geteuid()) return -1;
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && ::fchmod(dir.get(), st.st_mode & 0755) != 0) return -1;
    return dir.release();
}

// Puts a new key in place unless one is there already: written in full under
// a temporary name, then linked to its name, which never replaces a file, so
// two programs starting at once agree on one key.
void createKeyFile(int dir) {
    KeyGuard fresh;
    randombytes_buf(fresh.key.data(), fresh.key.size());
    unsigned char tag[8];
    randombytes_buf(tag, sizeof tag);
    std::string temp = ".protection.key.";
    for (unsigned char b : tag) {
        static constexpr char kHex[] = "0123456789abcdef";
        temp += kHex[b >> 4];
        temp += kHex[b & 15];
    }
    {
        Fd out(::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out.ok()) return;
        if (!writeAll(out.get(), fresh.key.data(), fresh.key.size()) || ::fsync(out.get()) != 0) {
            ::unlinkat(dir, temp.c_str(), 0);
            return;
        }
    }
    (void)::linkat(dir, temp.c_str(), dir, kKeyFileName, 0);  // EEXIST: another program's key stands
    ::unlinkat(dir, temp.c_str(), 0);
}

// The key, read from a regular file of this user's that holds exactly a key.
bool readKey(bool create, Key& key) {
    if (!sodiumReady()) return false;
    Fd dir(openKeyFolder(create));
    if (!dir.ok()) return false;
    Fd in(::openat(dir.get(), kKeyFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!in.ok() && errno == ENOENT && create) {
        createKeyFile(dir.get());
        in.reset(::openat(dir.get(), kKeyFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    }
    if (!in.ok()) return false;
    struct stat st {};
    if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        st.st_size != static_cast<off_t>(key.size()))
        return false;
    // Ours but readable by others (changed by hand): closed again.
    if ((st.st_mode & 077) != 0 && ::fchmod(in.get(), 0600) != 0) return false;
    std::size_t got = 0;
    while (got < key.size()) {
        ssize_t n = ::read(in.get(), key.data() + got, key.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string dataProtectionKeyPath() {
    const std::string base = configFolder();
    return base.empty() ? std::string() : base + "/kelvo/" + kKeyFileName;
}

std::optional<std::string> protectText(std::string_view clear) {
    KeyGuard k;
    if (!readKey(true, k.key)) return std::nullopt;
    std::vector<unsigned char> sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + clear.size());
    unsigned char* nonce = sealed.data();
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(clear.data()),
                          clear.size(), nonce, k.key.data());
    std::string text(sodium_base64_encoded_len(sealed.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), sealed.data(), sealed.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1);  // the encoder's terminating NUL
    return text;
}

std::optional<std::string> unprotectText(std::string_view sealedText) {
    if (!sodiumReady()) return std::nullopt;
    const std::size_t minimum = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
    std::vector<unsigned char> sealed(sealedText.size() / 4 * 3 + 3);
    std::size_t size = 0;
    if (sodium_base642bin(sealed.data(), sealed.size(), sealedText.data(), sealedText.size(), nullptr, &size, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        size < minimum)
        return std::nullopt;
    KeyGuard k;
    if (!readKey(false, k.key)) return std::nullopt;
    std::string clear(size - minimum, '\0');
    if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(clear.data()),
                                   sealed.data() + crypto_secretbox_NONCEBYTES, size - crypto_secretbox_NONCEBYTES,
                                   sealed.data(), k.key.data()) != 0)
        return std::nullopt;
    return clear;
}
