/*
 * Turns a store's pending changes into a journal file and back, and guards that file.
 * encodeJournal writes a head line, an id, a count and then each change as a line of numbers
 * followed by its raw bytes, with a checksum line at the end; decodeJournal reads the same layout
 * strictly through Reader and refuses the whole journal on any deviation. readJournalFile checks
 * the file's type, owner and size before it decodes. writeJournalFile replaces the journal in one
 * rename, setJournalAside renames a broken one out of the way, and JournalLock serialises programs
 * through flock on the store's folder.
 */
#include "platform/registry_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <thread>

#include "platform/files.h"
#include "platform/regular_file.h"

namespace {

constexpr std::string_view kMagic = "KELVO-PENDING-WRITES 1\n";
// A head line is a few numbers; anything longer is no journal.
constexpr std::size_t kMaxLineBytes = 256;
// A count above this is refused at the head, before any change is read.
constexpr std::uint64_t kMaxChanges = 1u << 20;

// FNV-1a: damage, not tampering, is what it has to show; the folder is the
// user's own.
std::uint64_t checksum(std::string_view bytes) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Always sixteen zero-padded lowercase digits, the only spelling readHex16 accepts: 255 gives
// 00000000000000ff.
std::string hex16(std::uint64_t v) {
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(v));
    return out;
}

// Reads the journal front to back; any deviation stops it for good.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    std::size_t at() const { return at_; }
    bool atEnd() const { return at_ == bytes_.size(); }

    bool literal(std::string_view text) {
        // substr stops at the end of the bytes, so a short tail compares unequal and the position
        // does not move.
        if (bytes_.substr(at_, text.size()) != text) return false;
        at_ += text.size();
        return true;
    }

    // One line's words (single spaces between them), without its newline.
    bool line(std::vector<std::string_view>& words) {
        // The position moves past the newline even when the words are refused; no caller reads on
        // after a refusal. An empty word, from a leading, trailing or doubled space or an empty
        // line, fails: "id 00ff" gives the words id and 00ff.
        const std::size_t end = bytes_.find('\n', at_);
        if (end == std::string_view::npos || end - at_ > kMaxLineBytes) return false;
        std::string_view rest = bytes_.substr(at_, end - at_);
        at_ = end + 1;
        words.clear();
        for (;;) {
            const std::size_t space = rest.find(' ');
            words.push_back(rest.substr(0, space));
            if (words.back().empty()) return false;
            if (space == std::string_view::npos) return true;
            rest.remove_prefix(space + 1);
        }
    }

    bool take(std::uint64_t size, std::string& out) {
        // Compared with what remains rather than by adding size to the position, so a huge size
        // cannot overflow.
        if (size > bytes_.size() - at_) return false;
        out.assign(bytes_.substr(at_, size));
        at_ += size;
        return true;
    }

private:
    std::string_view bytes_;
    std::size_t at_ = 0;
};

bool number(std::string_view word, std::uint64_t& out, int base = 10) {
    const char* end = word.data() + word.size();
    auto [ptr, ec] = std::from_chars(word.data(), end, out, base);
    // The whole word must be the number; "12x" or an empty word fails.
    return ec == std::errc() && ptr == end;
}

// Sixteen lowercase hex digits, as written: no other spelling of the number.
bool readHex16(std::string_view word, std::uint64_t& out) {
    if (word.size() != 16) return false;
    for (char c : word)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return number(word, out, 16);
}

bool typeOf(std::uint64_t n, RegistryType& type) {
    // Types 1 to 4 only; 0 is what encodeJournal writes as the base type when there is no base.
    if (n < 1 || n > 4) return false;
    type = static_cast<RegistryType>(n);
    return true;
}

