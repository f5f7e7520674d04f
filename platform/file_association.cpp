/*
 * Registers and removes the program as the handler for the audio extensions listed in
 * extensionTable. typesOf turns extensions into MIME types, desktopEntryText builds the entry's
 * text, and writeIfChanged hands each file to writeDesktopFile, which writes it whole through a
 * temporary file and a rename. updateMimeapps reads mimeapps.list, and updatedMimeapps rewrites
 * its [Default Applications] keys with withEntryFirst. refreshDesktopDatabase finds
 * update-desktop-database in PATH, spawns it, waits for it through a pidfd or by polling, and
 * kills it at the deadline or when wakeFd is readable.
 */
#include "platform/file_association.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/files.h"
#include "platform/regular_file.h"

// Passed to posix_spawn so the child inherits this process's environment.
extern char** environ;

namespace {

// The names freedesktop.org.xml declares: the type first, then the aliases
// that other programs still write into mimeapps.list.
struct ExtensionTypes {
    std::string_view extension;
    std::vector<std::string_view> types;
};
// Built once on first use. mimeTypesForExtension compares extensions exactly, so "MP3" or ".mp3"
// finds nothing.
const std::vector<ExtensionTypes>& extensionTable() {
    static const std::vector<ExtensionTypes> table = {
        {"mp3", {"audio/mpeg"}},
        {"wav", {"audio/x-wav"}},
        {"flac", {"audio/flac"}},
        {"wma", {"audio/x-ms-wma"}},
        {"m4a", {"audio/mp4", "audio/x-m4a"}},
        {"ogg", {"audio/ogg", "audio/x-vorbis+ogg"}},
        {"ape", {"audio/x-ape"}},
    };
    return table;
}

// Only an absolute value is used. With XDG_CONFIG_HOME="cfg" and HOME=/home/u the result is
// "/home/u/.config". With HOME unset it is the bare fallback, "/.config".
std::string baseDir(const char* variable, const char* fallback) {
    if (const char* x = std::getenv(variable); x && *x == '/') return x;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "") + fallback;
}

constexpr std::string_view kDefaultsSection = "[Default Applications]";

// A trailing '\r' is also dropped, so lines of a file with CRLF endings compare like LF lines.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

// A final '\n' adds no empty last line: "a\n\nb\n" gives "a", "", "b". Empty text gives no lines
// at all.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.emplace_back(text, start, end - start);
        start = end + 1;
    }
    return lines;
}

// The list with `entry` first and every other desktop id kept after it, so
// the earlier handlers stay as fallbacks.
std::string withEntryFirst(std::string_view list, bool add) {
    // With add, "other.desktop ; kelvo-audio-files.desktop;;x" becomes
    // "kelvo-audio-files.desktop;other.desktop;x;". Without add it becomes "other.desktop;x;".
    // Empty ids and earlier copies of the entry are dropped. The result is empty only when
    // removing leaves nothing.
    std::string out;
    if (add) {
        out = kAssociationEntryName;
        out += ';';
    }
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find(';', start);
        if (end == std::string_view::npos) end = list.size();
        std::string_view id = trimmed(list.substr(start, end - start));
        if (!id.empty() && id != kAssociationEntryName) {
            out += id;
            out += ';';
        }
        start = end + 1;
    }
    return out;
}

