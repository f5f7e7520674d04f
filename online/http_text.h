#pragma once
// Header, URL and cookie text helpers of the request functions.
// Positions are 1-based where an argument names one; searches are
// case-sensitive unless ignoreCase is set (ASCII letters only).

#include <string>
#include <string_view>
#include <vector>

// Drops lines without ":", capitalises each "-"-separated part of every header
// name, rejoins with CR LF and no CR LF after the last line.
std::string normalizeHeaderBlock(std::string_view block);
std::string capitalizeFirstLetter(std::string_view text);
// The text after the first ":", trimmed; "" without a ":".
std::string valueAfterColon(std::string_view text);
// Host of a url, lower-cased; a url without a scheme is taken as http.
std::string hostOfUrl(std::string_view url, bool keepPort = false);
int portOfUrl(std::string_view url);
// The path and query after the host, letter case kept; "/" when none.
std::string pathOfUrl(std::string_view url);

// The text left of the first occurrence of mark searching forward from start;
// a negative start -n searches backward from n-1 characters before the end.
std::string textLeftOfMark(std::string_view text, std::string_view mark, int start = 1, bool ignoreCase = false);
// The text right of an occurrence of mark: with start >= 0 the last one at or
// before position length - start + 1, so the default takes the last; with a
// negative start -n the first one from position n on.
std::string textAfterMark(std::string_view text, std::string_view mark, int start = 0, bool ignoreCase = false);
// The value of the first header line that starts with name, "" when that
// line lacks "name: ".
std::string findHeaderValue(std::string_view block, std::string_view name);

// Received cookies win over sent ones; "=deleted" entries are dropped;
// duplicates removed. Both sides are "; "-separated name=value lists.
std::string mergeCookies(std::string_view sent, std::string_view received);
std::string cookieName(std::string_view entry);
bool cookieListHasName(const std::vector<std::string>& entries, std::string_view name);
std::string removeDuplicateEntries(std::string_view text, std::string_view separator);
// 1-based position of the first element equal to text, -1 when absent.
int indexOfEntry(const std::vector<std::string>& list, std::string_view text);

// Splits at every occurrence of separator; an empty text gives no element.
std::vector<std::string> splitText(std::string_view text, std::string_view separator);
std::string trimBlanks(std::string_view text);
bool containsText(std::string_view text, std::string_view mark, bool ignoreCase);
std::size_t findText(std::string_view text, std::string_view mark, std::size_t from, bool ignoreCase);
std::string replaceAllText(std::string_view text, std::string_view mark, std::string_view with, bool ignoreCase);
std::string lowerAscii(std::string_view text);
