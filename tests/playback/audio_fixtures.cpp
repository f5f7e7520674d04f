/*
 * Makes test audio files. writeWav writes a stereo 16-bit PCM sine itself, and makeTone picks by
 * extension between that, the jmac encoder for ape (fed a temporary wav) and ffmpeg's generated
 * sine with a per-format codec. External programs go through run, which forwards to fixtures::run.
 */
#include "tests/playback/audio_fixtures.h"

#include "tests/engine/fixtures.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <map>

namespace audiofix {

bool run(const std::vector<std::string>& argv) { return fixtures::run(argv); }

namespace {
// Little-endian: the low byte goes first, so 0x1234 is written as 0x34 0x12; put32 writes its low
// half first in the same way.
void put16(std::ofstream& o, std::uint16_t v) { o.put(static_cast<char>(v & 0xFF)).put(static_cast<char>(v >> 8)); }
void put32(std::ofstream& o, std::uint32_t v) {
    put16(o, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(o, static_cast<std::uint16_t>(v >> 16));
}
}  // namespace

void writeWav(const std::filesystem::path& file, double seconds, int frequency) {
    const std::uint32_t rate = 44100;
    const auto frames = static_cast<std::uint32_t>(seconds * rate);
    // Four bytes per frame, for two 16-bit channels; one second gives 44100 frames and 176400 data
    // bytes.
    const std::uint32_t dataBytes = frames * 4;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream o(file, std::ios::binary);
    o.write("RIFF", 4);
    // The RIFF size counts everything after this field: 4 for WAVE, 24 for the fmt chunk with its
    // header, 8 for the data header, then the samples.
    put32(o, 36 + dataBytes);
    o.write("WAVEfmt ", 8);
    put32(o, 16);
    put16(o, 1);
    put16(o, 2);
    put32(o, rate);
    put32(o, rate * 4);
    put16(o, 4);
    put16(o, 16);
    o.write("data", 4);
    put32(o, dataBytes);
    for (std::uint32_t i = 0; i < frames; ++i) {
        // Amplitude 8000 out of the 32767 range; the same sample is written to both channels.
        auto s = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * frequency * i / rate));
        put16(o, static_cast<std::uint16_t>(s));
        put16(o, static_cast<std::uint16_t>(s));
    }
}

bool makeTone(const std::filesystem::path& file, double seconds, int frequency) {
    std::string ext = file.extension().string();
    if (ext == ".wav") {
        writeWav(file, seconds, frequency);
        return true;
    }
    std::filesystem::create_directories(file.parent_path());
    if (ext == ".ape") {
        std::filesystem::path wav = file;
        // The source wav sits beside the target and is removed whether or not the encoder
        // succeeds.
        wav.replace_extension(".ape-source.wav");
        writeWav(wav, seconds, frequency);
        bool ok = run({"java", "-jar", "/usr/share/java/jmac.jar", "c2", wav.string(), file.string()});
        std::filesystem::remove(wav);
        return ok;
    }
    static const std::map<std::string, std::vector<std::string>> codecs = {
        {".mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}}, {".flac", {"-c:a", "flac"}},
        {".wma", {"-c:a", "wmav2", "-b:a", "128k"}},      {".m4a", {"-c:a", "aac", "-b:a", "128k"}},
        {".ogg", {"-c:a", "libvorbis", "-q:a", "4"}},
    };
    auto it = codecs.find(ext);
    // For an unknown extension nothing is written, though the parent folder has already been
    // created.
    if (it == codecs.end()) return false;
    std::vector<std::string> cmd = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                    "sine=frequency=" + std::to_string(frequency) +
                                        ":sample_rate=44100:duration=" + std::to_string(seconds),
                                    "-ac", "2", "-ar", "44100"};
    cmd.insert(cmd.end(), it->second.begin(), it->second.end());
    cmd.push_back(file.string());
    return run(cmd);
}

}  // namespace audiofix
