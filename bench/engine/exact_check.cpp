// Checks the decoder's output of one file, for exact_compare.py. Uses only the
// decoder's interface, so that it builds against any commit of the engine.
//
//   whole FILE REF.f32       decodes FILE from its start and compares it with
//                            REF (float stereo at 44100 Hz, as `ffmpeg -i FILE
//                            -f f32le -ar 44100 -ac 2 REF` writes it)
//   seeks FILE FROM TO [TOL] one decoder seeks in turn to 40 points: 15 pairs
//                            2205 frames apart from output frames FROM to TO,
//                            then 10 points from FROM to the end, drawn at
//                            random; it decodes 4410 frames after each, compared
//                            (TOL, default 1e-5) with the same frames of the
//                            decoder's own decoding from the start
//   at FILE TOL T...         as seeks, to the targets T in turn, a line each
//   endat FILE TOL T...      the same after decoding to the end first
//   length FILE              decodes FILE from its start: the frames, the most
//                            frames one call gave, and the length the decoder
//                            stated at the open
//
// Prints one line of `key value` pairs.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/backend.h"

namespace {

using engine::backend::kOutputChannels;

constexpr const char* kFormats = "mp3,wav,flac,asf,mov,ogg,ape,aac";

std::unique_ptr<engine::backend::Decoder> open(const char* path) {
    auto opened = engine::backend::openFileDecoder(path, kFormats);
    if (!opened) {
        std::fprintf(stderr, "%s\n", opened.error().what.c_str());
        std::exit(1);
    }
    return opened.take();
}

std::vector<float> decodeAll(engine::backend::Decoder& decoder, std::size_t* largest = nullptr) {
    std::vector<float> out;
    for (;;) {
        const std::size_t before = out.size();
        const bool more = decoder.decodeNext(out);
        if (largest) *largest = std::max(*largest, (out.size() - before) / kOutputChannels);
        if (!more) break;
    }
    return out;
}

std::vector<float> readFloats(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
}

struct Difference {
    long long wrongSamples = 0;
    long long firstWrongFrame = -1;
    double maxError = 0;
};

// Compares got with want[from...] over got's frames (those want has).
Difference compare(const std::vector<float>& got, const std::vector<float>& want, std::size_t fromFrame,
                   double tolerance) {
    Difference d;
    const std::size_t from = fromFrame * kOutputChannels;
    for (std::size_t i = 0; i < got.size() && from + i < want.size(); ++i) {
        const double e = std::fabs(static_cast<double>(got[i]) - want[from + i]);
        d.maxError = std::max(d.maxError, e);
        if (e > tolerance && d.wrongSamples++ == 0) d.firstWrongFrame = static_cast<long long>(i / kOutputChannels);
    }
    return d;
}

int whole(const char* file, const char* refPath) {
    const std::vector<float> ref = readFloats(refPath);
    auto decoder = open(file);
    const std::vector<float> out = decodeAll(*decoder);
    const Difference d = compare(out, ref, 0, 1e-5);
    std::printf("frames %zu ref %zu mismatched %lld max %.3g first %lld\n", out.size() / kOutputChannels,
                ref.size() / kOutputChannels, d.wrongSamples, d.maxError, d.firstWrongFrame);
    return 0;
}

constexpr long long kWindow = 4410;

// One decoder seeks to each target in turn; each window is compared with ref.
int seekInTurn(const char* file, const std::vector<float>& ref, const std::vector<long long>& targets,
               double tolerance, bool verbose, bool readToTheEnd = false) {
    const long long length = static_cast<long long>(ref.size() / kOutputChannels);
    auto decoder = open(file);
    if (readToTheEnd) decodeAll(*decoder);
    int bad = 0;
    double maxError = 0;
    long long worstTarget = -1, worstWrong = 0;
    for (long long target : targets) {
        std::vector<float> out;
        bool ok = decoder->seekToFrame(target);
        while (ok && static_cast<long long>(out.size() / kOutputChannels) < kWindow && decoder->decodeNext(out)) {
        }
        out.resize(std::min<std::size_t>(out.size(), kWindow * kOutputChannels));
        Difference d = compare(out, ref, static_cast<std::size_t>(target), tolerance);
        const long long missing = kWindow - static_cast<long long>(out.size() / kOutputChannels);
        maxError = std::max(maxError, d.maxError);
        if (!ok || missing > 0 || d.wrongSamples > 0) {
            ++bad;
            const long long wrong = d.wrongSamples + missing * kOutputChannels;
            if (wrong > worstWrong) worstWrong = wrong, worstTarget = target;
        }
        if (verbose)
            std::printf("to %lld: %zu frames, %lld wrong samples from +%lld, max %.3g\n", target,
                        out.size() / kOutputChannels, d.wrongSamples, d.firstWrongFrame, d.maxError);
    }
    std::printf("seeks %zu mismatched %d max %.3g worst %lld length %lld\n", targets.size(), bad, maxError,
                worstTarget, length);
    return 0;
}

int seeks(const char* file, long long from, long long to, double tolerance) {
    auto whole = open(file);
    const std::vector<float> ref = decodeAll(*whole);
    const long long length = static_cast<long long>(ref.size() / kOutputChannels);
    if (from >= length - kWindow - 2205) {
        std::fprintf(stderr, "no room for seeks after frame %lld of %lld\n", from, length);
        return 1;
    }
    std::vector<long long> targets;
    std::mt19937 random(1);
    std::uniform_int_distribution<long long> near(from, std::min(to, length - kWindow - 2205));
    std::uniform_int_distribution<long long> after(from, length - kWindow);
    for (int i = 0; i < 15; ++i) {
        const long long t = near(random);
        targets.push_back(t);
        targets.push_back(t + 2205);
    }
    for (int i = 0; i < 10; ++i) targets.push_back(after(random));
    return seekInTurn(file, ref, targets, tolerance, false);
}

int length(const char* file) {
    auto decoder = open(file);
    std::size_t largest = 0;
    const std::vector<float> out = decodeAll(*decoder, &largest);
    std::printf("frames %zu largest %zu stated %lld\n", out.size() / kOutputChannels, largest,
                static_cast<long long>(decoder->lengthFrames()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "whole" && argc == 4) return whole(argv[2], argv[3]);
    if (mode == "seeks" && (argc == 5 || argc == 6))
        return seeks(argv[2], std::atoll(argv[3]), std::atoll(argv[4]), argc == 6 ? std::atof(argv[5]) : 1e-5);
    if (mode == "length" && argc == 3) return length(argv[2]);
    if ((mode == "at" || mode == "endat") && argc >= 5) {
        auto whole = open(argv[2]);
        const std::vector<float> ref = decodeAll(*whole);
        std::vector<long long> targets;
        for (int i = 4; i < argc; ++i) targets.push_back(std::atoll(argv[i]));
        return seekInTurn(argv[2], ref, targets, std::atof(argv[3]), true, mode == "endat");
    }
    std::fprintf(stderr, "usage: %s whole FILE REF.f32 | seeks FILE FROM TO [TOLERANCE] | at FILE TOLERANCE T... | length FILE\n", argv[0]);
    return 2;
}