// Edits only keys that sit inside a [Default Applications] section and name one of the types. On
// removal a key whose value ends up empty is deleted. On add, each type that had no key gets
// "type=entry;" inserted into the section. Every output line ends with '\n'.
std::string updatedMimeapps(const std::string& old, const std::vector<std::string>& types, bool add) {
    std::vector<std::string> lines = splitLines(old);
    std::vector<bool> seen(types.size(), false);
    bool inDefaults = false;
    // When the section is followed by a blank line and another section, the new keys go before
    // that blank line.
    std::ptrdiff_t sectionEnd = -1;  // index after the section's last non-blank line
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = trimmed(lines[i]);
        if (!line.empty() && line.front() == '[') {
            inDefaults = line == kDefaultsSection;
            // A section header that appears again restarts sectionEnd, so missing keys go into the
            // last [Default Applications] block.
            if (inDefaults) sectionEnd = static_cast<std::ptrdiff_t>(i) + 1;
            continue;
        }
        if (!inDefaults) continue;
        if (!line.empty()) sectionEnd = static_cast<std::ptrdiff_t>(i) + 1;
        std::size_t eq = line.find('=');
        // A found '=' means the line is not empty, so reading front() is fine here. Comment lines
        // and lines without '=' stay as they are.
        if (eq == std::string_view::npos || line.front() == '#') continue;
        std::string_view key = trimmed(line.substr(0, eq));
        // The key is trimmed first, so "audio/mpeg = a.desktop" matches "audio/mpeg".
        auto it = std::find(types.begin(), types.end(), key);
        if (it == types.end()) continue;
        std::string value = withEntryFirst(line.substr(eq + 1), add);
        seen[static_cast<std::size_t>(it - types.begin())] = true;
        if (value.empty()) {
            // i-- makes the loop's ++i look at the line that moved into slot i. At i == 0 the
            // unsigned value wraps and comes back to 0, which is defined.
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i--));
            continue;
        }
        // Rewritten without blanks around '=': "audio/mpeg = a.desktop" becomes
        // "audio/mpeg=kelvo-audio-files.desktop;a.desktop;".
        lines[i] = std::string(key) + '=' + value;
    }
    // Removal never adds a section or keys. An emptied section header stays in the file.
    if (!add) {
        std::string out;
        for (const std::string& line : lines) out += line + '\n';
        return out;
    }
    std::vector<std::string> missing;
    for (std::size_t t = 0; t < types.size(); ++t)
        if (!seen[t]) missing.push_back(types[t] + '=' + std::string(kAssociationEntryName) + ';');
    if (sectionEnd < 0) {
        // Adds a blank line so the new section is set apart from non-blank text before it. Empty
        // text gives just the header and the keys.
        if (!lines.empty() && !trimmed(lines.back()).empty()) lines.emplace_back();
        lines.emplace_back(kDefaultsSection);
        sectionEnd = static_cast<std::ptrdiff_t>(lines.size());
    }
    // Keys go right after the section's last non-blank line, in the order the types were given.
    lines.insert(lines.begin() + sectionEnd, missing.begin(), missing.end());
    std::string out;
    for (const std::string& line : lines) out += line + '\n';
    return out;
}

// Gives "what: " followed by the C library's text for the error number.
std::string failure(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

// Unchanged files are not rewritten, so a second run touches nothing.
bool writeIfChanged(const std::string& path, const std::string& bytes) {
    // A missing or unreadable file does not compare equal, so it is written.
    if (auto old = readWholeFile(path); old && old->bytes == bytes) return true;
    return writeDesktopFile(path, bytes).empty();
}

}  // namespace

// Returns every name the extension has, the main type first: "m4a" gives
// {"audio/mp4","audio/x-m4a"}.
std::vector<std::string> mimeTypesForExtension(std::string_view extension) {
    for (const ExtensionTypes& e : extensionTable())
        if (e.extension == extension) return {e.types.begin(), e.types.end()};
    return {};
}

std::string desktopExecArgument(std::string_view argument) {
    // Quoted only when it must be: xdg-open and xdg-mime of xdg-utils 1.1
    // take the Exec's first word as it stands and cannot follow quotes.
    constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    // An empty argument is quoted as "", so it still counts as one argument.
    const bool quote = argument.empty() || argument.find_first_of(reserved) != std::string_view::npos;
    std::string quoted = quote ? "\"" : "";
    for (char c : argument) {
        // For a$b the first pass gives "a\$b" in quotes. The second pass doubles that backslash,
        // giving "a\\$b". An unquoted 50% becomes 50%%.
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += '\\';
        // '%' is doubled whether or not the argument is quoted, so the launcher never reads it as
        // a field code.
        if (c == '%') quoted += '%';
        quoted += c;
    }
    if (quote) quoted += '"';
    // The desktop-file string level.
    std::string value;
    // Escapes are applied to the already quoted text. A backslash added by the first pass is
    // therefore doubled here too.
    for (char c : quoted) {
        switch (c) {
            case '\\': value += "\\\\"; break;
            case '\n': value += "\\n"; break;
            case '\t': value += "\\t"; break;
            case '\r': value += "\\r"; break;
            default: value += c;
        }
    }
    return value;
}

