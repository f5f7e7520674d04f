// Qt's own controls in the dark theme: nothing light where the pages are dark.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QRadioButton>
#include <QScrollBar>
#include <QSpinBox>

#include <memory>

#include <functional>
#include <tuple>
#include <utility>

#include "app/common/theme.h"
#include "kit/edit_box.h"
#include "kit/super_list.h"
#include "tests/kit/kit_test_app.h"

namespace {

// The lightest pixel of the widget as drawn on the window colour.
QImage onWindow(QWidget& w) {
    // The image is filled with the window colour before the grab is drawn, so any transparent
    // parts of the widget read as the window colour and not as an empty pixel.
    QImage img(w.size(), QImage::Format_ARGB32);
    img.fill(kit::argbColor(theme::kWindow));
    QPainter p(&img);
    p.drawPixmap(0, 0, w.grab());
    return img;
}

// Returns the highest gray value, 0 to 255, over the area. A null area means the whole image.
// QRect's right and bottom are inclusive, so QRect(3, 3, 40, 18) scans x from 3 to 42 and y from 3
// to 20.
int lightest(QWidget& w, QRect area = {}) {
    QImage img = onWindow(w);
    if (area.isNull()) area = img.rect();
    int most = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) most = std::max(most, qGray(img.pixel(x, y)));
    return most;
}

// True once any pixel is within 11 of the accent on each of red, green and blue. The tolerance
// lets blended edge pixels count.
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
        // Runs before every test, so each widget below is built and drawn under the dark theme.
        kittest::app();
        theme::applyDarkTheme();
    }
    void show(QWidget& w, QSize size) {
        // The widget is shown and laid out without appearing on screen. Processing events then
        // lets pending layout and painting settle before grab() is called.
        w.setAttribute(Qt::WA_DontShowOnScreen);
        w.resize(size);
        w.show();
        QApplication::processEvents();
    }
};

TEST_F(DarkTheme, AListsScrollBarIsDarkAndSlim) {
    kit::SuperList list;
    // Sixty rows in a 200-pixel-high list give more content than fits, so the vertical bar should
    // be visible.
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
    // A bar at most 12 pixels wide counts as slim.
    EXPECT_LE(bar->width(), 12);
}

TEST_F(DarkTheme, ChoicesAreDarkBoxesAndTheChosenOneShowsTheAccent) {
    struct Case {
        const char* name;
        std::function<QAbstractButton*()> make;
    };
    // Both lambdas return the base pointer, so the cases share one type. The unique_ptr owns each
    // button because it has no parent.
    for (const Case& c : {Case{"radio", [] { return static_cast<QAbstractButton*>(new QRadioButton()); }},
                          Case{"check", [] { return static_cast<QAbstractButton*>(new QCheckBox()); }}}) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QAbstractButton> button(c.make());
        show(*button, QSize(24, 24));
        // The limit of 140 on the 0 to 255 gray scale separates dark from light.
        EXPECT_LT(lightest(*button), 140) << "an unchecked box is dark";
        EXPECT_FALSE(hasAccent(*button));
        button->setChecked(true);
        QApplication::processEvents();
        EXPECT_TRUE(hasAccent(*button)) << "the chosen one stands out";
    }
}

TEST_F(DarkTheme, StandardInputsUseTheDarkPalette) {
    QSpinBox spin;
    // A range of 0 to 0 with a blank special text shows a space, so no digit falls inside the
    // measured area.
    spin.setRange(0, 0);  // no text: only the field and its arrows
    spin.setSpecialValueText(QStringLiteral(" "));
    show(spin, QSize(80, 26));
    // The rect starts 3 pixels in from the edge, keeping the outer frame out of the scan.
    EXPECT_LT(lightest(spin, QRect(3, 3, 40, 18)), 140);
    EXPECT_EQ(QApplication::palette().color(QPalette::Base), kit::argbColor(theme::kSurface));
}

// An edit box's rounded border takes the accent while its editor has the
// keyboard focus, under the same style, palette and style sheet as the program.
TEST_F(DarkTheme, AnEditBoxsBorderTakesTheAccentWithTheFocus) {
    // Uses the same per-channel tolerance of 12 as hasAccent.
    auto near = [](QColor a, kit::Argb want) {
        const QColor b = kit::argbColor(want);
        return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 &&
               std::abs(a.blue() - b.blue()) < 12;
    };
    for (bool multiLine : {false, true}) {
        SCOPED_TRACE(multiLine ? "multi-line" : "one line");
        QWidget window;
        window.resize(320, 120);
        // Parented to the window, which deletes it.
        auto* other = new QLineEdit(&window);  // somewhere for the focus to go
        other->setGeometry(10, 90, 100, 24);
        auto* box = new kit::EditBox(&window, multiLine);
        box->setGeometry(10, 8, 260, multiLine ? 70 : 34);
        kit::EditSkin es;
        es.background = theme::kSurface;
        es.text = theme::kTextDim;
        es.border = theme::kBorder;
        es.focusBorder = theme::kAccent;
        es.radius = 17;
        es.padding = 16;
        box->setSkin(es);
        box->setText("搜索");
        window.show();
        window.activateWindow();
        // Focus moves only within the active window, so setFocus is checked only after the window
        // is active.
        ASSERT_TRUE(kittest::pumpUntil([&] { return window.isActiveWindow(); }));

        // The middle of the top and bottom edges: straight runs of the border.
        auto edges = [&] {
            const QImage img = box->grab().toImage();
            // The middle column is used because the 17-pixel corner radius curves the border near
            // the ends. Row 0 and the last row are where the border runs straight.
            const int x = img.width() / 2;
            return std::pair<QColor, QColor>(img.pixelColor(x, 0), img.pixelColor(x, img.height() - 1));
        };
        auto focusOn = [](QWidget* w) {
            w->setFocus();
            return kittest::pumpUntil([w] { return w->hasFocus(); });
        };

        ASSERT_TRUE(focusOn(other));
        auto [top, bottom] = edges();
        EXPECT_TRUE(near(top, theme::kBorder)) << top.name().toStdString();
        EXPECT_TRUE(near(bottom, theme::kBorder)) << bottom.name().toStdString();

        ASSERT_TRUE(focusOn(box->editor()));
        std::tie(top, bottom) = edges();
        EXPECT_TRUE(near(top, theme::kAccent)) << top.name().toStdString();
        EXPECT_TRUE(near(bottom, theme::kAccent)) << bottom.name().toStdString();

        // Moving the focus away again checks that the border goes back from the accent.
        ASSERT_TRUE(focusOn(other));
        std::tie(top, bottom) = edges();
        EXPECT_TRUE(near(top, theme::kBorder)) << "the accent leaves with the focus: " << top.name().toStdString();
    }
}

}  // namespace
