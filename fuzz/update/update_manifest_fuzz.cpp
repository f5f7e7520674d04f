// The update manifest comes from the network: any bytes give a notice (or
// none for a current copy in silent mode), and the switch-off and the forced
// flag follow only their exact texts.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "online/update_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    for (bool silent : {false, true}) {
        std::optional<UpdateNotice> n = updateNoticeFor(body, "Kel_Music", "2.5.4.1", silent);
        if (!n) {
            if (!silent) std::abort();
            continue;
        }
        if (n->packageUrl == kSwitchedOff && n->title != "软件停止支持") std::abort();
        if (n->forced && n->packageUrl == kNoticeOnly) std::abort();
    }
    (void)manifestAddressAllowed(body);
    return 0;
}
