/*
 * Turns an array member of a parsed reply into numbered rows: elementsOf yields elements only when
 * the member is an array, idOf keeps an element only when it is an object with a decimal id, and
 * both row readers stop at kMaxListRows.
 */
#include "online/catalogue_rows.h"

#include "foundation/json.h"
#include "online/service_reply.h"

namespace {

// The elements of an array member; none for anything else.
std::vector<JsonNode> elementsOf(const JsonDocument& doc, std::string_view list) {
    std::vector<JsonNode> elements;
    if (doc.typeOf(list) == kJsonArray) doc.children(list, elements);
    return elements;
}

// The element's id when the element is an object with a decimal id.
std::string idOf(const JsonNode& element) {
    if (element.typeOf() != kJsonObject) return {};
    std::string id = element.getText("id");
    return isDecimalId(id) ? id : std::string();
}

}  // namespace

std::vector<SongRow> songRowsOf(const JsonDocument& doc, std::string_view list, const SongFields& fields) {
    std::vector<SongRow> rows;
    for (const JsonNode& element : elementsOf(doc, list)) {
        // Checked before the push, so a list never grows past the limit.
        if (rows.size() == kMaxListRows) break;
        std::string id = idOf(element);
        if (id.empty()) continue;
        // Numbers come from the kept rows, so they stay consecutive: elements valid, non-object,
        // valid give rows 1 and 2.
        rows.push_back({std::to_string(rows.size() + 1), element.getText(fields.name), element.getText(fields.artist),
                        element.getText(fields.album), std::move(id)});
    }
    return rows;
}

std::vector<PlaylistRow> playlistRowsOf(const JsonDocument& doc, std::string_view list) {
    std::vector<PlaylistRow> rows;
    for (const JsonNode& element : elementsOf(doc, list)) {
        if (rows.size() == kMaxListRows) break;
        std::string id = idOf(element);
        if (id.empty()) continue;
        rows.push_back({std::to_string(rows.size() + 1), element.getText("name"), element.getText("creator.nickname"),
                        element.getText("description"), std::move(id)});
    }
    return rows;
}
