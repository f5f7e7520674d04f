/*
 * Turns texts into texts and row numbers for the play list, the local list and the now-playing
 * export, with no window involved. The saved list is handled as CR LF separated lines: split and
 * join underlie deleteTextLine and insertTextLine. The rest splits names, steps rows and formats
 * sizes, durations, captions and the stream address.
 */
#include "playback/song_rules.h"

#include "foundation/settings.h"
#include "foundation/utilities.h"

namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr std::string_view kFullWidthSpace = "\u3000";

// Strips any mix of ASCII and full-width spaces from both ends, one at a time; tabs stay.
std::string_view trimSpaces(std::string_view s) {
    for (;;) {
        if (!s.empty() && s.front() == ' ') {
            s.remove_prefix(1);
        } else if (s.substr(0, kFullWidthSpace.size()) == kFullWidthSpace) {
            s.remove_prefix(kFullWidthSpace.size());
        } else {
            break;
        }
    }
    for (;;) {
        if (!s.empty() && s.back() == ' ') {
            s.remove_suffix(1);
        } else if (s.size() >= kFullWidthSpace.size() && s.substr(s.size() - kFullWidthSpace.size()) == kFullWidthSpace) {
            s.remove_suffix(kFullWidthSpace.size());
        } else {
            break;
        }
    }
    return s;
}

}  // namespace

// Splits at the first " - " only, so "A - B - C" gives artist "A" and title "B - C"; an unsplit
// name is kept whole and untrimmed.
TitleArtist splitTitleArtist(std::string_view name, bool autoTitle) {
    std::size_t at = autoTitle ? name.find(" - ") : std::string_view::npos;
    if (at == std::string_view::npos) return {std::string(name), std::string(name)};
    return {std::string(trimSpaces(name.substr(at + 3))), std::string(trimSpaces(name.substr(0, at)))};
}

TitleArtist splitTitleArtist(std::string_view name) {
    return splitTitleArtist(name, isTrueText(readSetting("autoTitle", "真")));
}

// With five rows, selection 4 wraps to row 0. Selection -1 counts as row 0, so row 1 plays.
// Selection 7 plays row 0 and leaves the selection at 7.
RowStep nextRowStep(int rowCount, int selection) {
    int last = rowCount - 1;
    int sel = selection;
    if (sel == -1 && last != 0) sel = 0;
    // With one row, nothing plays and the selection stays, -1 included, because the -1-to-0 step
    // above is skipped.
    if (last == 0) return {-1, sel};
    if (sel > last) return {0, sel};
    sel = sel == last ? 0 : sel + 1;
    return {sel, sel};
}

RowStep previousRowStep(int rowCount, int selection) {
    int last = rowCount - 1;
    int sel = selection;
    if (sel == -1 && last != 0) sel = 0;
    if (last == 0) return {-1, sel};
    if (sel > last) return {0, sel};
    int target = sel >= 1 ? sel - 1 : last;
    return {target, target};
}

std::vector<std::string> splitCrLfLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A trailing CR LF leaves start at the end, so no empty last line appears; "a\r\n\r\nb" still
    // gives "a", "", "b".
    while (start < text.size()) {
        std::size_t at = text.find(kCrLf, start);
        if (at == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, at - start));
        start = at + kCrLf.size();
    }
    return lines;
}

int countCrLfLines(std::string_view text) {
    int count = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        ++count;
        std::size_t at = text.find(kCrLf, start);
        if (at == std::string_view::npos) break;
        start = at + kCrLf.size();
    }
    return count;
}

std::string joinCrLfLines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) out += kCrLf;
        out += lines[i];
    }
    return out;
}

std::string deleteTextLine(std::string_view text, int n) {
    std::string t(text);
    // A text without CR LF, "" included, gets one appended so that it splits as a single line.
    if (t.find(kCrLf) == std::string::npos) t += kCrLf;
    std::vector<std::string> lines = splitCrLfLines(t);
    if (n >= 1 && n <= static_cast<int>(lines.size())) lines.erase(lines.begin() + (n - 1));
    return joinCrLfLines(lines);
}

std::string insertTextLine(std::string_view text, std::string_view entry, int at) {
    std::vector<std::string> lines = splitCrLfLines(text);
    // Appending leaves the text byte for byte and adds CR LF plus the entry, or only the entry
    // when the text is empty.
    if (at < 0 || at >= static_cast<int>(lines.size())) {
        if (text.empty()) return std::string(entry);
        return std::string(text) + std::string(kCrLf) + std::string(entry);
    }
    lines.insert(lines.begin() + at, std::string(entry));
    return joinCrLfLines(lines);
}

std::string fileSizeText(std::int64_t bytes) {
    if (bytes < 0) bytes = 0;
    // Adding 50000 rounds to the nearest tenth: 3,460,000 bytes give 35 tenths, "3.5MB"; 3,040,000
    // give 30, "3MB". Negative sizes count as 0.
    std::int64_t tenths = (bytes + 50000) / 100000;  // half away from zero
    std::string text = std::to_string(tenths / 10);
    if (tenths % 10 != 0) text += "." + std::to_string(tenths % 10);
    return text + "MB";
}

std::string minutesSecondsText(std::int64_t ms) {
    // 3,725,000 ms is 3725 seconds: 62 minutes and 5 seconds, each passed to zeroPad with 2.
    std::int64_t seconds = ms / 1000;
    std::int64_t minutes = seconds / 60;
    std::int64_t rest = seconds - minutes * 60;
    return zeroPad(std::to_string(minutes), 2) + ":" + zeroPad(std::to_string(rest), 2);
}

std::string durationTextForMode(std::int64_t ms, int mode) {
    if (mode == 1) return minutesSecondsText(ms);
    if (mode == 2) return std::to_string(ms / 1000);
    return std::to_string(ms);
}

std::string playInfoText(std::string_view title, std::string_view artist) {
    return "[KelPlayInfo][TITLE/" + std::string(title) + "/TITLE][SUBTITLE/" + std::string(artist) + "/SUBTITLE]";
}

std::string nowPlayingCaption(std::string_view title, std::string_view artist) {
    // Equal title and artist, as splitTitleArtist gives for an unsplit name, show the name once.
    if (title == artist) return std::string(title) + " - Kelvo音乐";
    return std::string(artist) + " - " + std::string(title) + " - Kelvo音乐";
}

std::string songUrlFromReply(std::string_view reply) {
    static constexpr std::string_view kNullMarker = "url\":null";
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    // Only the reply's ASCII capitals are lowered, since the marker is already lower case; the
    // null marker wins over any address in the reply.
    for (std::size_t i = 0; i + kNullMarker.size() <= reply.size(); ++i) {
        std::size_t k = 0;
        while (k < kNullMarker.size() && lower(reply[i + k]) == kNullMarker[k]) ++k;
        if (k == kNullMarker.size()) return "VIP";
    }
    return textBetween(reply, "#引号url#引号:#引号", "#引号,#引号");
}
