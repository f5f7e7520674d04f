// Perchlet's spectrum alone: a screen-sized translucent window with the
// spectrum panel along its bottom (250 pixels, as Perchlet lays it out), fed
// by the recording, for the given seconds. For compare.py when the perchlet
// program is not there.
#include <QApplication>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "widget/spectrum/spectrum.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SECONDS\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint);
    window.setAttribute(Qt::WA_TranslucentBackground);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    window.setGeometry(screen);
    SpectrumPanel panel(&window);
    panel.setGeometry(0, screen.height() - 250, screen.width(), 250);
    window.show();
    // Counted on the recording thread; read after the stop has joined it.
    long blocks = 0, heard = 0;
    startSpectrumCapture([&](const float* values) {
        ++blocks;
        if (*std::max_element(values, values + kSpectrumBands) > 0.01f) ++heard;
        panel.drawSpectrum(values);
    });
    QTimer::singleShot(static_cast<int>(std::atof(argv[1]) * 1000), &app, [&] {
        stopSpectrumCapture();
        std::printf("blocks %ld, with sound %ld\n", blocks, heard);
        QApplication::quit();
    });
    return app.exec();
}
