/*
 * Runs the slice once, then, while it returns true, queues the next call with a zero-delay
 * single-shot timer; each queued call shares the same slice, and a destroyed context ends the
 * chain.
 */
#include "foundation/slices.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace {

void runSlice(QPointer<QObject> context, bool hasContext, const std::shared_ptr<std::function<bool()>>& slice) {
    if (hasContext && !context) return;
    if (!(*slice)()) return;
    QObject* receiver = hasContext ? context.data() : QCoreApplication::instance();
    QTimer::singleShot(0, receiver, [context, hasContext, slice] { runSlice(context, hasContext, slice); });
}

}  // namespace

void runInSlices(QObject* context, std::function<bool()> slice) {
    runSlice(QPointer<QObject>(context), context != nullptr, std::make_shared<std::function<bool()>>(std::move(slice)));
}
