// From the exec of a second `kelvo FILE` to the first samples of that file at
// the running copy's output (SDL's disk driver writing into a file), RUNS
// times. Between runs the running copy is paused over the pipe and the output
// is waited on until it is silent, so the first non-zero sample after the
// exec is the new file's. The environment (private home, runtime folder,
// registry) is set by pipe_bench.sh.
// Usage: pipe_bench KELVO_BINARY TONE_FILE OUTPUT_RAW [RUNS]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "foundation/settings.h"
#include "platform/local_socket.h"
#include "platform/runtime_dir.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

pid_t spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

long fileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// The offset of the first non-zero byte at or after `from`, -1 when none yet.
long firstSoundAfter(int fd, long from) {
    char buf[65536];
    long at = from;
    for (;;) {
        ssize_t n = pread(fd, buf, sizeof buf, at);
        if (n <= 0) return -1;
        for (ssize_t i = 0; i < n; ++i)
            if (buf[i] != 0) return at + i;
        at += n;
    }
}

// Waits until the output has grown by a quarter second of silence, or has
// not grown for half a second (the engine closes its device a while after
// the last play, and nothing is written then).
bool waitForSilence(int fd, const std::string& path) {
    const long quarter = 44100 * 4 / 4 * 2;  // stereo 16-bit or float: at least 1/4 s either way
    auto end = Clock::now() + 20s;
    long mark = fileSize(path);
    long last = mark;
    auto unchangedSince = Clock::now();
    while (Clock::now() < end) {
        std::this_thread::sleep_for(20ms);
        long size = fileSize(path);
        if (size != last) {
            last = size;
            unchangedSince = Clock::now();
        } else if (Clock::now() - unchangedSince >= 500ms) {
            return true;
        }
        if (size < mark) mark = 0;  // reopened: the disk driver starts its file again
        if (firstSoundAfter(fd, mark) >= 0) {
            mark = size;
            continue;
        }
        if (size - mark >= quarter) return true;
    }
    return false;
}

bool send(const std::string& socket, const std::string& text) {
    UniqueFd fd = connectLocalSocket(socket, 2s);
    return fd.valid() && sendAll(fd.get(), text);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: pipe_bench KELVO_BINARY TONE_FILE OUTPUT_RAW [RUNS]\n");
        return 2;
    }
    const std::string kelvo = argv[1], tone = argv[2], output = argv[3];
    const int runs = argc > 4 ? std::atoi(argv[4]) : 15;
    writeSetting("eula", "1.3");
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", output.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

    pid_t first = spawn({kelvo});
    const std::string socket = localSocketPath(runtimeDir().path, "Kel_Music|8ACC4838-470A-791D-5C22-D39EFE7A3426");
    auto started = Clock::now();
    while (access(socket.c_str(), F_OK) != 0 || fileSize(output) < 0) {
        if (msSince(started) > 30000) {
            std::fprintf(stderr, "pipe_bench: the running copy never listened\n");
            kill(first, SIGKILL);
            return 1;
        }
        std::this_thread::sleep_for(5ms);
    }
    int out = open(output.c_str(), O_RDONLY | O_CLOEXEC);

    std::vector<double> toSound, toExit;
    for (int r = 0; r < runs; ++r) {
        if (r > 0) send(socket, "[PLAY]");  // pauses the song of the last run
        if (!waitForSilence(out, output)) {
            std::fprintf(stderr, "pipe_bench: the output never fell silent\n");
            break;
        }
        long from = fileSize(output);
        auto t0 = Clock::now();
        pid_t second = spawn({kelvo, tone});
        double exited = -1, sounded = -1;
        while (msSince(t0) < 10000 && (exited < 0 || sounded < 0)) {
            if (exited < 0) {
                int status = 0;
                if (waitpid(second, &status, WNOHANG) == second)
                    exited = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? msSince(t0) : 1e9;
            }
            // A device opened again starts the disk driver's file from 0.
            if (fileSize(output) < from) from = 0;
            if (sounded < 0 && firstSoundAfter(out, from) >= 0) sounded = msSince(t0);
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        if (exited < 0) kill(second, SIGKILL), waitpid(second, nullptr, 0);
        std::printf("  run %2d: second copy ended %6.1f ms, first samples %6.1f ms\n", r + 1, exited, sounded);
        if (sounded > 0) toSound.push_back(sounded);
        if (exited > 0 && exited < 1e8) toExit.push_back(exited);
    }
    kill(first, SIGTERM);
    waitpid(first, nullptr, 0);

    auto median = [](std::vector<double> v) {
        if (v.empty()) return -1.0;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    std::printf("exec of `kelvo FILE` to the first samples at the running copy, %zu runs: median %.1f ms (goal < 200)\n",
                toSound.size(), median(toSound));
    std::printf("exec of `kelvo FILE` to its exit 0: median %.1f ms\n", median(toExit));
    return toSound.size() == static_cast<size_t>(runs) ? 0 : 1;
}
