/*
 * Text helpers for HTTP headers, URLs and cookies, built on one small case-aware matcher. equalAt
 * compares a mark at one index, and findText and rfindText scan forward or backward with it. The
 * higher helpers (replacing, text left of or after a mark, host and path parsing, cookie merging)
 * are layered on those scans and on splitText. Case folding touches only the ASCII letters, so the
 * bytes of multi-byte UTF-8 text pass through unchanged. No state is shared: each function reads
 * its arguments and returns a new value.
 */
#include "online/http_text.h"

#include <algorithm>
#include <charconv>

namespace {

char lowerChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equalAt(std::string_view text, std::size_t at, std::string_view mark, bool ignoreCase) {
    // The bounds test comes first, so the loop never indexes past the end of text.
    if (at + mark.size() > text.size()) return false;
    for (std::size_t i = 0; i < mark.size(); ++i) {
        char a = text[at + i], b = mark[i];
        if (ignoreCase ? lowerChar(a) != lowerChar(b) : a != b) return false;
    }
    return true;
}

std::size_t rfindText(std::string_view text, std::string_view mark, std::size_t lastStart, bool ignoreCase) {
    if (mark.size() > text.size()) return std::string_view::npos;
    // The search starts at lastStart, clamped to the last index where mark still fits. For
    // example, with a text of 10, a mark of 3 and lastStart 20, it starts at 7. The size test
    // above keeps text.size() - mark.size() from wrapping.
    std::size_t i = std::min(lastStart, text.size() - mark.size());
    for (;;) {
        if (equalAt(text, i, mark, ignoreCase)) return i;
        // i is unsigned, so index 0 is tested and then the loop stops explicitly instead of
        // decrementing below zero.
        if (i == 0) return std::string_view::npos;
        --i;
    }
}

}  // namespace

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lowerChar(c);
    return out;
}

std::size_t findText(std::string_view text, std::string_view mark, std::size_t from, bool ignoreCase) {
    // An empty mark matches at from itself, as std::string_view::find does, and a from past the
    // end gives npos.
    if (mark.empty()) return from <= text.size() ? from : std::string_view::npos;
    for (std::size_t i = from; i + mark.size() <= text.size(); ++i) {
        if (equalAt(text, i, mark, ignoreCase)) return i;
    }
    return std::string_view::npos;
}

bool containsText(std::string_view text, std::string_view mark, bool ignoreCase) {
    return findText(text, mark, 0, ignoreCase) != std::string_view::npos;
}

std::string replaceAllText(std::string_view text, std::string_view mark, std::string_view with, bool ignoreCase) {
    // An empty mark would match everywhere without moving pos forward, so the text comes back
    // unchanged.
    if (mark.empty()) return std::string(text);
    std::string out;
    std::size_t pos = 0;
    for (;;) {
        std::size_t f = findText(text, mark, pos, ignoreCase);
        if (f == std::string_view::npos) break;
        out.append(text.substr(pos, f - pos));
        out.append(with);
        // The search resumes after each match, so matches never overlap and the inserted text is
        // never searched again. For example, replacing "aa" in "aaa" replaces once and keeps the
        // last "a".
        pos = f + mark.size();
    }
    out.append(text.substr(pos));
    return out;
}

std::vector<std::string> splitText(std::string_view text, std::string_view separator) {
    std::vector<std::string> parts;
    // Any non-empty text gives one more element than it has separators. For example, "a;;b" split
    // on ";" gives "a", "" and "b".
    if (text.empty()) return parts;
    std::size_t pos = 0;
    for (;;) {
        std::size_t f = text.find(separator, pos);
        if (f == std::string_view::npos) {
            parts.emplace_back(text.substr(pos));
            break;
        }
        parts.emplace_back(text.substr(pos, f - pos));
        pos = f + separator.size();
    }
    return parts;
}

std::string trimBlanks(std::string_view text) {
    // Only space and tab count as blanks; CR, LF and other spaces stay.
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    std::size_t b = 0, e = text.size();
    while (b < e && blank(text[b])) ++b;
    while (e > b && blank(text[e - 1])) --e;
    return std::string(text.substr(b, e - b));
}

std::string capitalizeFirstLetter(std::string_view text) {
    std::string out(text);
    if (!out.empty()) out[0] = upperChar(out[0]);
    return out;
}

