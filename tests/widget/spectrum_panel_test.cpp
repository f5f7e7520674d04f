// The spectrum panel: values handed over on another thread are painted on the
// window thread, with the bars' geometry and colours.

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPaintEvent>
#include <QThread>

#include <atomic>
#include <thread>

#include "widget/spectrum/spectrum.h"

namespace {

QApplication& app() {
    static int argc = 1;
    static char name[] = "spectrum_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* a = new QApplication(argc, argv);
    return *a;
}

// Counts the panel's paint events and notes any that arrive off the window thread.
class PaintWatch : public QObject {
public:
    std::atomic<int> paints{0};
    std::atomic<bool> offWindowThread{false};

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) {
            if (QThread::currentThread() != app().thread()) offWindowThread = true;
            ++paints;
        }
        return false;
    }
};

bool pumpUntil(const std::function<bool()>& cond) {
    QElapsedTimer t;
    t.start();
    while (!cond()) {
        if (t.elapsed() > 10000) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

QImage render(SpectrumPanel& panel) {
    QImage image(panel.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    panel.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Painted pixels of a column, counted upward from the bottom row.
int barHeight(const QImage& image, int x) {
    int h = 0;
    for (int y = image.height() - 1; y >= 0 && qAlpha(image.pixel(x, y)) > 0; --y) ++h;
    return h;
}

bool near(QRgb a, QRgb b, int tolerance) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance && qAlpha(a) == 255;
}

TEST(SpectrumPanel, ValuesFromAnotherThreadArePaintedOnTheWindowThread) {
    app();
    SpectrumPanel panel;
    panel.resize(1920, 250);  // bars 15 pixels wide, bar i from x = 15 (i - 1) + 1 (the last is cut at 1920)
    panel.show();
    PaintWatch watch;
    panel.installEventFilter(&watch);
    ASSERT_TRUE(pumpUntil([&] { return watch.paints > 0; }));
    const int paintsBefore = watch.paints;

    float values[kSpectrumBands] = {};
    values[0] = 0.5f;     // band 1: 40 pixels
    values[63] = 1.0f;    // band 64: 80 pixels
    values[100] = 10.0f;  // band 101: 800 pixels, cut by the panel's 250
    values[127] = 0.25f;  // band 128: 20 pixels, the last bar at x = 1906
    std::thread recorder([&] { panel.drawSpectrum(values); });
    recorder.join();
    ASSERT_TRUE(pumpUntil([&] { return watch.paints > paintsBefore; }));
    EXPECT_FALSE(watch.offWindowThread);

    QImage image = render(panel);
    struct Bar {
        int band;
        int height;
    } bars[] = {{1, 40}, {2, 0}, {64, 80}, {101, 250}, {127, 0}, {128, 20}};
    for (const auto& b : bars) {
        const int left = 15 * (b.band - 1) + 1;
        for (int x : {left, left + 7, left + 13})
            EXPECT_EQ(barHeight(image, x), b.height) << "band " << b.band << " x " << x;
    }
    EXPECT_EQ(barHeight(image, 0), 0);  // the first bar starts at x = 1
    EXPECT_EQ(barHeight(image, 15 * 63), 0);  // between bars 63 and 64
    // Lighter green at the top of a bar, darker green on the ground.
    EXPECT_TRUE(near(image.pixel(15 * 63 + 8, 249), 0xFF3CB371, 8)) << std::hex << image.pixel(15 * 63 + 8, 249);
    EXPECT_TRUE(near(image.pixel(15 * 63 + 8, 250 - 80), 0xFF00FA9A, 8)) << std::hex << image.pixel(15 * 63 + 8, 170);
}

TEST(SpectrumPanel, ManyBlocksBetweenPaintsShowTheLatest) {
    app();
    SpectrumPanel panel;
    panel.resize(256, 100);  // bars 2 pixels wide
    panel.show();
    std::thread recorder([&] {
        float values[kSpectrumBands] = {};
        for (int block = 1; block <= 50; ++block) {
            values[9] = block / 100.0f;  // ends at 0.5: 40 pixels
            panel.drawSpectrum(values);
        }
    });
    recorder.join();
    QApplication::processEvents();
    QImage image = render(panel);
    EXPECT_EQ(barHeight(image, 2 * 9 + 1), 40);
}

TEST(SpectrumPanel, SilenceDrawsNothing) {
    app();
    SpectrumPanel panel;
    panel.resize(640, 120);
    float zeros[kSpectrumBands] = {};
    panel.drawSpectrum(zeros);
    QApplication::processEvents();
    QImage image = render(panel);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ASSERT_EQ(qAlpha(image.pixel(x, y)), 0) << x << "," << y;
}

}  // namespace
