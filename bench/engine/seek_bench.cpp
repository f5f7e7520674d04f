// Times the decoder's seeks in a file: each seek with the decode that gives
// its first frames (what a seek costs before the sound goes on), at positions
// spread over the file and once a second before its end. Prints milliseconds.
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "engine/backend.h"

namespace {

// This thread's processor time: on a busy machine the wall clock mostly
// measures the others.
double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Cost {
    double wallMs = 0;
    double cpuMs = 0;
};

Cost seek(engine::backend::Decoder& decoder, std::int64_t frame) {
    const auto wall = std::chrono::steady_clock::now();
    const double cpu = cpuMs();
    if (!decoder.seekToFrame(frame)) {
        std::fprintf(stderr, "seek to %lld failed\n", static_cast<long long>(frame));
        std::exit(1);
    }
    std::vector<float> chunk;
    while (chunk.empty() && decoder.decodeNext(chunk)) {
    }
    return {std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count(),
            cpuMs() - cpu};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s FILE [SEEKS]\n", argv[0]);
        return 2;
    }
    const int seeks = argc == 3 ? std::atoi(argv[2]) : 8;
    auto opened = engine::backend::openFileDecoder(argv[1], "mp3,wav,flac,asf,mov,ogg,ape,aac");
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.error().what.c_str());
        return 1;
    }
    engine::backend::Decoder& decoder = *opened.value();
    const std::int64_t length = decoder.lengthFrames();
    if (length <= engine::backend::kOutputRate || seeks < 1) {
        std::fprintf(stderr, "the file is too short or its length unknown\n");
        return 1;
    }
    std::vector<float> first;  // the open's own first decode is not a seek's
    decoder.decodeNext(first);
    Cost total, longest;
    for (int i = 0; i < seeks; ++i) {
        const Cost c = seek(decoder, length * (2 * i + 1) / (2 * seeks));
        total.wallMs += c.wallMs;
        total.cpuMs += c.cpuMs;
        if (c.cpuMs > longest.cpuMs) longest = c;
    }
    const Cost nearEnd = seek(decoder, length - engine::backend::kOutputRate);
    std::printf("%d seeks, mean: %.3f ms processor, %.3f ms wall; longest %.3f ms processor; "
                "a second before the end: %.3f ms processor\n",
                seeks, total.cpuMs / seeks, total.wallMs / seeks, longest.cpuMs, nearEnd.cpuMs);
    return 0;
}