std::string normalizeHeaderBlock(std::string_view block) {
    std::string out;
    bool first = true;
    for (const std::string& line : splitText(block, "\r\n")) {
        std::size_t colon = line.find(':');
        // Lines without a colon are dropped, such as a status line or an empty line.
        if (colon == std::string::npos) continue;
        std::string name;
        bool firstPart = true;
        // Only the first letter of each part is raised and the other letters keep their case. For
        // example, "content-type: text/html" becomes "Content-Type: text/html", and the value from
        // the colon on is copied as is.
        for (const std::string& part : splitText(std::string_view(line).substr(0, colon), "-")) {
            if (!firstPart) name += '-';
            name += capitalizeFirstLetter(part);
            firstPart = false;
        }
        if (!first) out += "\r\n";
        out += name;
        out += line.substr(colon);
        first = false;
    }
    return out;
}

std::string valueAfterColon(std::string_view text) {
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return {};
    return trimBlanks(text.substr(colon + 1));
}

std::string hostOfUrl(std::string_view url, bool keepPort) {
    std::string u = lowerAscii(url);
    // The appended slash guarantees that the find below locates an end for the host, even for a
    // url such as "example.com" with no path.
    if (u.empty() || u.back() != '/') u += '/';
    std::size_t begin;
    if (u.rfind("https://", 0) == 0) {
        begin = 8;
    } else {
        // Only a scheme at the start counts; "http://" inside a query is no host.
        if (u.rfind("http://", 0) != 0) u.insert(0, "http://");
        begin = 7;
    }
    std::size_t end = u.find('/', begin);
    std::string host = u.substr(begin, end - begin);
    // The query or fragment ends the host too.
    std::size_t q = host.find_first_of("?#");
    if (q != std::string::npos) host.resize(q);
    if (!keepPort) {
        // An IPv6 literal keeps everything up to its "]", so "[::1]:8080" gives "[::1]"; any other
        // host is cut at its first colon.
        if (!host.empty() && host[0] == '[') {
            std::size_t close = host.find(']');
            if (close != std::string::npos) host.resize(close + 1);
        } else {
            std::size_t colon = host.find(':');
            if (colon != std::string::npos) host.resize(colon);
        }
    }
    return host;
}

int portOfUrl(std::string_view url) {
    std::string host = hostOfUrl(url, true);
    std::size_t colon = host.rfind(':');
    std::size_t bracket = host.rfind(']');
    // The last colon counts only when it lies after any "]", so the colons inside "[::1]" are
    // never read as a port.
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        int port = 0;
        std::string_view digits = std::string_view(host).substr(colon + 1);
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
        // The port must be all digits and within 1..65535. Otherwise, as with "host:abc" or
        // "host:0", the scheme's default is used.
        if (ec == std::errc() && p == digits.data() + digits.size() && port > 0 && port < 65536) return port;
    }
    // Any url starting with "https", in any letter case, defaults to 443; every other url defaults
    // to 80.
    return lowerAscii(url).rfind("https", 0) == 0 ? 443 : 80;
}

std::string pathOfUrl(std::string_view url) {
    std::string host = hostOfUrl(url, false);
    std::size_t from = url.find("://");
    from = from == std::string_view::npos ? 0 : from + 3;
    // hostOfUrl lower-cases the host, so the host is found again in the original url while
    // ignoring case, which keeps the path's letter case. The search starts after "://" so that the
    // scheme itself is not matched.
    std::size_t at = findText(url, host, from, true);
    if (at == std::string_view::npos) return "/";
    std::size_t slash = url.find('/', at + host.size());
    std::size_t query = url.find('?', at + host.size());
    if (slash == std::string_view::npos && query == std::string_view::npos) return "/";
    // A query straight after the host still needs the root path in front.
    if (query != std::string_view::npos && (slash == std::string_view::npos || query < slash)) {
        return "/" + std::string(url.substr(query));
    }
    return std::string(url.substr(slash));
}

