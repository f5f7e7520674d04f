/*
 * Compiles a pattern with PCRE2 in UTF mode and runs it over a private copy of the subject,
 * recording the byte offsets of each match and of each of its groups. execute builds a complete
 * State and publishes it in state_ only at the end, so a failure at any step leaves the matcher
 * empty and every accessor gives its empty or zero answer. matchText, subMatch and replace read
 * only the recorded offsets and the copied subject and never run PCRE2 again. Copies share the
 * State through the shared pointer, and a State is not changed once published.
 */
#include "foundation/regex_matcher.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <vector>

#include "foundation/utilities.h"

namespace {

// Each deleter frees its PCRE2 object through that object's own free function, so every early
// return in execute releases what was created so far.
struct CodeDeleter {
    void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct CompileContextDeleter {
    void operator()(pcre2_compile_context* c) const { pcre2_compile_context_free(c); }
};
struct MatchContextDeleter {
    void operator()(pcre2_match_context* c) const { pcre2_match_context_free(c); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* d) const { pcre2_match_data_free(d); }
};
using CodePtr = std::unique_ptr<pcre2_code, CodeDeleter>;

// The marker that execute swaps for a double quote when quoteMarker is set, written as UTF-8
// bytes.
constexpr std::string_view kQuoteMarker = "#\xE5\xBC\x95\xE5\x8F\xB7";  // #引号

// Offsets of one match: the whole match and each group; -1 marks a group that
// did not take part.
struct Match {
    // Index 0 is the whole match and index g is group g, so both vectors hold groups + 1 entries.
    std::vector<long> starts;
    std::vector<long> ends;
};

}  // namespace

// Everything one execute produces. It is read-only once published, which is what lets copies of a
// matcher share it.
struct RegexMatcher::State {
    std::string pattern;
    std::string subject;
    CodePtr code;
    bool global = true;
    // The capture count of the compiled pattern, which does not depend on any match.
    int groups = 0;
    std::vector<Match> matches;
};

RegexMatcher::RegexMatcher() = default;
RegexMatcher::~RegexMatcher() = default;
RegexMatcher::RegexMatcher(const RegexMatcher&) = default;
RegexMatcher& RegexMatcher::operator=(const RegexMatcher&) = default;

bool RegexMatcher::execute(std::string_view pattern, std::string_view subject, bool caseSensitive,
                           bool multiline, bool global, bool quoteMarker) {
    // The old result is dropped before anything can fail, so an early return leaves the matcher
    // empty rather than still answering for the previous run.
    state_.reset();
    auto state = std::make_shared<State>();
    // The substitution happens before compiling, so the compiled pattern and getPattern both hold
    // the real quote.
    state->pattern = quoteMarker ? replaceAll(pattern, kQuoteMarker, "\"") : std::string(pattern);
    state->subject = std::string(subject);
    state->global = global;

    std::unique_ptr<pcre2_compile_context, CompileContextDeleter> cctx(pcre2_compile_context_create(nullptr));
    if (!cctx) return false;
    // Only LF is a newline, so with multiline "^" and "$" break at "\n" but not at a lone "\r".
    pcre2_set_newline(cctx.get(), PCRE2_NEWLINE_LF);
    uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_DOLLAR_ENDONLY | PCRE2_ALT_BSUX |
                       PCRE2_MATCH_UNSET_BACKREF | PCRE2_ALLOW_EMPTY_CLASS;
    if (!caseSensitive) options |= PCRE2_CASELESS;
    if (multiline) options |= PCRE2_MULTILINE;
    int error = 0;
    PCRE2_SIZE errorOffset = 0;
    state->code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(state->pattern.data()), state->pattern.size(),
                                    options, &error, &errorOffset, cctx.get()));
    if (!state->code) return false;
    uint32_t captures = 0;
    // The capture count is needed before any match, to size every Match and to check group numbers
    // later.
    pcre2_pattern_info(state->code.get(), PCRE2_INFO_CAPTURECOUNT, &captures);
    state->groups = static_cast<int>(captures);

    std::unique_ptr<pcre2_match_context, MatchContextDeleter> mctx(pcre2_match_context_create(nullptr));
    // Match data sized from the pattern always has an offset pair for every group.
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create_from_pattern(state->code.get(), nullptr));
    if (!mctx || !data) return false;
    // One limit caps both the number of backtracking steps and the nesting depth of a single match
    // attempt.
    pcre2_set_match_limit(mctx.get(), kMatchLimit);
    pcre2_set_depth_limit(mctx.get(), kMatchLimit);

    const auto* text = reinterpret_cast<PCRE2_SPTR>(state->subject.data());
    const std::size_t size = state->subject.size();
    std::size_t from = 0;
    // from may equal size, so an empty match at the very end is still found. For example, "x*" on
    // "ab" matches the empty text at 0, 1 and 2, and then from becomes 3 and the loop ends.
    while (from <= size) {
        int rc = pcre2_match(state->code.get(), text, size, from, 0, data.get(), mctx.get());
        if (rc == PCRE2_ERROR_NOMATCH) break;
        if (rc < 0) return false;  // limit reached or a matching error: no result at all
        const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
        Match m;
        for (int g = 0; g <= state->groups; ++g) {
            // PCRE2 reports pairs only up to the highest group that was set, so groups at or past
            // rc did not take part. A group below rc may still be unset.
            bool set = g < rc && ov[2 * g] != PCRE2_UNSET;
            m.starts.push_back(set ? static_cast<long>(ov[2 * g]) : -1);
            m.ends.push_back(set ? static_cast<long>(ov[2 * g + 1]) : -1);
        }
        // The next search starts where this match ended, so global matches never overlap.
        std::size_t end = ov[1];
        bool empty = ov[1] == ov[0];
        state->matches.push_back(std::move(m));
        if (!global) break;
        from = end;
        if (empty) {
            // As in ECMAScript's global match: after an empty match the search goes on
            // one character further, never splitting a UTF-8 sequence.
            ++from;
            while (from < size && (static_cast<unsigned char>(state->subject[from]) & 0xC0) == 0x80) ++from;
        }
    }
    // The result becomes visible only here, after every match has been collected.
    state_ = std::move(state);
    return true;
}

