// Reply headers, cookies, urls and pages come from the network: the helpers
// that read them must take any bytes.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "online/http_text.h"
#include "online/request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    // The input is cut at its first NUL into two texts for the two-argument helpers; without a NUL
    // the second is empty.
    std::size_t split = input.find('\0');
    std::string first = input.substr(0, split);
    std::string second = split == std::string::npos ? std::string() : input.substr(split + 1);

    std::string block = normalizeHeaderBlock(input);
    // A normalized header block must never end in CR LF; abort makes that a find.
    if (block.size() >= 2 && block.compare(block.size() - 2, 2, "\r\n") == 0) std::abort();
    (void)findHeaderValue(input, "Connection");
    (void)textAfterMark(first, second);
    (void)textAfterMark(first, second, -3, true);
    (void)textLeftOfMark(first, second, -2);
    std::string merged = mergeCookies(first, second);
    for (const std::string& entry : splitText(merged, "; ")) {
        // A merged cookie text must not keep an entry whose value is "deleted".
        if (entry.size() >= 8 && entry.compare(entry.size() - 8, 8, "=deleted") == 0) std::abort();
    }
    (void)hostOfUrl(input, true);
    (void)portOfUrl(input);
    (void)pathOfUrl(input);
    std::string charset = declaredCharset(input);
    // decodeCharset is only tried with a charset that the text itself declares.
    if (!charset.empty()) (void)decodeCharset(input, charset);
    return 0;
}
