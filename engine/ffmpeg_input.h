#pragma once
// Containers opened by FFmpeg over a ByteSource through a custom I/O context;
// shared by the decoder and the duration probe. FFmpeg itself opens nothing:
// no protocol is allowed.

#include <memory>
#include <string>

#include "engine/backend.h"
#include "engine/ffmpeg_handles.h"

namespace engine::backend {

// What an opened input consists of; members go in reverse order, so the
// format context is closed before its I/O context and the source.
struct OpenedInput {
    std::shared_ptr<ByteSource> source;
    ff::IoPtr io;
    ff::FormatPtr format;
};

// formats: the demuxers that may be used (comma-separated), "" for any.
// nameHint only helps to recognise the format. With seekable false the open
// never seeks (for a download that is still arriving).
Result<OpenedInput> openInputOver(std::shared_ptr<ByteSource> source, const std::string& formats,
                                  const std::string& nameHint, bool seekable);

// A local file (see openFileSource), its extension as the name hint.
Result<OpenedInput> openFileInput(const std::string& path, const std::string& formats);

// FFmpeg's text for an error code.
std::string avError(int code);

// The name hint for an extension: "stream.ext" for a short alphanumeric one, else "stream".
std::string nameHintFor(const std::string& extension);

}  // namespace engine::backend