std::string RegexMatcher::getPattern() const { return state_ ? state_->pattern : std::string(); }

int RegexMatcher::matchCount() const { return state_ ? static_cast<int>(state_->matches.size()) : 0; }

int RegexMatcher::subMatchCount() const {
    // Without any match the group count reads as 0, even for a pattern that has groups.
    return state_ && !state_->matches.empty() ? state_->groups : 0;
}

std::string RegexMatcher::matchText(int i, int* position) const {
    // The position is cleared first, so every early return reports -1.
    if (position) *position = -1;
    if (!state_ || i < 1 || i > matchCount()) return {};
    const Match& m = state_->matches[i - 1];
    if (position) *position = static_cast<int>(m.starts[0]);
    return state_->subject.substr(m.starts[0], m.ends[0] - m.starts[0]);
}

std::string RegexMatcher::subMatch(int i, int j, int* position) const {
    if (position) *position = -1;
    if (!state_ || i < 1 || i > matchCount() || j < 1 || j > state_->groups) return {};
    const Match& m = state_->matches[i - 1];
    // A group that did not take part in this match gives the empty text, with the start of the
    // whole match as its position.
    if (m.starts[j] < 0) {
        if (position) *position = static_cast<int>(m.starts[0]);
        return {};
    }
    if (position) *position = static_cast<int>(m.starts[j]);
    return state_->subject.substr(m.starts[j], m.ends[j] - m.starts[j]);
}

// Works in one pass over the recorded matches. The text between matches is copied unchanged, each
// match is replaced by the expanded template, and the tail after the last match follows. Without
// global only one match was recorded, so only that one is replaced.
std::string RegexMatcher::replace(std::string_view replacement) const {
    if (!state_) return {};
    const std::string& s = state_->subject;
    std::string out;
    std::size_t copied = 0;
    auto group = [&](const Match& m, int g) {
        return m.starts[g] < 0 ? std::string_view() : std::string_view(s).substr(m.starts[g], m.ends[g] - m.starts[g]);
    };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (const Match& m : state_->matches) {
        // copied tracks how much of the subject has been written; an empty match at that point
        // copies nothing here.
        if (static_cast<std::size_t>(m.starts[0]) > copied) out.append(s, copied, m.starts[0] - copied);
        for (std::size_t k = 0; k < replacement.size(); ++k) {
            char c = replacement[k];
            // A "$" at the very end of the template has nothing to name, so it is kept as written.
            if (c != '$' || k + 1 >= replacement.size()) {
                out += c;
                continue;
            }
            char n = replacement[k + 1];
            if (n == '$') {
                out += '$';
                ++k;
            } else if (n == '&') {
                out += group(m, 0);
                ++k;
            } else if (n == '`') {
                // "$`" is everything before the match and "$'" is everything after it, both taken
                // from the whole subject.
                out.append(s, 0, m.starts[0]);
                ++k;
            } else if (n == '\'') {
                out.append(s, m.ends[0]);
                ++k;
            } else if (digit(n)) {
                // Two digits when they name a group, else one digit when it does.
                int one = n - '0';
                // Example: with 12 groups "$12" gives group 12; with 3 groups it gives group 1
                // followed by a literal "2"; "$01" gives group 1. When neither number names a
                // group, only the "$" is written here and the digit is copied by the next pass of
                // the loop.
                int two = k + 2 < replacement.size() && digit(replacement[k + 2]) ? one * 10 + (replacement[k + 2] - '0') : -1;
                if (two >= 1 && two <= state_->groups) {
                    out += group(m, two);
                    k += 2;
                } else if (one >= 1 && one <= state_->groups) {
                    out += group(m, one);
                    k += 1;
                } else {
                    out += '$';
                }
            } else {
                // An unknown sequence such as "$x" keeps its "$", and the next pass copies the
                // "x".
                out += '$';
            }
        }
        // copied never moves backwards.
        copied = std::max(copied, static_cast<std::size_t>(m.ends[0]));
    }
    // Whatever follows the last match is copied unchanged, and with no matches that is the whole
    // subject.
    out.append(s, copied);
    return out;
}
