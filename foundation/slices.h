#pragma once
// Long work on the window thread done a slice at a time: one slice at once,
// the next on a later turn of the event loop, so that no list, however long,
// holds the window for more than a moment. Window thread only.

#include <functional>

class QObject;

// Rows a list takes in one turn of the event loop.
inline constexpr int kRowsPerSlice = 250;

// Runs slice() now, then once on each later turn of the event loop for as
// long as it gives true. With a context, the slices end when it is destroyed.
void runInSlices(QObject* context, std::function<bool()> slice);
