// The open-file and folder choosers, answered by the test as a user would once
// the dialog has listed its folder.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include <functional>

#include "app/common/common_dialog.h"
#include "tests/app/main_window_fixture.h"

namespace {

// Runs `check` on the file dialog once its view lists `name`, then answers.
void whenListed(const QString& name, std::function<void(QFileDialog*, QTreeView*, int row)> check) {
    // The timer has no parent and must be started before the chooser is called, because the
    // chooser call returns only once the dialog is answered; its ticks then run while that call
    // waits.
    auto* timer = new QTimer();
    // The tick count is shared by every run of the lambda: at one tick each 10 ms, 1000 ticks give
    // the dialog about ten seconds to list the name.
    auto ticks = std::make_shared<int>(0);
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [=] {
        QFileDialog* dialog = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) dialog = d;
        // On giving up the dialog is rejected, so the waiting chooser call returns and the test
        // fails instead of hanging.
        if (++*ticks > 1000) {
            ADD_FAILURE() << "the dialog never listed " << name.toStdString();
            if (dialog) dialog->reject();
            timer->deleteLater();
            timer->stop();
            return;
        }
        if (!dialog) return;
        auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        // Until the tree view is shown with a model, nothing has been listed yet, so this tick
        // only waits for the next.
        if (!view || !view->isVisible() || !view->model()) return;
        QModelIndex root = view->rootIndex();
        // Only column 0 of the root's rows is compared with the name; the listing may fill in over
        // later ticks, so a miss here just waits for another tick.
        for (int row = 0; row < view->model()->rowCount(root); ++row) {
            if (view->model()->index(row, 0, root).data().toString() != name) continue;
            // Stopping before `check` makes it run once, and processing events first lets queued
            // work such as the view's layout finish before `check` measures columns.
            timer->stop();
            timer->deleteLater();
            QApplication::processEvents();
            check(dialog, view, row);
            return;
        }
    });
    timer->start();
}

class FileDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        kittest::app();
        ASSERT_TRUE(dir_.isValid());
        // The song has some bytes (46 * 1024 + 300) so that its size column holds a value to
        // measure, and the folder 专辑 gives the folder chooser something to list.
        QFile song(dir_.filePath(QStringLiteral("晴天.mp3")));
        ASSERT_TRUE(song.open(QIODevice::WriteOnly));
        song.write(QByteArray(46 * 1024 + 300, 'x'));
        song.close();
        ASSERT_TRUE(QDir(dir_.path()).mkdir(QStringLiteral("专辑")));
    }
    QTemporaryDir dir_;
};

TEST_F(FileDialogs, OpenFileShowsEveryColumnWholeAndReturnsTheChoice) {
    whenListed(QStringLiteral("晴天.mp3"), [](QFileDialog* dialog, QTreeView* view, int row) {
        QFontMetrics metrics(view->font());
        // Column 0, the name, is skipped; every other shown column must be at least as wide as
        // both its cell text and its header title in the view's font.
        for (int column = 1; column < view->model()->columnCount(view->rootIndex()); ++column) {
            if (view->isColumnHidden(column)) continue;
            QString value = view->model()->index(row, column, view->rootIndex()).data().toString();
            QString title = view->model()->headerData(column, Qt::Horizontal).toString();
            int needed = std::max(metrics.horizontalAdvance(value), metrics.horizontalAdvance(title));
            EXPECT_GE(view->columnWidth(column), needed) << "column " << column << " cuts \"" << value.toStdString() << "\"";
        }
        // Typed into the name box, as a user may.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (!name) {
            ADD_FAILURE() << "no name box";
            dialog->reject();
            return;
        }
        name->setText(QStringLiteral("晴天.mp3"));
        // `accept` is called by name through the meta-object, as a queued-free slot call on the
        // dialog itself.
        QMetaObject::invokeMethod(dialog, "accept");
    });
    QString chosen = chooseOpenFile(nullptr, QStringLiteral("请选择音乐文件[单选]"), dir_.path(),
                                    QStringLiteral("音频文件 (*.mp3)"));
    EXPECT_EQ(chosen, dir_.filePath(QStringLiteral("晴天.mp3")));
}

TEST_F(FileDialogs, CancelledChoosersGiveNothing) {
    whenListed(QStringLiteral("晴天.mp3"), [](QFileDialog* dialog, QTreeView*, int) { dialog->reject(); });
    EXPECT_TRUE(chooseOpenFile(nullptr, QStringLiteral("打开"), dir_.path(), QString()).isEmpty());

    // `chooseFolder` gets no start folder here, so the test makes the temporary folder current and
    // waits for 专辑 to be listed there.
    QDir::setCurrent(dir_.path());
    whenListed(QStringLiteral("专辑"), [](QFileDialog* dialog, QTreeView*, int) { dialog->reject(); });
    EXPECT_TRUE(chooseFolder(nullptr, QStringLiteral("选择音乐文件夹")).isEmpty());
}

}  // namespace
