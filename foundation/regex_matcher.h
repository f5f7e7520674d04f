#pragma once
// One regular expression run over one subject, kept for questions afterwards.
//
// The syntax is PCRE2 configured to behave like ECMAScript regular
// expressions, which the program's patterns are written for: "." stops at a
// line feed, "$" without multiline matches only at the very end, \w is ASCII,
// a back-reference to a group that did not take part matches the empty text.
// Subjects are UTF-8; a subject whose last character was cut (a fixed-size
// prefix of a page) still matches up to the broken bytes. Match and
// sub-match numbers are 1-based; positions are 0-based byte offsets in the
// subject. A failed execute leaves nothing behind: every later question gives
// the empty text or 0.

#include <memory>
#include <string>
#include <string_view>

class RegexMatcher {
public:
    RegexMatcher();
    ~RegexMatcher();
    // A copy sees the result of the copied matcher's last execute; a later execute
    // on either one does not change the other.
    RegexMatcher(const RegexMatcher&);
    RegexMatcher& operator=(const RegexMatcher&);

    // Compiles the pattern and collects the matches in the subject (all of
    // them when global, else the first). With quoteMarker every "#引号" in the
    // pattern stands for a double quote. False when the pattern is rejected
    // or matching hit its limit; a valid pattern without matches gives true.
    bool execute(std::string_view pattern, std::string_view subject, bool caseSensitive = false,
                 bool multiline = true, bool global = true, bool quoteMarker = false);

    std::string getPattern() const;
    // The subject with the matches replaced (only the first unless global).
    // In the replacement $n and $nn name groups, $& the match, $` and $' the
    // text before and after it, $$ a dollar; a group that did not take part
    // gives the empty text, and a $ that names nothing stays as written.
    std::string replace(std::string_view replacement = {}) const;
    int matchCount() const;
    // Match i (1-based); position, when asked for, receives its byte offset
    // (-1 when there is no such match).
    std::string matchText(int i, int* position = nullptr) const;
    // Group j of match i (both 1-based); a group that took part in no match
    // gives "" and the match's own offset as its position.
    std::string subMatch(int i, int j, int* position = nullptr) const;
    // The number of groups, counted on the first match; 0 without a match.
    int subMatchCount() const;

    // Attempts the matcher may spend on one subject before giving up, so that
    // a hostile pattern/subject pair cannot hang the caller.
    static constexpr unsigned kMatchLimit = 5'000'000;

private:
    struct State;
    std::shared_ptr<const State> state_;
};
