// Decodes a file to the engine's output format as fast as it can and prints
// the frames and the seconds it took.
#include <chrono>
#include <cstdio>

#include "engine/backend.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    auto start = std::chrono::steady_clock::now();
    auto decoder = engine::backend::openFileDecoder(argv[1], "mp3,wav,flac,asf,mov,ogg,ape,aac");
    if (!decoder) {
        std::fprintf(stderr, "%s\n", decoder.error().what.c_str());
        return 1;
    }
    std::vector<float> chunk;
    long long frames = 0;
    for (;;) {
        chunk.clear();
        if (!decoder.value()->decodeNext(chunk) && chunk.empty()) break;
        frames += static_cast<long long>(chunk.size() / engine::backend::kOutputChannels);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%lld frames in %.3f s\n", frames, seconds);
    return 0;
}
