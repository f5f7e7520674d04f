// Plays a file through the engine for the given seconds (use SDL_AUDIODRIVER=dummy).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "engine/engine.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FILE SECONDS\n", argv[0]);
        return 2;
    }
    // A failed engine start or a failed stream or play ends the run with status 1.
    if (!engine::init()) return 1;
    engine::Handle h = engine::streamCreateFile(argv[1]);
    if (!h || !engine::channelPlay(h)) return 1;
    // The seconds go through atof, so text that is not a number plays for zero seconds.
    std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(argv[2])));
    // The position comes in bytes and is turned into seconds for the stream.
    std::printf("position %.3f s\n", engine::channelBytes2Seconds(h, engine::channelGetPosition(h)));
    engine::free();
    return 0;
}
