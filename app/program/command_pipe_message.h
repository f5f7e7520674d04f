#pragma once
// One message of the command pipe: the GB18030 bytes of one text (GBK text
// has the same bytes), its command the first six bytes, its payload the rest.

#include <string>
#include <string_view>

enum class PipeCommand { None, Into, Open, Dire, Fire, Play, Stop, Next, Last };

struct PipeMessage {
    PipeCommand command = PipeCommand::None;
    // The text with every occurrence of the marker removed, then ASCII blanks
    // and full-width blanks trimmed off both ends (tabs and line breaks stay).
    std::string payload;
};

// The bytes of one message: the text up to the first NUL, its first six bytes
// compared with the markers exactly.
PipeMessage parseCommandPipeMessage(std::string_view bytes);

// A text as the bytes the pipe carries.
std::string commandPipeBytes(std::string_view text);
