#pragma once
// Every public engine operation but recording, as one list: the engine module
// exports a table of them and the program's side of the engine forwards each
// call through that table. FFmpeg, SDL and the decoders behind them pull in
// more than a hundred shared libraries; keeping them in a module loaded on
// first use keeps them off the program's start. Recording needs none of them
// and is linked into the programs that record (engine/recording.h).
//
// X(return type, name, parameter list, argument list, value when the module
// cannot be loaded)

#include "engine/engine.h"

#define KELVO_ENGINE_OPERATIONS(X)                                                                        \
    X(bool, init, (int device, int frequency), (device, frequency), false)                                \
    X(bool, free, (), (), false)                                                                          \
    X(Handle, pluginLoad, (const std::string& path), (path), Handle{0})                                   \
    X(Handle, streamCreateFile, (const std::string& path), (path), Handle{0})                             \
    X(Handle, streamCreateUrl, (const std::string& url, DownloadProc onDownload),                         \
      (url, std::move(onDownload)), Handle{0})                                                            \
    X(bool, streamFree, (Handle stream), (stream), false)                                                 \
    X(bool, channelPlay, (Handle stream, bool restart), (stream, restart), false)                         \
    X(bool, channelPause, (Handle stream), (stream), false)                                               \
    X(bool, channelStop, (Handle stream), (stream), false)                                                \
    X(ChannelState, channelIsActive, (Handle stream), (stream), ChannelState::kStopped)                   \
    X(std::int64_t, channelGetPosition, (Handle stream), (stream), std::int64_t{-1})                      \
    X(std::int64_t, channelGetLength, (Handle stream), (stream), std::int64_t{-1})                        \
    X(bool, channelSetPosition, (Handle stream, std::int64_t bytes), (stream, bytes), false)              \
    X(double, channelBytes2Seconds, (Handle stream, std::int64_t bytes), (stream, bytes), -1.0)           \
    X(std::int64_t, channelSeconds2Bytes, (Handle stream, double seconds), (stream, seconds),             \
      std::int64_t{-1})                                                                                   \
    X(bool, channelSetVolume, (Handle stream, float volume), (stream, volume), false)                     \
    X(std::optional<float>, channelGetVolume, (Handle stream), (stream), std::optional<float>{})          \
    X(bool, setVolume, (float volume), (volume), false)                                                   \
    X(float, getVolume, (), (), -1.0f)                                                                    \
    X(std::optional<std::string>, deviceName, (int device), (device), std::optional<std::string>{})       \
    X(std::int64_t, fileDurationMs, (const std::string& path), (path), std::int64_t{0})

namespace engine {

struct Operations {
    int version;
    ErrorCode (*errorGetCode)();
#define KELVO_ENGINE_POINTER(ret, name, params, args, failed) ret(*name) params;
    KELVO_ENGINE_OPERATIONS(KELVO_ENGINE_POINTER)
#undef KELVO_ENGINE_POINTER
};

// Changes whenever Operations changes, so a stale module is refused.
inline constexpr int kOperationsVersion = 2;

// The module's one exported symbol.
inline constexpr const char* kOperationsSymbol = "kelvoEngineOperations";
inline constexpr const char* kModuleFile = "kelvo-engine.so";

}  // namespace engine
