/*
 * Parses LRC bytes into time-tagged wide-text lines and reads their time tags in two ways: as
 * tenths for the clock's match and as milliseconds for the marquee's pace. It also holds the small
 * arithmetic of marquee intervals, line overflow and lyric-list wheel turns. parseLrc keeps each
 * tag's text raw, and parseLrcTime and lyricTimeMs read that text later as narrow text.
 */
#include "playback/lyric_parser.h"

#include <charconv>
#include <climits>
#include <cmath>

#include "foundation/wide_text.h"

namespace {

// The value of the leading decimal digits after leading spaces and an optional
// sign; full-width digits count. 0 when there are none; saturates.
long long leadingInteger(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    long long value = 0;
    while (i < s.size()) {
        int digit;
        if (s[i] >= '0' && s[i] <= '9') {
            digit = s[i] - '0';
            ++i;
        } else if (i + 2 < s.size() && static_cast<unsigned char>(s[i]) == 0xEF &&
                   static_cast<unsigned char>(s[i + 1]) == 0xBC && static_cast<unsigned char>(s[i + 2]) >= 0x90 &&
                   static_cast<unsigned char>(s[i + 2]) <= 0x99) {
            digit = static_cast<unsigned char>(s[i + 2]) - 0x90;  // U+FF10..U+FF19
            i += 3;
        } else {
            break;
        }
        // Growth stops once INT_MAX is passed, so a long run of digits cannot overflow long long.
        // The clamp below brings the value back to INT_MAX.
        if (value < INT_MAX) value = value * 10 + digit;
    }
    if (value > INT_MAX) value = INT_MAX;
    return negative ? -value : value;
}

int clampToInt(long long v) {
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

}  // namespace

int parseLrc(const Bytes& bytes, std::vector<LyricLine>& lines, LyricEncoding encoding) {
    lines.clear();
    bool utf8 = encoding == LyricEncoding::Utf8 || (encoding == LyricEncoding::Detect && looksLikeUtf8(bytes));
    Bytes text = utf8 ? utf8ToWideText(bytes) : bytes;
    // With the newlines removed, each line's text runs up to the next "[", and splitting at "["
    // gives one part per tag.
    text = replaceWideText(text, wideText("\n"), {}, 1, 0, true);
    const Bytes close = wideText("]");
    for (const Bytes& part : splitWideText(text, wideText("["))) {
        // A part is kept only when its first wide character is an ASCII digit (low byte '0'..'9',
        // high byte 0). Tags such as [ar:...] and any text before the first tag are skipped.
        if (part.size() < 2 || part[1] != 0 || part[0] < '0' || part[0] > '9') continue;
        std::vector<Bytes> pieces = splitWideText(part, close);
        LyricLine line;
        // For "01:02.34]Hello" the pieces are "01:02.34" and "Hello". A part with no "]" keeps its
        // whole text as the time and gets an empty text.
        line.time = pieces[0];
        line.text = pieces.size() >= 2 ? pieces[1] : wideText("");
        lines.push_back(std::move(line));
    }
    return static_cast<int>(lines.size());
}

int parseLrcTime(std::string_view timeText) {
    std::string_view head = timeText;
    std::string_view fraction;
    bool hasFraction = false;
    // Only the text between the first and a second dot is the fraction. With no dot, or nothing
    // after it, there are no tenths.
    if (std::size_t dot = timeText.find('.'); dot != std::string_view::npos) {
        head = timeText.substr(0, dot);
        std::string_view rest = timeText.substr(dot + 1);
        fraction = rest.substr(0, rest.find('.'));
        hasFraction = !fraction.empty();
    }
    long long minutes, seconds = 0;
    // Minutes come before the first colon and seconds before any second colon. Without a colon the
    // whole head counts as minutes.
    if (std::size_t colon = head.find(':'); colon != std::string_view::npos) {
        minutes = leadingInteger(head.substr(0, colon));
        std::string_view after = head.substr(colon + 1);
        seconds = leadingInteger(after.substr(0, after.find(':')));
    } else {
        minutes = leadingInteger(head);
    }
    long long tenths = 0;
    if (hasFraction) {
        long long f = leadingInteger(fraction);
        std::size_t width = gbkByteLength(fraction);
        // "01:02.34" gives fraction 34 of width 2, so 3 tenths, and 600 + 20 + 3 = 623.
        // "01:02.345" gives 345 / 100 = 3 as well. A one-digit fraction already counts tenths.
        if (width == 2) {
            tenths = f / 10;
        } else if (width == 3) {
            tenths = f / 100;
        } else {
            tenths = f;
        }
    }
    return clampToInt(minutes * 600 + seconds * 10 + tenths);
}

double lyricTimeMs(std::string_view timeText) {
    std::size_t colon = timeText.find(':');
    std::string_view minutesText = colon == std::string_view::npos ? timeText : timeText.substr(0, colon);
    std::string_view secondsText = colon == std::string_view::npos ? std::string_view() : timeText.substr(colon + 1);
    double minutes = static_cast<double>(leadingInteger(minutesText));
    float seconds = 0.0f;
    while (!secondsText.empty() && secondsText.front() == ' ') secondsText.remove_prefix(1);
    if (!secondsText.empty() && secondsText.front() == '+') secondsText.remove_prefix(1);
    // from_chars reads the seconds with their fraction, so "01:02.34" gives about 62340 ms. A
    // leading '+' is stripped above because from_chars rejects it. Seconds stay 0 when nothing can
    // be read.
    std::from_chars(secondsText.data(), secondsText.data() + secondsText.size(), seconds);
    if (!std::isfinite(seconds)) seconds = 0.0f;
    return minutes * 60000.0 + static_cast<double>(seconds) * 1000.0;
}

int marqueeIntervalMs(int durationMs, std::size_t gbkBytes) {
    // Each byte gets an equal share of the line's duration, plus 50 ms. A 3000 ms line of 20 bytes
    // gives 3000 / 20 + 50 = 200 ms.
    if (durationMs <= 0 || gbkBytes == 0) return 0;
    return static_cast<int>(static_cast<double>(durationMs) / static_cast<double>(gbkBytes) + 50.0);
}

bool lyricLineOverflows(std::size_t gbkBytes, int itemWidth) {
    return static_cast<double>(gbkBytes) * 14.3 > static_cast<double>(itemWidth);
}

int lyricWheelTarget(int wheelValue, int selection, int rowCount) {
    int notches = wheelValue / 7864000;
    int target = selection - notches;
    // The target moves back one row per notch, so a positive value moves it to an earlier row.
    // With 10 rows and selection 7, one notch gives 6. Minus one notch gives 8, which is not below
    // 10 - 2, so the result is -1.
    if (target < 0 || target >= rowCount - 2) return -1;
    return target;
}

int wheelValueFromAngleDelta(int angleDelta) {
    // The shift goes through unsigned so that a negative delta's bits move into the high half. For
    // example, 120 becomes 120 × 65536 = 7864320.
    return static_cast<int>(static_cast<unsigned>(angleDelta) << 16);
}
