/*
 * Fills a SuperList in slices and ties each fill to a generation number kept as a dynamic property
 * on the list. Starting a fill or clearing rows bumps that number. Every slice checks it and stops
 * if it no longer matches, so an older fill ends quietly. The shared Fill record carries the
 * progress from one slice to the next.
 */
#include "app/common/list_fill.h"

#include <QPointer>
#include <QVariant>

namespace {

// The fill under way on a list is the one whose number the list carries.
constexpr const char* kFillProperty = "kelvoFillGeneration";

// A list that has never been filled has no property, which reads as 0, so the first fill gets 1.
quint64 nextGeneration(kit::SuperList* list) {
    const quint64 generation = list->property(kFillProperty).toULongLong() + 1;
    list->setProperty(kFillProperty, generation);
    return generation;
}

// Holds a fill's progress. list is a QPointer, so a list deleted mid-fill reads as null instead of
// dangling. next is the first row not yet made.
struct Fill {
    QPointer<kit::SuperList> list;
    quint64 generation = 0;
    int count = 0;
    int next = 0;
    std::function<kit::ListRow(int)> makeRow;
    std::function<void()> done;
};

// One slice of rows; false once the fill is over or was ended.
bool fillSlice(Fill& fill) {
    // Stops when the list is gone or a newer fill or clear has taken its generation. done does not
    // run in either case.
    kit::SuperList* list = fill.list;
    if (!list || list->property(kFillProperty).toULongLong() != fill.generation) return false;
    const int end = std::min(fill.count, fill.next + kRowsPerSlice);
    // Updates are off while a slice's rows go in, so the list repaints once per slice and not once
    // per row.
    list->setUpdatesEnabled(false);
    for (; fill.next < end; ++fill.next) list->insertRow(-1, fill.makeRow(fill.next));
    list->setUpdatesEnabled(true);
    list->viewport()->update();
    // Slices cover rows 0 to kRowsPerSlice-1, then the next kRowsPerSlice, and the last slice may
    // be shorter. With count 0, the first slice inserts nothing and runs done straight away.
    if (fill.next < fill.count) return true;
    if (fill.done) fill.done();
    return false;
}

}  // namespace

void fillListInSlices(kit::SuperList* list, int count, std::function<kit::ListRow(int)> makeRow,
                      std::function<void()> done) {
    // The Fill is shared with the slice callback, so it lives as long as slices remain and not
    // just for this call.
    auto fill = std::make_shared<Fill>();
    fill->list = list;
    fill->generation = nextGeneration(list);
    fill->count = count;
    fill->makeRow = std::move(makeRow);
    fill->done = std::move(done);
    // Old rows go before any slice runs, so the new rows start at index 0.
    list->deleteAllRows();
    runInSlices(list, [fill] { return fillSlice(*fill); });
}

void clearListRows(kit::SuperList* list) {
    // Bumping the generation is what makes an unfinished fill stop at its next slice.
    nextGeneration(list);
    list->deleteAllRows();
}
