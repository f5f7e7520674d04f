// The comment page (hot comments of the song now playing) and the share link.

#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>

#include "app/common/globals.h"
#include "app/common/list_fill.h"
#include "app/common/message_dialog.h"
#include "app/main_window/main_window.h"
#include "app/main_window/main_window_controls.h"
#include "app/online_pages/catalogue_pages.h"
#include "foundation/utilities.h"
#include "kit/label.h"
#include "kit/super_list.h"
#include "kit/tab.h"
#include "online/catalogue_workers.h"
#include "online/comments.h"

namespace {

// The share message waits with window events running; a click meanwhile is
// dropped rather than stacking a second message on the first.
bool shareMessageOpen = false;
// Set while the comment detail box is open. QMessageBox::information runs a nested event loop, so
// a second row click during it returns early in onCommentClick instead of stacking a second box.
bool commentBoxOpen = false;

// Looked up on the main window at each call, so it dereferences mainWindow. The shown callers
// reach it only after a mainWindow check or the current() test in loadHotComments.
kit::SuperList* commentList() { return mainWindow->control<kit::SuperList>(mw::评论显示); }

}  // namespace

// Switches the main tab to page 5 and names the song before filling. On failure the spinner is
// hidden at once. On success it is handed to fillListInSlices instead of being called here.
void fillHotComments(const HotComments& result) {
    mainWindow->control<kit::Tab>(mw::选择夹_主切换)->setPage(5);
    mainWindow->control<kit::Label>(mw::标签_主页12)->setText(result.songName);
    auto* list = commentList();
    if (!result.ok) {
        clearListRows(list);
        kit::ListRow row;
        row.height = kCommentErrorRowHeight;
        // The error row is one element spanning the viewport width from x 0. It is not a card, so
        // showAvatar and onCommentClick both ignore it.
        row.elements = {{result.errorTitle, list->viewport()->width(), 0}};
        list->insertRow(-1, std::move(row));
        hideLoadingSpinner();
        return;
    }
    // Each row's height is measured from its text: a long list goes in slice
    // by slice.
    auto comments = std::make_shared<const std::vector<HotComment>>(result.comments);
    QPointer<kit::SuperList> target(list);
    fillListInSlices(
        list, static_cast<int>(comments->size()),
        [comments, target](int i) {
            const HotComment& c = (*comments)[static_cast<size_t>(i)];
            kit::ListRow row;
            row.card = true;
            row.height = target->cardRowHeight(c.content, kCommentRowExtraHeight);
            // Slot 0 is left empty; the avatar arrives later in row.picture. onCommentClick reads
            // slot 3 and needs all four slots.
            row.elements = {{}, {c.nickname}, {c.timeText}, {c.content}};
            return row;
        },
        hideLoadingSpinner);
}

namespace {

// The picture comes decoded and scaled by the worker.
void showAvatar(int row, const QImage& picture) {
    auto* list = commentList();
    // The row index comes from the worker and may be stale once the list is refilled or shows the
    // error row, so out-of-range and non-card rows are skipped.
    if (row < 0 || row >= list->rowCount() || !list->row(row).card) return;
    list->row(row).picture = picture;
    list->viewport()->update();
}

}  // namespace

void onHotCommentsClick() {
    if (!mainWindow) return;
    loadHotComments();
    // Closes the play page if its mask is showing, so the comment page filled by the load can be
    // seen.
    if (mainWindow->control<QWidget>(mw::遮罩_播放页面)->isVisible()) closePlayPage();
}

void loadHotComments() {
    if (!mainWindow) return;
    showLoadingSpinner();
    QPointer<MainWindow> window = mainWindow;
    // The window is held as a QPointer. A result counts only while that same main window still
    // exists; otherwise it is dropped.
    auto current = [window] { return window && window == mainWindow; };
    startHotComments(
        mainWindow->control<kit::Label>(mw::标签_音乐名称)->text(), apiBaseUrl,
        [current](const HotComments& result) {
            if (current()) fillHotComments(result);
        },
        [current](int row, const QImage& picture) {
            if (current()) showAvatar(row, picture);
        });
}

void onCommentClick(int row) {
    if (!mainWindow || commentBoxOpen) return;
    auto* list = commentList();
    if (row < 0 || row >= list->rowCount()) return;
    const kit::ListRow& r = list->row(row);
    // Rejects the error row and any row without the content slot filled in fillHotComments.
    if (!r.card || r.elements.size() < 4) return;
    const QString content = QString::fromStdString(r.elements[3].text);
    commentBoxOpen = true;
    QMessageBox::information(mainWindow, QString::fromUtf8(kCommentDetailTitle.data(), kCommentDetailTitle.size()),
                             content, QMessageBox::Ok);
    commentBoxOpen = false;
}

void onShareClick() {
    // Only an open message blocks a click. Two clicks before an answer can start two requests.
    if (!mainWindow || shareMessageOpen) return;
    QPointer<MainWindow> window = mainWindow;
    startShareLink(mainWindow->control<kit::Label>(mw::标签_音乐名称)->text(), apiBaseUrl,
                   [window](const ShareLink& share) {
                       if (window && window == mainWindow) copyShareLink(share);
                   });
}

void copyShareLink(const ShareLink& share) {
    // Checked again because a second request's answer can arrive while the first one's message is
    // still waiting.
    if (!mainWindow || shareMessageOpen) return;
    // The clipboard is written only when songId is a decimal id. Otherwise the warning shows
    // kShareNotFoundMessage and the clipboard stays as it was.
    const bool found = isDecimalId(share.songId);
    if (found) setClipboardText(share.link);
    shareMessageOpen = true;
    showMessageDialog(mainWindow, "Kelvo音乐", found ? MessageIcon::Information : MessageIcon::Warning,
                      found ? shareCopiedMessage(share.songName) : std::string(kShareNotFoundMessage),
                      {.buttonSet = MessageButtons::Ok, .theme = MessageTheme::Dark});
    shareMessageOpen = false;
}

void setClipboardText(std::string_view text) {
    // The length is passed explicitly, so the view need not be null-terminated.
    QGuiApplication::clipboard()->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}
