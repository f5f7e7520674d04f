/*
 * Builds and reads the two JSON texts of the play list: the song record a row carries, and the
 * saved line wrapping a record with its shown name and artist. For empty or unparseable text, both
 * readers return their fields empty.
 */
#include "playback/song_record.h"

#include "foundation/json.h"

// Takes direct before id but writes id before direct, so the members come out in the order the
// header fixes.
std::string makeSongRecord(std::string_view type, std::string_view direct, std::string_view id,
                           std::string_view name, std::string_view artist) {
    JsonDocument doc;
    doc.create();
    doc.setString("type", type);
    doc.setString("id", id);
    doc.setString("direct", direct);
    doc.setString("name", name);
    doc.setString("artist", artist);
    return doc.toJson();
}

SongRecordFields readSongRecord(std::string_view record) {
    SongRecordFields f;
    JsonDocument doc;
    if (record.empty() || !doc.parse(record)) return f;
    f.type = doc.getText("type");
    f.id = doc.getText("id");
    f.direct = doc.getText("direct");
    f.name = doc.getText("name");
    f.artist = doc.getText("artist");
    return f;
}

std::string makePlayListEntry(std::string_view name, std::string_view artist, std::string_view record) {
    JsonDocument doc;
    doc.create();
    doc.setString("name", name);
    doc.setString("artist", artist);
    // The record goes in as one string member, so the line holds the record's JSON text inside a
    // string, not a nested object.
    doc.setString("playInfo", record);
    return doc.toJson();
}

PlayListEntryFields readPlayListEntry(std::string_view line) {
    PlayListEntryFields f;
    JsonDocument doc;
    if (line.empty() || !doc.parse(line)) return f;
    f.name = doc.getText("name");
    f.artist = doc.getText("artist");
    f.playInfo = doc.getText("playInfo");
    return f;
}