std::optional<StoreChange> decodeChange(Reader& in) {
    std::vector<std::string_view> w;
    std::uint64_t madeAt, type, base, baseType, keySize, nameSize, valueSize, baseSize;
    // Nine words: change, the time made, the type, the base, the base type, then the sizes of key,
    // name, value and base value.
    if (!in.line(w) || w.size() != 9 || w[0] != "change" || !number(w[1], madeAt) || !number(w[2], type) ||
        !number(w[3], base) || !number(w[4], baseType) || !number(w[5], keySize) || !number(w[6], nameSize) ||
        !number(w[7], valueSize) || !number(w[8], baseSize))
        return std::nullopt;
    StoreChange c;
    // The time must fit the signed field, and a base above 2 is refused before the cast.
    if (madeAt > static_cast<std::uint64_t>(INT64_MAX) || !typeOf(type, c.value.type) || base > 2) return std::nullopt;
    c.madeAtMs = static_cast<std::int64_t>(madeAt);
    c.base = static_cast<StoreChange::Base>(base);
    if (c.base == StoreChange::Base::Present) {
        if (!typeOf(baseType, c.baseValue.type)) return std::nullopt;
    } else if (baseType != 0 || baseSize != 0) {
        return std::nullopt;
    }
    // The key may not be empty. The bytes follow in the order encodeJournal writes them, and a
    // newline must close the change.
    if (keySize == 0 || !in.take(keySize, c.key) || !in.take(nameSize, c.name) || !in.take(valueSize, c.value.bytes) ||
        !in.take(baseSize, c.baseValue.bytes) || !in.literal("\n"))
        return std::nullopt;
    return c;
}

}  // namespace

StoredValue storedValueOf(const RegistryValue& value) {
    StoredValue s{value.type, value.data};
    // A Dword is kept as four bytes, low byte first, in place of its data: 0x01020304 gives 04 03
    // 02 01.
    if (value.type == RegistryType::Dword) {
        s.bytes.clear();
        for (int i = 0; i < 4; ++i) s.bytes.push_back(static_cast<char>((value.dword >> (8 * i)) & 0xFF));
    }
    return s;
}

RegistryValue registryValueOf(const StoredValue& stored) {
    RegistryValue v{stored.type, stored.bytes, 0};
    if (stored.type == RegistryType::Dword)
        for (std::size_t i = 0; i < 4 && i < stored.bytes.size(); ++i)
            v.dword |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(stored.bytes[i])) << (8 * i);
    return v;
}

std::string journalPathOf(const std::string& store) { return store + ".pending"; }

std::uint64_t newJournalId() {
    std::uint64_t id = 0;
    // A short read or a zero from getrandom falls back to the clock mixed with the pid.
    if (getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id) || id == 0)
        id = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
             (static_cast<std::uint64_t>(::getpid()) << 40) ^ 1;
    return id;
}

std::string encodeJournal(const Journal& journal) {
    std::string out(kMagic);
    out += "id " + hex16(journal.id) + "\n";
    out += "changes " + std::to_string(journal.changes.size()) + "\n";
    for (const StoreChange& c : journal.changes) {
        const bool present = c.base == StoreChange::Base::Present;
        // A negative time is written as 0, since the reader takes it unsigned. Base type and size
        // are 0 unless the base is present.
        out += "change " + std::to_string(c.madeAtMs < 0 ? 0 : c.madeAtMs) + " " +
               std::to_string(static_cast<int>(c.value.type)) + " " + std::to_string(static_cast<int>(c.base)) + " " +
               std::to_string(present ? static_cast<int>(c.baseValue.type) : 0) + " " + std::to_string(c.key.size()) +
               " " + std::to_string(c.name.size()) + " " + std::to_string(c.value.bytes.size()) + " " +
               std::to_string(present ? c.baseValue.bytes.size() : 0) + "\n";
        out += c.key;
        out += c.name;
        out += c.value.bytes;
        if (present) out += c.baseValue.bytes;
        out += '\n';
    }
    // The checksum covers every byte before the end line, the same span decodeJournal sums.
    out += "end " + hex16(checksum(out)) + "\n";
    return out;
}

std::optional<Journal> decodeJournal(std::string_view bytes) {
    // Checked before any parsing, so oversized input costs nothing.
    if (bytes.size() > kJournalMaxBytes) return std::nullopt;
    Reader in(bytes);
    std::vector<std::string_view> w;
    Journal j;
    std::uint64_t count = 0;
    if (!in.literal(kMagic) || !in.line(w) || w.size() != 2 || w[0] != "id" || !readHex16(w[1], j.id) ||
        !in.line(w) || w.size() != 2 || w[0] != "changes" || !number(w[1], count) || count > kMaxChanges)
        return std::nullopt;
    for (std::uint64_t i = 0; i < count; ++i) {
        std::optional<StoreChange> c = decodeChange(in);
        if (!c) return std::nullopt;
        j.changes.push_back(std::move(*c));
    }
    // Where the summed bytes stop: the end line itself is not part of the sum.
    const std::size_t summed = in.at();
    std::uint64_t sum = 0;
    // Nothing may follow the end line.
    if (!in.line(w) || w.size() != 2 || w[0] != "end" || !readHex16(w[1], sum) ||
        !in.atEnd() || sum != checksum(bytes.substr(0, summed)))
        return std::nullopt;
    return j;
}

