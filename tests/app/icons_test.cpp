// The translucent note of the placeholder cover is one shape: where its stem
// runs into a head the colour is the same as on either alone.

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/common/icons.h"
#include "tests/kit/kit_test_app.h"

namespace {

TEST(Icons, PlaceholderNoteHasNoSeamWhereStemMeetsHead) {
    kittest::app();
    const int size = 400;
    const QImage img = icons::placeholderCover(size);
    // The note fills the middle 40 % of the picture; points in its own units.
    auto pixel = [&](double fx, double fy) {
        const double origin = size * 0.3, extent = size * 0.4;
        return QColor(img.pixel(static_cast<int>(origin + extent * fx), static_cast<int>(origin + extent * fy)));
    };
    struct Spot { const char* what; double fx, fy; };
    const Spot spots[] = {
        {"stem alone", 0.38, 0.45},           {"left head alone", 0.25, 0.72},
        {"stem over the left head", 0.38, 0.71}, {"right stem alone", 0.80, 0.40},
        {"right head alone", 0.66, 0.62},     {"stem over the right head", 0.80, 0.61},
    };
    const QColor background = pixel(0.05, 0.95);
    const QColor reference = pixel(spots[0].fx, spots[0].fy);
    ASSERT_GT(reference.lightness(), background.lightness() + 40) << "the note shows over the background";
    for (const Spot& s : spots) {
        const QColor c = pixel(s.fx, s.fy);
        // The background gradient changes by well under 4 levels over the note.
        EXPECT_LE(std::abs(c.red() - reference.red()), 4) << s.what;
        EXPECT_LE(std::abs(c.green() - reference.green()), 4) << s.what;
        EXPECT_LE(std::abs(c.blue() - reference.blue()), 4) << s.what;
    }
}

}  // namespace
