// Containers opened over a ByteSource through a custom I/O context.

#include "engine/ffmpeg_input.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

namespace engine::backend {
namespace {

constexpr int kIoBufferBytes = 64 * 1024;

int readSource(void* opaque, std::uint8_t* buffer, int size) {
    int n = static_cast<ByteSource*>(opaque)->read(buffer, size);
    if (n > 0) return n;
    return n == 0 ? AVERROR_EOF : AVERROR_EXIT;
}

// A tag header as libavformat recognises one: "ID3", a version, flags and a
// syncsafe size.
bool isId3Header(const std::uint8_t* h) {
    return h[0] == 'I' && h[1] == 'D' && h[2] == '3' && h[3] != 0xFF && h[4] != 0xFF &&
           ((h[6] | h[7] | h[8] | h[9]) & 0x80) == 0;
}

// The bytes of the ID3v2 tags the source starts with, one after another.
// libavformat would read them whole, pictures included, and keep the
// pictures while the stream is open; decoding needs none of it, so the open
// skips them unread (a tag of hundreds of MB costs nothing).
std::int64_t leadingTagBytes(ByteSource& source) {
    constexpr int kMaxTags = 64;
    std::int64_t offset = 0;
    for (int i = 0; i < kMaxTags; ++i) {
        std::uint8_t h[10];
        int got = 0;
        if (source.seek(offset, SEEK_SET) != offset) break;
        while (got < 10) {
            int n = source.read(h + got, 10 - got);
            if (n <= 0) break;
            got += n;
        }
        if (got < 10 || !isId3Header(h)) break;
        const std::int64_t size = (std::int64_t{h[6]} << 21) | (h[7] << 14) | (h[8] << 7) | h[9];
        const bool footer = (h[5] & 0x10) != 0;
        offset += 10 + size + (footer ? 10 : 0);
    }
    source.seek(0, SEEK_SET);
    return offset;
}

std::int64_t seekSource(void* opaque, std::int64_t offset, int whence) {
    auto* source = static_cast<ByteSource*>(opaque);
    if (whence & AVSEEK_SIZE) return source->size();
    return source->seek(offset, whence & ~AVSEEK_FORCE);
}

}  // namespace

std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

Result<OpenedInput> openInputOver(std::shared_ptr<ByteSource> source, const std::string& formats,
                                  const std::string& nameHint, bool seekable) {
    const std::int64_t tagBytes = leadingTagBytes(*source);
    if (source->seek(0, SEEK_SET) != 0) return Error{ErrorCode::kFileOpen, "rewind"};
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferBytes));
    if (!buffer) return Error{ErrorCode::kMemory, "io buffer"};
    AVIOContext* rawIo = avio_alloc_context(buffer, kIoBufferBytes, 0, source.get(), readSource, nullptr, seekSource);
    if (!rawIo) {
        av_free(buffer);
        return Error{ErrorCode::kMemory, "io context"};
    }
    OpenedInput input{std::move(source), ff::IoPtr(rawIo), nullptr};
    rawIo->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) return Error{ErrorCode::kMemory, "format context"};
    raw->pb = rawIo;
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* options = nullptr;
    // FFmpeg never reaches the network, a file or another protocol on its own.
    av_dict_set(&options, "protocol_whitelist", "", 0);
    if (!formats.empty()) av_dict_set(&options, "format_whitelist", formats.c_str(), 0);
    if (tagBytes > 0) av_dict_set_int(&options, "skip_initial_bytes", tagBytes, 0);
    int rc = avformat_open_input(&raw, nameHint.c_str(), nullptr, &options);  // frees raw on failure
    std::unique_ptr<AVDictionary, ff::DictCloser> left(options);
    if (rc < 0) {
        ErrorCode code = rc == AVERROR_EXIT ? ErrorCode::kNoNet : ErrorCode::kFormat;
        return Error{code, "open " + nameHint + ": " + avError(rc)};
    }
    input.format = ff::FormatPtr(raw);
    return input;
}

std::string nameHintFor(const std::string& extension) {
    bool plain = !extension.empty() && extension.size() <= 8 &&
                 std::all_of(extension.begin(), extension.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
    return plain ? "stream." + extension : "stream";
}

Result<OpenedInput> openFileInput(const std::string& path, const std::string& formats) {
    auto source = openFileSource(path);
    if (!source) return source.error();
    std::string extension = std::filesystem::path(path).extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    return openInputOver(source.take(), formats, nameHintFor(extension), true);
}

}  // namespace engine::backend
