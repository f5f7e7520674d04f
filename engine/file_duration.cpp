#include "engine/engine.h"

#include "engine/ffmpeg_input.h"

namespace engine {

std::int64_t fileDurationMs(const std::string& path) {
    auto input = backend::openFileInput(path, "");
    if (!input) return 0;
    AVFormatContext* ctx = input.value().format.get();
    // Most containers carry the length in their header; only probe the
    // streams (which decodes a little) when the header does not say.
    auto headerLengthMs = [&]() -> std::int64_t {
        if (ctx->duration > 0) return ctx->duration / (AV_TIME_BASE / 1000);
        for (unsigned i = 0; i < ctx->nb_streams; ++i) {
            const AVStream* st = ctx->streams[i];
            if (st->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && st->duration > 0)
                return av_rescale_q(st->duration, st->time_base, AVRational{1, 1000});
        }
        return 0;
    };
    if (std::int64_t ms = headerLengthMs(); ms > 0) return ms;
    if (avformat_find_stream_info(ctx, nullptr) < 0) return 0;
    return headerLengthMs();
}

}  // namespace engine