// With HOME=/home/u and XDG_DATA_HOME unset this gives "/home/u/.local/share/applications".
std::string desktopApplicationsDir() { return baseDir("XDG_DATA_HOME", "/.local/share") + "/applications"; }

std::string mimeappsListPath() { return baseDir("XDG_CONFIG_HOME", "/.config") + "/mimeapps.list"; }

namespace {

// Types keep their first-seen order with duplicates dropped. An extension not in the table adds
// nothing.
std::vector<std::string> typesOf(const std::vector<std::string>& extensions) {
    std::vector<std::string> types;
    for (const std::string& extension : extensions)
        for (std::string& type : mimeTypesForExtension(extension))
            if (std::find(types.begin(), types.end(), type) == types.end()) types.push_back(std::move(type));
    return types;
}

// An unreadable list is not replaced: that would lose its other lines.
bool updateMimeapps(const std::vector<std::string>& types, bool add) {
    const std::string listPath = mimeappsListPath();
    std::string oldList;
    // The list is read up to 1 MiB. An existing file that cannot be read (or is larger than that)
    // gives false, as does a failing access other than ENOENT. A missing file counts as done when
    // removing. When adding, a missing file is built from empty text.
    if (auto old = readWholeFile(listPath, 1 << 20)) {
        oldList = std::move(old->bytes);
    } else if (::access(listPath.c_str(), F_OK) == 0 || errno != ENOENT) {
        return false;
    } else if (!add) {
        return true;
    }
    // When removing leaves the text unchanged, nothing is written.
    return writeIfChanged(listPath, updatedMimeapps(oldList, types, add));
}

std::string entryPath() { return desktopApplicationsDir() + "/" + std::string(kAssociationEntryName); }

}  // namespace

// Name, Comment and Icon go in as given. Only the program path goes through desktopExecArgument,
// and the "%f" after it is left for the launcher to replace with one file path.
std::string desktopEntryText(const DesktopAssociation& association, const std::vector<std::string>& types) {
    std::string entry = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
    entry += "Name=" + association.name + "\n";
    if (!association.comment.empty()) entry += "Comment=" + association.comment + "\n";
    if (!association.icon.empty()) entry += "Icon=" + association.icon + "\n";
    entry += "Exec=" + desktopExecArgument(association.programPath) + " %f\n";
    entry += "Terminal=false\nCategories=AudioVideo;Audio;Player;\n";
    // With no types this is the menu entry: it has no MimeType and no NoDisplay line.
    if (!types.empty()) {
        entry += "MimeType=";
        for (const std::string& type : types) entry += type + ';';
        entry += "\nNoDisplay=true\n";
    }
    return entry;
}

bool writeDesktopAssociation(const DesktopAssociation& association) {
    const std::vector<std::string> types = typesOf(association.extensions);
    // Both steps run even when the first fails, so mimeapps.list is still updated. The result is
    // true only when both succeed.
    const bool entryWritten = writeIfChanged(entryPath(), desktopEntryText(association, types));
    const bool listWritten = updateMimeapps(types, true);
    return entryWritten && listWritten;
}

bool removeDesktopAssociation(const std::vector<std::string>& extensions) {
    // A missing entry counts as removed, so removing twice succeeds.
    const bool entryRemoved = ::unlink(entryPath().c_str()) == 0 || errno == ENOENT;
    const bool listWritten = updateMimeapps(typesOf(extensions), false);
    return entryRemoved && listWritten;
}

std::string writeDesktopFile(const std::string& path, std::string_view bytes) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (ec) return "cannot make its folder: " + ec.message();
    // mkostemp replaces the six X's with a unique suffix and creates the file with mode 0600. That
    // is why fchmod then sets 0644.
    std::string temp = path + ".XXXXXX";
    FileDescriptor fd(mkostemp(temp.data(), O_CLOEXEC));
    if (!fd.valid()) return failure("cannot make a file beside it", errno);
    std::string error;
    if (fchmod(fd.get(), 0644) != 0)
        error = failure("chmod", errno);
    else if (!writeAll(fd.get(), bytes.data(), bytes.size()))
        error = failure("write", errno);
    else if (fsync(fd.get()) != 0)
        error = failure("fsync", errno);
    // A full disk may only tell at the close.
    if (::close(fd.release()) != 0 && error.empty()) error = failure("close", errno);
    // Renaming within one folder replaces the old file in one step. Readers see either the old
    // bytes or the new ones.
    if (error.empty() && std::rename(temp.c_str(), path.c_str()) != 0) error = failure("rename", errno);
    // After a failure the temporary file is deleted. After success its name no longer exists.
    if (!error.empty()) ::unlink(temp.c_str());
    return error;
}

