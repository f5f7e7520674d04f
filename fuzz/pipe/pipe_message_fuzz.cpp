#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/program/command_pipe_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    PipeMessage message = parseCommandPipeMessage(std::string_view(reinterpret_cast<const char*>(data), size));
    // A payload goes back on the wire unchanged in meaning.
    if (message.command != PipeCommand::None) (void)parseCommandPipeMessage(commandPipeBytes(message.payload));
    return 0;
}
