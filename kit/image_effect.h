#pragma once
// Picture effects used for backdrops and blurred layers.

#include <QImage>

#include "kit/geometry.h"

namespace kit {

// A gaussian-like blur (three box passes); radius 0 returns the picture unchanged.
QImage blurImage(const QImage& image, int radius);

// Mode 2: the colour laid over the picture; mode 3: blurred by `blur`, then the
// colour laid over it. Other modes return the picture unchanged.
QImage applyImageEffect(const QImage& image, int mode, int blur, Argb colour);

}  // namespace kit
