#pragma once
// Kelvo's audio engine: streams from files and addresses, output, recording
// and spectrum data.
//
// Every operation may be called from any thread. Handles are nonzero; 0 means
// the call failed, and errorGetCode() on the same thread says why.
//
// Positions are byte counts of the decoded output: 44100 Hz, 2 channels,
// 32-bit float (8 bytes per frame); bytesToSeconds/secondsToBytes convert.
// The reported position is the one being heard, and once a stream has played
// to its end its position equals its length.
//
// Add-ons (pluginLoad): an add-on is a shared object that extends the set of
// container formats a stream may be opened from. It exports
//     extern "C" const char* kelvoEngineFormats(void);
// giving a comma-separated list of FFmpeg demuxer names, which are allowed
// from then on (FFmpeg itself does the decoding). Code is loaded only from the
// folder "Plugins" beside the running program, and only from regular files
// owned by the user or root that nobody else may write.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/result.h"

namespace engine {

using Handle = std::uint32_t;

enum class ChannelState : int { kStopped = 0, kPlaying = 1, kStalled = 2, kPaused = 3 };

// Called on the download thread with every block of the remote file as it
// arrives, raw and in order, then once with (nullptr, 0) when the download ends.
using DownloadProc = std::function<void(const void* buffer, std::uint32_t length)>;

// Called on the recording thread with every recorded block (interleaved
// 32-bit float at the requested rate and channels); recording goes on while
// it returns true.
using RecordProc = std::function<bool(Handle recording, const void* buffer, std::uint32_t lengthBytes)>;

// Output: device -1 is the default output device; only 44100 Hz is offered.
bool init(int device = -1, int frequency = 44100);
// Releases the output, every stream and recording.
bool free();
ErrorCode errorGetCode();

// Loads one add-on (see above). Nonzero on success.
Handle pluginLoad(const std::string& path);

// Opens a file; blocks until its format is known. The stream starts stopped at
// full volume.
Handle streamCreateFile(const std::string& path);
// Opens an http or https address; blocks until the format is known. 0 when the
// address is unreachable, answers with an HTTP error or is not audio.
Handle streamCreateUrl(const std::string& url, DownloadProc onDownload = nullptr);
bool streamFree(Handle stream);

// Starts or resumes; with restart, or on a stream that has played to its
// end, from the beginning.
bool channelPlay(Handle stream, bool restart = false);
bool channelPause(Handle stream);
// Stops; the stream stays open and play resumes at its position.
bool channelStop(Handle stream);
// Stopped or ended, playing, stalled (playing, but waiting for data), paused.
ChannelState channelIsActive(Handle stream);

// In bytes; -1 on failure. The length of an address stream whose size is not
// known yet is kUnknownLength until its download ends.
std::int64_t channelGetPosition(Handle stream);
std::int64_t channelGetLength(Handle stream);
inline constexpr std::int64_t kUnknownLength = std::int64_t{1} << 45;
bool channelSetPosition(Handle stream, std::int64_t bytes);
double channelBytes2Seconds(Handle stream, std::int64_t bytes);
std::int64_t channelSeconds2Bytes(Handle stream, double seconds);

// The stream's volume 0.0 .. 1.0, applied to what is handed to the device
// from the next device period on.
bool channelSetVolume(Handle stream, float volume);
std::optional<float> channelGetVolume(Handle stream);

// The output volume 0.0 .. 1.0, a gain over everything played.
bool setVolume(float volume);
float getVolume();

// The name of output device `device`, nullopt when there is no such device
// or it has no name. 1 is the default output, named as the sound server names
// it (never SDL's placeholder for a driver without devices); n >= 2 is the
// n-th listed device.
std::optional<std::string> deviceName(int device);

// Recording. device 0 is the system's default recording device. The handle is
// also a channel for channelGetData, and never equal to a stream's handle.
// Recording needs neither init() nor the engine module: a program that records
// links the library engine_recording, which has no FFmpeg or libcurl in it.
bool recordInit(int device = 0);
Handle recordStart(int frequency, int channels, std::uint32_t flags, RecordProc proc);
bool recordFree();

// Spectrum: with kDataFft256, writes 128 magnitudes of a 256-point FFT of the
// latest 256 recorded samples (channels averaged, Hann window). Scale: a sine
// of amplitude A (full scale = 1.0) gives A at its bin; silence gives 0. Gives
// the number of bytes of input used, -1 on failure.
inline constexpr std::uint32_t kDataFft256 = 0x80000000u;
int channelGetData(Handle channel, float* buffer, std::uint32_t flags);

// The length of a local audio file in milliseconds from its header (probing
// the streams only when the header does not say); 0 when it cannot be read.
std::int64_t fileDurationMs(const std::string& path);

}  // namespace engine
