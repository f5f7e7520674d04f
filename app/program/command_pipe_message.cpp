/*
 * Turns the bytes of one command-pipe message into a command and its payload, and turns a text
 * into the bytes the pipe carries. Parsing cuts the bytes at the first NUL, decodes them from
 * GB18030 through UTF-16 into UTF-8, and matches the first six bytes of that text against the
 * marker table.
 */
#include "app/program/command_pipe_message.h"

#include "foundation/text.h"

namespace {

constexpr struct {
    std::string_view marker;
    PipeCommand command;
} kCommands[] = {
    {"[INTO]", PipeCommand::Into}, {"[OPEN]", PipeCommand::Open}, {"[DIRE]", PipeCommand::Dire},
    {"[FIRE]", PipeCommand::Fire}, {"[PLAY]", PipeCommand::Play}, {"[STOP]", PipeCommand::Stop},
    {"[NEXT]", PipeCommand::Next}, {"[LAST]", PipeCommand::Last},
};

constexpr std::string_view kFullWidthSpace = "\xE3\x80\x80";  // U+3000, the GBK pair A1 A1

std::string removeAll(std::string text, std::string_view marker) {
    // The search resumes at the erase point, so text before it is not searched again.
    for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at))
        text.erase(at, marker.size());
    return text;
}

std::string trimBlanks(std::string_view text) {
    // Strips one blank per pass, so ASCII spaces and full-width blanks may come in any mix.
    for (;;) {
        if (text.starts_with(' ')) text.remove_prefix(1);
        else if (text.starts_with(kFullWidthSpace)) text.remove_prefix(kFullWidthSpace.size());
        else break;
    }
    for (;;) {
        if (text.ends_with(' ')) text.remove_suffix(1);
        else if (text.ends_with(kFullWidthSpace)) text.remove_suffix(kFullWidthSpace.size());
        else break;
    }
    return std::string(text);
}

}  // namespace

PipeMessage parseCommandPipeMessage(std::string_view bytes) {
    if (std::size_t nul = bytes.find('\0'); nul != std::string_view::npos) bytes = bytes.substr(0, nul);
    // Fewer than six raw bytes cannot hold a marker, so the result is None with an empty payload.
    if (bytes.size() < 6) return {};
    const std::string text =
        utf16ToTextIn(codePageToUtf16(Bytes(bytes.begin(), bytes.end()), kCodePageGb18030), kCodePageUtf8);
    for (const auto& row : kCommands) {
        // For example, "[PLAY] song.mp3 " loses its marker to become " song.mp3 ", and trimming
        // leaves the payload "song.mp3".
        if (std::string_view(text).substr(0, 6) == row.marker) return {row.command, trimBlanks(removeAll(text, row.marker))};
    }
    return {};
}

std::string commandPipeBytes(std::string_view text) {
    // Reads the text as UTF-8 and encodes it as GB18030, the encoding parseCommandPipeMessage
    // decodes.
    return toString(utf16ToCodePage(ansiToUtf16(text, kCodePageUtf8), kCodePageGb18030));
}
