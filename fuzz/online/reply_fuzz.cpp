// The QR picture's data address and the catalogue's list replies come from
// the network: their readers must take any bytes, and a row never carries an
// id that is not decimal.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "foundation/json.h"
#include "online/catalogue_rows.h"
#include "online/login.h"
#include "online/service_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    if (base64Decode(input).size() > input.size() / 4 * 3 + 2) std::abort();
    (void)decodeImageDataUri(input);
    (void)decodeImageDataUri("data:image/png;base64," + input);

    JsonDocument doc;
    if (!doc.parse(input)) return 0;
    for (const char* list : {"playlist.tracks", "result.songs", "data.dailySongs"}) {
        for (const SongRow& row : songRowsOf(doc, list, {"name", "ar[0].name", "al.name"}))
            if (!isDecimalId(row.id)) std::abort();
    }
    for (const char* list : {"playlist", "result.playlists"}) {
        for (const PlaylistRow& row : playlistRowsOf(doc, list))
            if (!isDecimalId(row.id)) std::abort();
    }
    return 0;
}
