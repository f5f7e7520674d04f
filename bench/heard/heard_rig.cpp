// One run of the heard-position rig: records the null sink's monitor with
// monotonic time stamps (the onset of every click), polls the player's
// position every 5 ms (Kelvo over MPRIS, mpv over its IPC socket) and drives
// it: past 2.5 s a seek to 5 s, past 6.3 s a pause of one second, stopped
// past 8.5 s. Prints one line per event and poll, for heard_rig.py.
//
//   heard_rig kelvo SEEK_COMMAND...   (the seek is a program run, e.g. xdotool)
//   heard_rig mpv SOCKET
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QVariant>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

double nowSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::mutex outMutex;
void line(const char* kind, double t, double value) {
    std::lock_guard lock(outMutex);
    std::printf("%s %.6f %.6f\n", kind, t, value);
    std::fflush(stdout);
}

// Click onsets on the monitor: the first loud sample after half a second of quiet.
void record(std::atomic<bool>& stop) {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, 44100, 1};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = 220 * 4;  // 5 ms
    int error = 0;
    pa_simple* s = pa_simple_new(nullptr, "heard-rig", PA_STREAM_RECORD, "rig.monitor", "monitor", &spec, nullptr,
                                 &attr, &error);
    if (!s) {
        std::fprintf(stderr, "record: %s\n", pa_strerror(error));
        std::exit(1);
    }
    std::vector<float> buf(220);
    long quiet = 0;
    while (!stop) {
        if (pa_simple_read(s, buf.data(), buf.size() * 4, &error) < 0) break;
        const double t = nowSeconds();
        for (std::size_t i = 0; i < buf.size(); ++i) {
            if (std::fabs(buf[i]) > 0.2f) {
                if (quiet > 22050) line("click", t - static_cast<double>(buf.size() - i) / 44100.0, 0);
                quiet = 0;
            } else {
                ++quiet;
            }
        }
    }
    pa_simple_free(s);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: heard_rig kelvo SEEK_COMMAND... | heard_rig mpv SOCKET\n");
        return 2;
    }
    const bool kelvo = std::string(argv[1]) == "kelvo";
    QDBusInterface props("org.mpris.MediaPlayer2.kelvo", "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties",
                         QDBusConnection::sessionBus());
    QDBusInterface player("org.mpris.MediaPlayer2.kelvo", "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player",
                          QDBusConnection::sessionBus());
    QLocalSocket mpv;
    int requestId = 0;
    auto mpvCommand = [&](const QByteArray& json) -> QJsonObject {
        const int id = ++requestId;
        QByteArray msg = json;
        msg.chop(1);
        msg += ",\"request_id\":" + QByteArray::number(id) + "}\n";
        mpv.write(msg);
        mpv.flush();
        for (;;) {
            if (!mpv.canReadLine() && !mpv.waitForReadyRead(1000)) return {};
            while (mpv.canReadLine()) {
                QJsonObject o = QJsonDocument::fromJson(mpv.readLine()).object();
                if (o.value("request_id").toInt() == id) return o;
            }
        }
    };
    if (!kelvo) {
        mpv.connectToServer(argv[2]);
        if (!mpv.waitForConnected(5000)) {
            std::fprintf(stderr, "mpv: no socket\n");
            return 1;
        }
    }
    // Seconds, -1 when unknown; stamped at the middle of the request, and
    // sure to a millisecond and a half when the answer came within 3 ms.
    auto position = [&](double& at, bool& sure) -> double {
        const double t0 = nowSeconds();
        double value = -1;
        if (kelvo) {
            QDBusReply<QVariant> r = props.call("Get", "org.mpris.MediaPlayer2.Player", "Position");
            if (r.isValid()) value = static_cast<double>(r.value().toLongLong()) / 1e6;
        } else {
            QJsonObject o = mpvCommand(R"({"command":["get_property","playback-time"]})");
            if (o.value("error").toString() == "success") value = o.value("data").toDouble();
        }
        const double t1 = nowSeconds();
        at = (t0 + t1) / 2;
        sure = t1 - t0 < 0.003;
        return value;
    };
    auto pause = [&](bool paused) {
        if (kelvo) player.call(paused ? "Pause" : "Play");
        else mpvCommand(paused ? R"({"command":["set_property","pause",true]})" : R"({"command":["set_property","pause",false]})");
    };
    auto seek = [&] {
        if (kelvo) {
            QStringList args;
            for (int i = 3; i < argc; ++i) args << argv[i];
            QProcess::execute(argv[2], args);
        } else {
            mpvCommand(R"({"command":["seek",5,"absolute+exact"]})");
        }
    };

    std::atomic<bool> stop{false};
    std::thread recorder(record, std::ref(stop));
    if (!kelvo) pause(false);
    // -1 until the file starts (Kelvo may still show the last song's place),
    // 0 before the seek, 1 before the pause, 2 paused, 3 after.
    int stage = -1;
    double pausedAt = 0;
    const double start = nowSeconds();
    for (;;) {
        double at = 0;
        bool sure = false;
        const double pos = position(at, sure);
        // (A slow answer, on a busy machine, says too little of when it was true.)
        if (pos >= 0 && sure) line("pos", at, pos);
        if (stage == -1 && pos >= 0 && pos < 0.5) {
            stage = 0;
        } else if (stage == 0 && pos > 2.5) {
            line("seek", nowSeconds(), 5);
            seek();
            stage = 1;
        } else if (stage == 1 && pos > 6.3 && pos < 7) {
            line("pause", nowSeconds(), pos);
            pause(true);
            pausedAt = nowSeconds();
            stage = 2;
        } else if (stage == 2 && nowSeconds() - pausedAt > 1.0) {
            line("resume", nowSeconds(), pos);
            pause(false);
            stage = 3;
        } else if (stage == 3 && pos > 8.5) {
            break;
        }
        if (nowSeconds() - start > 30) {
            std::fprintf(stderr, "rig: the player did not get through the file in 30 s (stage %d)\n", stage);
            break;
        }
        std::this_thread::sleep_until(std::chrono::steady_clock::time_point(
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(at + 0.005))));
    }
    stop = true;
    recorder.join();
    if (kelvo) pause(true);
    else mpvCommand(R"({"command":["quit"]})");
    return 0;
}
