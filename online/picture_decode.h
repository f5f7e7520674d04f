#pragma once
// Pictures that come from outside (covers, avatars, the wallpaper), read off
// the window thread: never larger than a pixel bound, and decoded no larger
// than the size they are drawn at, so the window thread only ever gets a
// small picture.

#include <QImage>
#include <QSize>

#include <cstdint>

#include "foundation/text.h"

// No picture of more pixels than this is decoded (8000 by 5000, say): a
// hostile one of 50000 by 50000 would take gigabytes.
inline constexpr std::int64_t kMaxPicturePixels = 40'000'000;

// The picture decoded at least as large as `drawn` in both directions (it is
// drawn covering that box) and no larger than needed, keeping its aspect;
// smaller pictures keep their size. Null when the bytes are not a picture or
// it has more pixels than the bound.
QImage decodePicture(const Bytes& bytes, QSize drawn);

// The same as bytes for the views that take bytes and decode them on the
// window thread, maybe several times over. A picture of the service's own
// size (kPassThroughPixels) that fits within `bound` is given back as it is;
// any other is scaled to fit (never up) and given as BMP, which decodes in
// about a millisecond. Bytes that are not a picture are given back as they
// are (they draw nothing). Empty for a picture over the pixel bound or one
// that cannot be decoded.
inline constexpr std::int64_t kPassThroughPixels = 256 * 256;
Bytes pictureForDisplay(const Bytes& bytes, QSize bound);