JournalFile readJournalFile(const std::string& path) {
    JournalFile f;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        // ENOENT leaves the result as constructed, with no detail.
        if (errno != ENOENT) {
            f.status = JournalFile::Unreadable;
            f.detail = std::strerror(errno);
        }
        return f;
    }
    // From here on, every refusal is Damaged unless set otherwise.
    f.status = JournalFile::Damaged;
    if (!S_ISREG(st.st_mode)) {
        f.detail = "not a regular file";
        return f;
    }
    // Only a journal owned by the effective user is read.
    if (st.st_uid != ::geteuid()) {
        f.detail = "owned by another user";
        return f;
    }
    if (static_cast<std::uint64_t>(st.st_size) > kJournalMaxBytes) {
        f.detail = "larger than a journal can be";
        return f;
    }
    // Cleared so that a failure that sets no errno gives the generic detail. ENOENT here means the
    // file went away after the lstat, and counts as absent.
    errno = 0;
    const std::optional<WholeFile> whole = readWholeFile(path, kJournalMaxBytes);
    if (!whole) {
        f.status = errno == ENOENT ? JournalFile::Absent : JournalFile::Unreadable;
        f.detail = errno ? std::strerror(errno) : "could not be read";
        return f;
    }
    std::optional<Journal> journal = decodeJournal(whole->bytes);
    if (!journal) {
        f.detail = "not a whole journal";
        return f;
    }
    f.status = JournalFile::Read;
    f.journal = std::move(*journal);
    return f;
}

bool writeJournalFile(const std::string& path, const Journal& journal, std::string& error) {
    const std::string bytes = encodeJournal(journal);
    if (bytes.size() > kJournalMaxBytes) {
        error = "larger than a journal can be";
        return false;
    }
    // mkostemp fills in the X's with a name no other file has.
    std::string temp = path + ".tmp-XXXXXX";
    FileDescriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.valid()) {
        error = std::strerror(errno);
        return false;
    }
    auto fail = [&] {
        error = std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    };
    // The data reaches the disk before the rename, so the journal's name never points at partial
    // contents; any failure removes the temporary file.
    if (::fchmod(fd.get(), 0600) != 0 || !writeAll(fd.get(), bytes.data(), bytes.size()) || ::fsync(fd.get()) != 0)
        return fail();
    // release hands the descriptor over, so FileDescriptor does not close it a second time.
    if (::close(fd.release()) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) return fail();
    // The rename itself is kept only once the folder is synced.
    const std::string folder = std::filesystem::path(path).parent_path().string();
    FileDescriptor dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A failed folder sync is not reported; the journal is already in place.
    if (dir.valid()) (void)::fsync(dir.get());
    return true;
}

// The name carries the local time, and -2, -3 and so on are appended until no file of that name
// exists.
std::string besideWithTime(const std::string& path, std::string_view tag) {
    char stamp[32];
    const std::time_t t = std::time(nullptr);
    std::tm tm {};
    ::localtime_r(&t, &tm);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    const std::string base = path + "." + std::string(tag) + "-" + stamp;
    std::string name = base;
    for (int n = 2; ::access(name.c_str(), F_OK) == 0; ++n) name = base + "-" + std::to_string(n);
    return name;
}

std::string setJournalAside(const std::string& path) {
    const std::string aside = besideWithTime(path, "broken");
    // Empty when the rename fails, and the file then stays where it was.
    return ::rename(path.c_str(), aside.c_str()) == 0 ? aside : std::string();
}

JournalLock::JournalLock(const std::string& store) {
    const std::string folder = std::filesystem::path(store).parent_path().string();
    fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    // Another program holds it only while it reads or writes one small file.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Polled every 5 ms rather than blocking. After two seconds, or on any error other than a held
    // lock or an interrupt, it returns without waiting further.
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() > giveUp) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

JournalLock::~JournalLock() {
    // Closing the descriptor also releases the flock.
    if (fd_ >= 0) ::close(fd_);
}