std::string textLeftOfMark(std::string_view text, std::string_view mark, int start, bool ignoreCase) {
    std::size_t at;
    if (start < 0) {
        std::size_t back = static_cast<std::size_t>(-start) - 1;
        if (back > text.size()) return {};
        // The backward search begins back characters before the end, clamped to where mark fits.
        // For example, "a.b.c" with "." and start -1 finds the dot at index 3 and gives "a.b".
        at = rfindText(text, mark, text.size() - back, ignoreCase);
    } else {
        // start is 1-based, so both 1 and 0 search from index 0.
        std::size_t from = start > 1 ? static_cast<std::size_t>(start - 1) : 0;
        at = findText(text, mark, from, ignoreCase);
    }
    // The searches report a match for an empty mark, but an empty mark still gives "".
    if (at == std::string_view::npos || mark.empty()) return {};
    return std::string(text.substr(0, at));
}

std::string textAfterMark(std::string_view text, std::string_view mark, int start, bool ignoreCase) {
    if (mark.empty()) return {};
    std::size_t at;
    if (start < 0) {
        std::size_t from = static_cast<std::size_t>(-start) - 1;
        // For example, "a.b.c" with "." and start -1 searches from index 0, finds the dot at 1 and
        // gives "b.c"; the default start 0 instead finds the dot at 3 and gives "c".
        at = findText(text, mark, from, ignoreCase);
    } else {
        // Position length - start + 1 (1-based) is index length - start.
        if (static_cast<std::size_t>(start) > text.size()) return {};
        at = rfindText(text, mark, text.size() - static_cast<std::size_t>(start), ignoreCase);
    }
    if (at == std::string_view::npos) return {};
    return std::string(text.substr(at + mark.size()));
}

std::string findHeaderValue(std::string_view block, std::string_view name) {
    for (const std::string& line : splitText(block, "\r\n")) {
        // The match is case-sensitive and at the line start only, so the first line beginning with
        // name wins, even when name is a prefix of a longer header name.
        if (line.rfind(name, 0) == 0) {
            return textAfterMark(line, std::string(name) + ": ");
        }
    }
    return {};
}

std::string cookieName(std::string_view entry) {
    std::size_t eq = entry.find('=');
    // The name is the text before the first "=", trimmed; an entry without "=" is its own name.
    return trimBlanks(eq == std::string_view::npos ? entry : entry.substr(0, eq));
}

bool cookieListHasName(const std::vector<std::string>& entries, std::string_view name) {
    return std::any_of(entries.begin(), entries.end(), [&](const std::string& e) { return cookieName(e) == name; });
}

int indexOfEntry(const std::vector<std::string>& list, std::string_view text) {
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i] == text) return static_cast<int>(i) + 1;
    }
    return -1;
}

std::string removeDuplicateEntries(std::string_view text, std::string_view separator) {
    std::vector<std::string> kept;
    for (std::string& part : splitText(text, separator)) {
        // Each exact part is kept once, in first-seen order. For example, "a; b; a" gives "a; b".
        if (indexOfEntry(kept, part) == -1) kept.push_back(std::move(part));
    }
    std::string out;
    for (std::size_t i = 0; i < kept.size(); ++i) {
        if (i) out += separator;
        out += kept[i];
    }
    return out;
}

namespace {
std::vector<std::string> cookieEntries(std::string_view side) {
    std::string s = trimBlanks(side);
    // A trailing ";" gets a space so that the split leaves an empty last element, which is dropped
    // below. Without the space, "a=1; b=2;" would keep "b=2;" with its semicolon.
    if (!s.empty() && s.back() == ';') s += ' ';
    std::vector<std::string> parts = splitText(s, "; ");
    if (!parts.empty() && parts.back().empty()) parts.pop_back();
    return parts;
}
}  // namespace

std::string mergeCookies(std::string_view sent, std::string_view received) {
    std::vector<std::string> got = cookieEntries(received);
    std::vector<std::string> all = got;
    for (const std::string& e : cookieEntries(sent)) {
        // Received entries come first, and a sent entry is added only when no received entry has
        // its name. For example, sent "a=1; b=2" and received "a=3" give "a=3; b=2".
        if (!cookieListHasName(got, cookieName(e))) all.push_back(e);
    }
    std::string joined;
    bool first = true;
    for (const std::string& e : all) {
        // The "=deleted" entries are dropped only after the merge. A received "a=deleted"
        // therefore still blocks a sent "a=1", and both vanish.
        if (e.size() >= 8 && e.compare(e.size() - 8, 8, "=deleted") == 0) continue;
        if (!first) joined += "; ";
        joined += e;
        first = false;
    }
    return removeDuplicateEntries(joined, "; ");
}
