// Checks the decoder's seeks in a file against a decoding of the whole file
// from its start (REF: float stereo at 44100 Hz, as `ffmpeg -i FILE -f f32le
// -ar 44100 -ac 2 REF` writes it). One decoder takes every seek in turn, as a
// player does: to 0, the middle, the last second, L-4410, L-1000, L-1, the
// end L, past the end, back to the middle and to 0, then 30 points drawn at
// random and 10 in the last 5000 frames. After each seek it decodes up to two
// seconds (to the end where that is nearer) and compares them, the count of
// frames too. Prints one line: seeks tried, seeks that gave a wrong sample or
// count, the largest difference, and the worst seek.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/backend.h"

namespace {

using engine::backend::kOutputChannels;
using engine::backend::kOutputRate;

struct Outcome {
    std::int64_t target = 0;
    std::int64_t wrongFrames = 0;  // frames with a sample off by more than the tolerance
    std::int64_t firstWrong = -1;  // frames after the target
    std::int64_t frames = 0;       // decoded after the seek
    std::int64_t expected = 0;     // frames due after the seek (up to the window)
    double maxError = 0;
    bool bad() const { return wrongFrames > 0 || frames != expected; }
};

std::vector<float> readFloats(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out(bytes.size() / sizeof(float));
    std::copy_n(bytes.data(), out.size() * sizeof(float), reinterpret_cast<char*>(out.data()));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5) {
        std::fprintf(stderr, "usage: %s FILE REF.f32 [TOLERANCE [SEED]]\n", argv[0]);
        return 2;
    }
    const double tolerance = argc >= 4 ? std::atof(argv[3]) : 1e-5;
    const unsigned seed = argc >= 5 ? static_cast<unsigned>(std::atoi(argv[4])) : 1;
    const std::vector<float> ref = readFloats(argv[2]);
    auto open = [&] { return engine::backend::openFileDecoder(argv[1], "mp3,wav,flac,asf,mov,ogg,ape,aac"); };
    auto opened = open();
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.error().what.c_str());
        return 1;
    }
    engine::backend::Decoder& decoder = *opened.value();
    // The end: the reference's, or the length the container states exactly
    // where the decoder stops there (AAC's padding lies past it).
    std::int64_t length = static_cast<std::int64_t>(ref.size() / kOutputChannels);
    if (auto whole = open()) {
        std::vector<float> out;
        while (whole.value()->decodeNext(out)) {
        }
        const auto frames = static_cast<std::int64_t>(out.size() / kOutputChannels);
        if (frames < length && frames == whole.value()->lengthFrames()) length = frames;
    }
    if (length < 10000) {
        std::fprintf(stderr, "the reference is too short\n");
        return 1;
    }
    const std::int64_t window = 2 * kOutputRate;

    // Decodes from where the decoder is (target: that frame) and compares.
    auto decodeFrom = [&](std::int64_t target, std::int64_t upTo) {
        Outcome o;
        o.target = target;
        const std::int64_t from = std::min(target, length);
        o.expected = std::min(upTo, length) - from;
        std::vector<float> out;
        while (static_cast<std::int64_t>(out.size() / kOutputChannels) < o.expected + 1 && decoder.decodeNext(out)) {
        }
        o.frames = static_cast<std::int64_t>(out.size() / kOutputChannels);
        if (upTo < length) o.frames = std::min(o.frames, o.expected);  // more follow: the window was filled
        for (std::int64_t f = 0; f < std::min(o.frames, o.expected); ++f) {
            bool wrong = false;
            for (int c = 0; c < kOutputChannels; ++c) {
                const double d = std::fabs(static_cast<double>(out[f * kOutputChannels + c]) -
                                           ref[(from + f) * kOutputChannels + c]);
                o.maxError = std::max(o.maxError, d);
                wrong = wrong || d > tolerance;
            }
            if (wrong && o.wrongFrames++ == 0) o.firstWrong = f;
        }
        return o;
    };

    std::vector<Outcome> outcomes;
    outcomes.push_back(decodeFrom(0, length));  // the whole file, without a seek
    std::vector<std::int64_t> targets = {0,          length / 2, length - kOutputRate, length - 4410, length - 1000,
                                         length - 1, length,     length + 1000,        length / 2,    0};
    std::mt19937 random(seed);
    for (int i = 0; i < 30; ++i) targets.push_back(std::uniform_int_distribution<std::int64_t>(0, length - 1)(random));
    for (int i = 0; i < 10; ++i)
        targets.push_back(std::uniform_int_distribution<std::int64_t>(length - 5000, length - 1)(random));
    for (std::int64_t target : targets) {
        if (!decoder.seekToFrame(target)) {
            Outcome failed;
            failed.target = target;
            failed.expected = 1;
            outcomes.push_back(failed);
            continue;
        }
        outcomes.push_back(decodeFrom(target, target + window));
    }

    int bad = 0;
    double maxError = 0;
    const Outcome* worst = nullptr;
    for (const Outcome& o : outcomes) {
        maxError = std::max(maxError, o.maxError);
        if (!o.bad()) continue;
        ++bad;
        if (!worst || o.wrongFrames + std::llabs(o.frames - o.expected) >
                          worst->wrongFrames + std::llabs(worst->frames - worst->expected))
            worst = &o;
    }
    std::printf("%zu seeks (the first: none), %d mismatched, max error %.3g", outcomes.size(), bad, maxError);
    if (worst)
        std::printf("; worst: to %lld (L%+lld), %lld wrong frames from +%lld, %lld frames of %lld",
                    static_cast<long long>(worst->target), static_cast<long long>(worst->target - length),
                    static_cast<long long>(worst->wrongFrames), static_cast<long long>(worst->firstWrong),
                    static_cast<long long>(worst->frames), static_cast<long long>(worst->expected));
    std::printf("\n");
    return 0;
}
