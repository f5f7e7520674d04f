#pragma once
// Text read back from a picture of it: the columns that hold ink, in runs
// from left to right, and whether a text ends in a whole ellipsis.

#include <QImage>
#include <QRect>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <vector>

namespace ink {

// A run of neighbouring columns with ink: its first and last column and the
// height its ink spans.
struct Run {
    int first = 0;
    int last = 0;
    int height = 0;
};

inline std::vector<Run> runs(const QImage& image, const QRect& area, const std::function<bool(QRgb)>& isInk) {
    std::vector<Run> found;
    const QRect inside = area & image.rect();
    for (int x = inside.left(); x <= inside.right(); ++x) {
        int top = inside.bottom() + 1, bottom = inside.top() - 1;
        for (int y = inside.top(); y <= inside.bottom(); ++y)
            if (isInk(image.pixel(x, y))) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        if (bottom < top) continue;
        const int height = bottom - top + 1;
        if (!found.empty() && found.back().last == x - 1) {
            found.back().last = x;
            found.back().height = std::max(found.back().height, height);
        } else {
            found.push_back({x, x, height});
        }
    }
    return found;
}

// The last three runs are dots no larger than dotSize, evenly spaced: a
// whole "…" ends the text.
inline bool endsInEllipsis(const std::vector<Run>& found, int dotSize = 4) {
    if (found.size() < 4) return false;
    const Run* dot = &found[found.size() - 3];
    for (int i = 0; i < 3; ++i)
        if (dot[i].height > dotSize || dot[i].last - dot[i].first + 1 > dotSize) return false;
    return std::abs((dot[2].first - dot[1].first) - (dot[1].first - dot[0].first)) <= 1;
}

}  // namespace ink