namespace {

// The program of that name in PATH; "" when there is none.
std::string programInPath(std::string_view name) {
    // PATH unset or empty falls back to three standard folders. Empty and relative entries are
    // skipped: "::bin:/usr/bin" tries only /usr/bin. The first regular, executable file wins.
    const char* path = std::getenv("PATH");
    std::string_view dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!dirs.empty()) {
        const std::size_t colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        // The last entry has no colon after it; setting dirs to empty ends the loop after it.
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
        if (dir.empty() || dir.front() != '/') continue;
        std::string candidate = std::string(dir) + "/" + std::string(name);
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

}  // namespace

// Returns NoTool without spawning anything when the tool is not found. Failed covers a spawn
// error, a run stopped at the limit or by wakeFd, and a nonzero or signal exit.
DesktopDatabaseRefresh refreshDesktopDatabase(const std::string& folder, std::chrono::milliseconds limit, int wakeFd) {
    const std::string program = programInPath("update-desktop-database");
    if (program.empty()) return DesktopDatabaseRefresh::NoTool;
    // The strings live in argv for the whole call. pointers holds mutable char* into them, ending
    // with the null that posix_spawn needs.
    std::vector<std::string> argv = {program, folder};
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return DesktopDatabaseRefresh::Failed;
    // It says what it thinks of every other entry in the folder; that is not ours to show.
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child starts with no blocked signals and every signal at its default action. Without
    // this, a mask or an ignored signal set here would carry over through exec.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // The full path found above is spawned, so PATH is not searched again.
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, &attr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0) return DesktopDatabaseRefresh::Failed;

    // The child is not reaped before the waitpid below, so its pid stays its own.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Rounds up and never goes below 0: 0.4 ms left gives 1, an overrun gives 0.
    auto msLeft = [&] {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
    };
    int status = 0;
    bool ended = false;
    // Called directly: the C library of Debian 12 declares these two without C linkage.
    FileDescriptor pidFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (pidFd.valid()) {
        // poll ignores an entry with a negative fd, so with wakeFd -1 only the child and the time
        // count.
        pollfd fds[2] = {{pidFd.get(), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        int n = 0;
        // After an interrupt, poll restarts with the time that is left, not the full limit.
        while ((n = ::poll(fds, 2, msLeft())) < 0 && errno == EINTR) {
        }
        // The child counts as ended only when its pidfd is readable. A time-out or a wake leaves
        // ended false, and the child is killed.
        ended = n > 0 && (fds[0].revents & POLLIN);
    } else {
        // Without a pidfd (an old kernel, a filter on the call): a look every 10 ms.
        pollfd wake{wakeFd, POLLIN, 0};
        // waitpid with WNOHANG reaps the child and fills status as soon as it has exited. The loop
        // also stops when time is up or wakeFd becomes readable.
        while (!(ended = ::waitpid(pid, &status, WNOHANG) == pid) && msLeft() > 0 && ::poll(&wake, 1, 10) <= 0) {
        }
    }
    if (!ended) {
        // Signalling through the pidfd reaches only this child.
        if (pidFd.valid())
            ::syscall(SYS_pidfd_send_signal, pidFd.get(), SIGKILL, nullptr, 0);
        else
            ::kill(pid, SIGKILL);
    }
    // With a pidfd the child is not yet reaped. Without one, it still needs reaping only after the
    // kill. This waits until it is gone.
    if (pidFd.valid() || !ended) {
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // A stopped run is Failed even if the child exited on its own just before the kill.
    if (!ended) return DesktopDatabaseRefresh::Failed;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? DesktopDatabaseRefresh::Refreshed
                                                         : DesktopDatabaseRefresh::Failed;
}
