// Qt's own controls in the dark theme: nothing light where the pages are dark.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QPainter>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>

#include <memory>

#include <functional>

#include "app/theme.h"
#include "kit/super_list.h"
#include "tests/kit/kit_test_app.h"

namespace {

// The lightest pixel of the widget as drawn on the window colour.
QImage onWindow(QWidget& w) {
    QImage img(w.size(), QImage::Format_ARGB32);
    img.fill(kit::argbColor(theme::kWindow));
    QPainter p(&img);
    p.drawPixmap(0, 0, w.grab());
    return img;
}

int lightest(QWidget& w, QRect area = {}) {
    QImage img = onWindow(w);
    if (area.isNull()) area = img.rect();
    int most = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) most = std::max(most, qGray(img.pixel(x, y)));
    return most;
}

bool hasAccent(QWidget& w) {
    QImage img = onWindow(w);
    const QColor accent = kit::argbColor(theme::kAccent);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            QColor c = img.pixelColor(x, y);
            if (std::abs(c.red() - accent.red()) < 12 && std::abs(c.green() - accent.green()) < 12 &&
                std::abs(c.blue() - accent.blue()) < 12)
                return true;
        }
    return false;
}

class DarkTheme : public ::testing::Test {
protected:
    void SetUp() override {
        kittest::app();
        theme::applyDarkTheme();
    }
    void show(QWidget& w, QSize size) {
        w.setAttribute(Qt::WA_DontShowOnScreen);
        w.resize(size);
        w.show();
        QApplication::processEvents();
    }
};

TEST_F(DarkTheme, AListsScrollBarIsDarkAndSlim) {
    kit::SuperList list;
    for (int i = 0; i < 60; ++i) {
        kit::ListRow row;
        row.elements.push_back({"第" + std::to_string(i) + "首", 200, 0});
        list.insertRow(-1, row);
    }
    show(list, QSize(240, 200));
    QScrollBar* bar = list.verticalScrollBar();
    ASSERT_TRUE(bar->isVisible());
    // Light text lies elsewhere; the bar itself stays dark.
    EXPECT_LT(lightest(*bar), 140);
    EXPECT_LE(bar->width(), 12);
}

TEST_F(DarkTheme, ChoicesAreDarkBoxesAndTheChosenOneShowsTheAccent) {
    struct Case {
        const char* name;
        std::function<QAbstractButton*()> make;
    };
    for (const Case& c : {Case{"radio", [] { return static_cast<QAbstractButton*>(new QRadioButton()); }},
                          Case{"check", [] { return static_cast<QAbstractButton*>(new QCheckBox()); }}}) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QAbstractButton> button(c.make());
        show(*button, QSize(24, 24));
        EXPECT_LT(lightest(*button), 140) << "an unchecked box is dark";
        EXPECT_FALSE(hasAccent(*button));
        button->setChecked(true);
        QApplication::processEvents();
        EXPECT_TRUE(hasAccent(*button)) << "the chosen one stands out";
    }
}

TEST_F(DarkTheme, StandardInputsUseTheDarkPalette) {
    QSpinBox spin;
    spin.setRange(0, 0);  // no text: only the field and its arrows
    spin.setSpecialValueText(QStringLiteral(" "));
    show(spin, QSize(80, 26));
    EXPECT_LT(lightest(spin, QRect(3, 3, 40, 18)), 140);
    EXPECT_EQ(QApplication::palette().color(QPalette::Base), kit::argbColor(theme::kSurface));
}

}  // namespace
