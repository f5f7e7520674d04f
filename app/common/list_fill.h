#pragma once
// Filling a list of the main window with a loaded result, in slices: each
// turn of the window's event loop takes kRowsPerSlice rows, so that no list,
// however long, holds the window for more than a moment. A newer fill of the
// same list, or clearing it with clearListRows, ends an unfinished one.

#include <functional>
#include <memory>
#include <vector>

#include "foundation/slices.h"
#include "kit/super_list.h"

// Makes the list's rows from index 0 up: makeRow(i) gives row i of count.
// done runs once the last row is in (at once for none); it does not run for
// a fill that was ended early.
void fillListInSlices(kit::SuperList* list, int count, std::function<kit::ListRow(int index)> makeRow,
                      std::function<void()> done);

// Ends an unfinished fill of the list and deletes its rows.
void clearListRows(kit::SuperList* list);
