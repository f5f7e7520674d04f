/*
 * Shows an update notice in a modal window, downloads the installer, checks it and starts it
 * before the program ends. startUpdateCheck runs checkForUpdate on a worker thread, which fetches
 * the manifest and, when a notice results, calls openUpdateWindow on the window thread.
 * openUpdateWindow passes the notice through the update* globals to onUpdateWindowCreated and
 * gives every handler one shared UpdateWindowState. Download and installer-check results come back
 * from other threads as posted tasks. Each task is dropped when its window is gone or when its
 * download number is no longer the state's current one. The window closes only through its
 * buttons, or through × and Escape while a download runs.
 */
#include "app/settings/update_window.h"

#include <QGuiApplication>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>

#include <memory>
#include <optional>

#include "app/common/control_factory.h"
#include "app/common/globals.h"
#include "app/common/icons.h"
#include "app/common/message_dialog.h"
#include "app/common/program_control.h"
#include "app/common/theme.h"
#include "app/main_window/main_window.h"
#include "kit/font.h"
#include "kit/form.h"
#include "kit/picture_box.h"
#include "kit/tab.h"
#include "online/update_check.h"
#include "online/update_installer.h"

QWidget* updateParentWindow = nullptr;
QWidget* updateParentUnit = nullptr;
std::string updateManifestUrl;
bool updateSilent = false;

// openUpdateWindow sets these just before it builds the form, and onUpdateWindowCreated reads them
// when the form is created. A second window opened later overwrites them.
std::string updateTitle;
std::string updateSubtitle;
std::string updateLogText;
std::string updatePackageUrl;
bool updateForced = false;

// Called by "退出程序" and after the installer has started. It is a replaceable function object whose
// default quits the program.
std::function<void()> updateProgramEnd = [] { quitKelvo(); };

namespace {

// Control names of the update window.
namespace uw {
constexpr const char* 窗口EX1 = "窗口EX1";
constexpr const char* 标签EX1 = "标签EX1";
constexpr const char* 标签EX5 = "标签EX5";
constexpr const char* 文本信息 = "文本信息";
constexpr const char* 超级按钮EX4 = "超级按钮EX4";
constexpr const char* 图片框EX1 = "图片框EX1";
constexpr const char* 选择夹EX1 = "选择夹EX1";
constexpr const char* 超级按钮EX1 = "超级按钮EX1";
constexpr const char* 超级按钮EX2 = "超级按钮EX2";
constexpr const char* 标签EX2 = "标签EX2";
constexpr const char* 标签EX3 = "标签EX3";
constexpr const char* 进度条EX1 = "进度条EX1";
constexpr const char* 标签EX4 = "标签EX4";
constexpr const char* 超级按钮EX3 = "超级按钮EX3";
}  // namespace uw

// What one window knows beyond its controls. Window thread only.
struct UpdateWindowState {
    // Copied from updatePackageUrl when the window is created. It is the address that both the
    // size probe and the download use.
    std::string packageUrl;
    bool forced = false;
    // Set only by closeUpdateWindow and cancelDownload. onUpdateWindowCloseQuery returns it, so
    // the frame's own close is refused until one of them has run.
    bool closeAllowed = false;
    // The current download; reports of an earlier one are dropped.
    std::uint64_t download = 0;
    // A new folder is made for each download attempt. showUpdateFailure removes it, and so does
    // onDestroyed unless the installer was started from it.
    std::string folder;
    std::string installerPath;
    std::int64_t probedLength = 0;    // Content-Length of the size probe; <= 0 unknown
    std::int64_t reportedLength = 0;  // total of the download's reports; 0 unknown
    // Fetched once the download has finished and reset on every failure. An empty value is still
    // handed to the installer check.
    std::optional<std::string> signature;
    // Set just before updateProgramEnd. It keeps onDestroyed from deleting the folder that the
    // detached installer runs from.
    bool installing = false;
    // The notice's change log, which "版本日志" shows whatever the window
    // says meanwhile.
    std::string logText;
    // The running download's task; closing the window stops it.
    WorkerHandle task;
    // True only between a successful startDownloadTask and the end, failure or cancel of that
    // download. cancelDownload acts only while it is set.
    bool downloading = false;
    // The installer's check runs off the window thread; one at a time.
    bool verifying = false;
};

// The window whose modal loop is running. openUpdateWindow swaps it in and restores the previous
// one afterwards, so a nested window hands it back. Being a QPointer, it reads null once that form
// is destroyed.
QPointer<kit::Form> openWindow;

kit::Label* lbl(kit::Form* f, const char* name) { return f->control<kit::Label>(name); }
kit::Button* btn(kit::Form* f, const char* name) { return f->control<kit::Button>(name); }
kit::Tab* pages(kit::Form* f) { return f->control<kit::Tab>(uw::选择夹EX1); }

// closeAllowed must be set before closeForm, or onUpdateWindowCloseQuery would refuse the close.
void closeUpdateWindow(kit::Form* f, UpdateWindowState& s) {
    s.closeAllowed = true;
    f->closeForm();
}

// A download or an installer that failed: the notice page again, saying why,
// with the way on ("立即更新" tries again) and the way out ("暂不升级", also
// for a forced update, which cannot go on without a working download).
void showUpdateFailure(kit::Form* f, UpdateWindowState& s, const std::string& title, const std::string& why) {
    // Raising the download number first makes any report still queued from the stopped download
    // fail its current() check. The task is then killed and its handle dropped.
    ++s.download;
    s.downloading = false;
    killThread(s.task);
    s.task.reset();
    // The partial installer and its folder go, together with the path and signature that pointed
    // into them. A retry therefore starts from an empty state.
    removeInstallerFolder(s.folder);
    s.folder.clear();
    s.installerPath.clear();
    s.signature.reset();
    lbl(f, uw::标签EX1)->setText(title);
    lbl(f, uw::文本信息)->setText(why);
    // Back to "立即更新", so onUpdateMainButtonClick restarts the download. The forced-update hint is
    // hidden so that "暂不升级" is visible in its place.
    btn(f, uw::超级按钮EX1)->setCaption("立即更新");
    btn(f, uw::超级按钮EX1)->show();
    btn(f, uw::超级按钮EX2)->show();
    lbl(f, uw::标签EX2)->hide();
    btn(f, uw::超级按钮EX4)->show();
    pages(f)->setPage(0);
}

// Shared by the size probe's early refusal and by the download's TooLarge outcome.
std::string tooLargeText() { return "安装包超过 1 GB 的大小上限，已停止下载。"; }

// Valid maps to an empty text, which onInstallerChecked never shows. The trailing return covers
// values outside the listed cases.
std::string installerCheckText(InstallerCheck check) {
    switch (check) {
        case InstallerCheck::Valid: return {};
        case InstallerCheck::Unreadable: return "无法读取安装包，已停止安装。";
        case InstallerCheck::WrongLength: return "安装包大小与服务器公布的不一致，安装包不完整或已被改动，已停止安装。";
        case InstallerCheck::NoSignature: return "未能取得安装包的签名，无法确认安装包来源，已停止安装。";
        case InstallerCheck::BadSignature: return "安装包签名校验失败，安装包已被改动或并非官方发布，已停止安装。";
    }
    return {};
}

// Finished never arrives here, because onUpdateDownloadEnded handles it first. Every other outcome
// not listed gets the generic text.
std::string downloadFailureText(DownloadOutcome outcome) {
    switch (outcome) {
        case DownloadOutcome::ReadFailed: return "安装包下载中断，请检查网络连接后重试。";
        case DownloadOutcome::Stalled: return "安装包下载长时间没有进展，已停止下载，请检查网络连接后重试。";
        case DownloadOutcome::TooLarge: return tooLargeText();
        default: return "无法下载安装包，请检查网络连接后重试。";
    }
}

// Only reports with status 1 or 2 update the label and the bar; others are ignored. The label
// reads the speed text, a space, then the percent, for example updateSpeedText(speed) + " 42%".
void onUpdateDownloadProgress(kit::Form* f, std::int32_t status, float fraction, float speed) {
    if (status != 1 && status != 2) return;
    const int percent = updatePercent(fraction);
    lbl(f, uw::标签EX3)->setText(updateSpeedText(speed) + " " + std::to_string(percent) + "%");
    f->control<QProgressBar>(uw::进度条EX1)->setValue(percent);
}

// The download has ended (report 3 and the end event are behind it).
void onUpdateDownloadEnded(kit::Form* f, UpdateWindowState& s, DownloadOutcome outcome,
                           std::optional<std::string> signature) {
    // Both the task handle and the flag are cleared before branching. After that, neither
    // cancelDownload nor onDestroyed touches a finished task.
    s.downloading = false;
    s.task.reset();
    // Success moves to page 2, where "立即安装" runs the check. The signature kept here may be empty.
    if (outcome == DownloadOutcome::Finished) {
        s.signature = std::move(signature);
        lbl(f, uw::标签EX1)->setText("下载已完成");
        lbl(f, uw::文本信息)->setText("点击立即安装以进行下一步更新");
        pages(f)->setPage(2);
        return;
    }
    showUpdateFailure(f, s, "下载失败", downloadFailureText(outcome));
}

// This is the way into page 1. It refuses at once if the probe already exceeded the limit, then
// starts a new download number, makes a folder and starts the task. Each failure along the way
// returns to the notice page through showUpdateFailure.
void startInstallerDownload(kit::Form* f, const std::shared_ptr<UpdateWindowState>& state) {
    UpdateWindowState& s = *state;
    // The size probe already named a length the program never takes.
    if (s.probedLength > kMaxInstallerBytes) {
        showUpdateFailure(f, s, "下载失败", tooLargeText());
        return;
    }
    // "版本日志" is hidden while the progress page shows. showUpdateFailure brings it back.
    btn(f, uw::超级按钮EX4)->hide();
    lbl(f, uw::标签EX3)->setText("正在开始");
    f->control<QProgressBar>(uw::进度条EX1)->setValue(0);
    pages(f)->setPage(1);
    // This number is captured by the callbacks below. A later download, cancel or failure raises
    // s.download, and then these callbacks' results are ignored.
    const std::uint64_t download = ++s.download;
    s.reportedLength = 0;
    s.folder = newInstallerFolder();
    if (s.folder.empty()) {
        showUpdateFailure(f, s, "下载失败", "无法创建安装包的保存位置。");
        return;
    }
    s.installerPath = installerPathIn(s.folder);
    QPointer<kit::Form> window(f);
    // True only while the form still exists and this download is still the current one.
    auto current = [window, state, download] { return window && state->download == download; };
    // The callback does no work on the window itself. It posts the report to the window thread,
    // where a positive total is kept for onInstallClick's length check.
    auto progress = [window, state, current](std::int32_t, std::int32_t status, std::int64_t total, std::int64_t,
                                             std::int64_t, float fraction, float speed, std::int32_t,
                                             const std::string&) {
        postToWindowThread([=] {
            if (!current()) return;
            if (total > 0) state->reportedLength = total;
            onUpdateDownloadProgress(window, status, fraction, speed);
        });
    };
    const std::string url = s.packageUrl;
    // The signature is fetched inside this callback, before posting, and only when the download
    // finished. The posted task then drops the outcome if the download is stale.
    auto finished = [window, state, current, url](DownloadOutcome outcome) {
        std::optional<std::string> signature;
        if (outcome == DownloadOutcome::Finished) signature = fetchInstallerSignature(url);
        postToWindowThread([=] {
            if (current()) onUpdateDownloadEnded(window, *state, outcome, signature);
        });
    };
    // startDownloadTask signals a start with 1 and fills s.task through the pointer.
    // kMaxInstallerBytes is passed as the download's size limit.
    if (startDownloadTask(url, s.installerPath, progress, 0, finished, kMaxInstallerBytes, &s.task) != 1) {
        showUpdateFailure(f, s, "下载失败", "无法开始下载安装包。");
        return;
    }
    // The flag is set only after a successful start, so × and Escape cancel only a download that
    // really runs.
    s.downloading = true;
}

// × and Escape while the download runs: the download stops and the window
// may close; on the other pages the window stays (only its buttons close it).
bool cancelDownload(UpdateWindowState& s) {
    if (!s.downloading) return false;
    // The folder is left in place here. onDestroyed removes it when the window, now allowed to
    // close, goes away.
    ++s.download;
    s.downloading = false;
    killThread(s.task);
    s.task.reset();
    s.closeAllowed = true;
    return true;
}

// "暂不升级".
void onUpdateCloseClick(kit::Form* f, UpdateWindowState& s) { closeUpdateWindow(f, s); }

// The frame closes the window only to stop a running download; otherwise
// only its buttons do.
bool onUpdateWindowCloseQuery(UpdateWindowState& s) { return s.closeAllowed || cancelDownload(s); }

// Dispatches on the caption that onUpdateWindowCreated or showUpdateFailure last set. Any other
// caption does nothing.
void onUpdateMainButtonClick(kit::Form* f, const std::shared_ptr<UpdateWindowState>& state) {
    const std::string caption = btn(f, uw::超级按钮EX1)->caption();
    if (caption == "退出程序") {
        updateProgramEnd();
    } else if (caption == "立即更新") {
        startInstallerDownload(f, state);
    } else if (caption == "我知道了") {
        closeUpdateWindow(f, *state);
    }
}

void onInstallerChecked(kit::Form* f, UpdateWindowState& s, InstallerCheck check) {
    // This runs on the window thread with the worker's verdict. Any result other than Valid
    // returns to the notice page with the matching text, and no installer is started.
    s.verifying = false;
    if (check != InstallerCheck::Valid) {
        showUpdateFailure(f, s, "安装包校验失败", installerCheckText(check));
        return;
    }
    if (!startInstallerDetached(s.installerPath)) {
        showUpdateFailure(f, s, "安装程序启动失败", "无法启动安装程序，请稍后重试。");
        return;
    }
    // installing is set before updateProgramEnd. onDestroyed, which may run during the program's
    // end, then leaves the installer's folder alone.
    s.installing = true;
    updateProgramEnd();
}

// A second click is ignored while a check runs or after the installer has started. The announced
// length is the probe's Content-Length when positive, otherwise the total the download reported.
void onInstallClick(kit::Form* f, const std::shared_ptr<UpdateWindowState>& state) {
    UpdateWindowState& s = *state;
    if (s.installing || s.verifying) return;
    // The larger announcement wins: the probe's, else the download's own.
    const std::int64_t announced = s.probedLength > 0 ? s.probedLength : s.reportedLength;
    // Reading and checking up to 1 GiB is no work for the window thread.
    s.verifying = true;
    QPointer<kit::Form> window(f);
    // The path and signature are copied into the worker so it never reads the state off the window
    // thread. The verdict is posted back and dropped if the window is gone.
    startThread([window, state, path = s.installerPath, signature = s.signature, announced](const WorkerContext& worker) {
        const InstallerCheck check = verifyInstaller(path, signature, announced, builtInUpdateKey());
        worker.post([window, state, check] {
            if (window) onInstallerChecked(window, *state, check);
        });
    });
}

// Shows the change log kept at creation, not the 文本信息 label, whose text failures replace.
void onFullLogClick(kit::Form* f, const UpdateWindowState& s) {
    showMessageDialog(f, "完整更新日志", MessageIcon::Information, s.logText, {.buttonSet = MessageButtons::Ok});
}

// The Content-Length is probed on a worker thread. On the window thread it is stored for the limit
// and length checks and shown as the raw number returned. It is dropped if the window has closed
// meanwhile.
void showInstallerSize(kit::Form* f, const std::shared_ptr<UpdateWindowState>& state) {
    QPointer<kit::Form> window(f);
    const std::string url = state->packageUrl;
    startThread([window, state, url](const WorkerContext& worker) {
        const std::int64_t length = probeContentLength(url);
        worker.post([window, state, length] {
            if (!window) return;
            state->probedLength = length;
            lbl(window, uw::标签EX5)->setText("安装包大小:" + std::to_string(length));
        });
    });
}

// Three cases, decided by the package address. With kSwitchedOff the only way on is "退出程序". With
// kNoticeOnly it is "我知道了". With any other address a download is offered, "暂不升级" gives way to the
// hint when the update is forced, and the size probe starts.
void onUpdateWindowCreated(kit::Form* f, const std::shared_ptr<UpdateWindowState>& state) {
    pages(f)->setPage(0);
    lbl(f, uw::标签EX1)->setText(updateTitle);
    lbl(f, uw::标签EX5)->setText(updateSubtitle);
    lbl(f, uw::文本信息)->setText(updateLogText);
    f->frame()->setCaption(appInfo.productName);
    f->setWindowTitle(QString::fromStdString(appInfo.productName));
    state->packageUrl = updatePackageUrl;
    state->forced = updateForced;
    state->logText = updateLogText;
    if (updatePackageUrl == kSwitchedOff) {
        btn(f, uw::超级按钮EX2)->hide();
        btn(f, uw::超级按钮EX1)->setCaption("退出程序");
    } else if (updatePackageUrl == kNoticeOnly) {
        btn(f, uw::超级按钮EX2)->hide();
        btn(f, uw::超级按钮EX1)->setCaption("我知道了");
    } else {
        if (updateForced) {
            btn(f, uw::超级按钮EX2)->hide();
            lbl(f, uw::标签EX2)->show();
        }
        showInstallerSize(f, state);
    }
}

// Page indices are fixed by the order of addPage: 0 is the notice, 1 the progress and 2 the
// install prompt. setPage calls throughout rely on this order. The forced-update hint shares
// "暂不升级"'s rectangle, so only one of them is shown.
kit::Form* buildUpdateWindow() {
    auto* form = new kit::Form("UpdateWindow", uw::窗口EX1, 420, 318);
    kit::FrameSkin skin;
    skin.cornerRadius = 12;
    skin.background = theme::kSurface;
    skin.border = theme::kBorder;
    skin.caption = theme::kTextDim;
    form->frame()->setSkin(skin);
    form->frame()->setCaption("检查更新");
    form->frame()->setCloseButtonVisible(true);
    QWidget* frame = form->frame();

    auto* picture = make<kit::PictureBox>(frame, uw::图片框EX1, 22, 46, 64, 64);
    picture->setImage(icons::logo(64));
    label(frame, uw::标签EX1, QRect(100, 46, 300, 30), "正在检查", 20, theme::kText, QFont::Bold);
    label(frame, uw::标签EX5, QRect(100, 80, 200, 24), "请耐心等待", 13, theme::kTextDim);
    auto* log = label(frame, uw::文本信息, QRect(22, 124, 376, 112), "正在获取更新...", 13, theme::kText);
    log->setWordWrap(true);
    log->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* fullLog = textButton(frame, uw::超级按钮EX4, QRect(306, 80, 92, 26), "版本日志", false);
    fullLog->setFont(kit::uiFont(12));

    auto* tab = make<kit::Tab>(frame, uw::选择夹EX1, 0, 244, 420, 66);
    QWidget* notice = tab->addPage();   // 0 更新提示
    QWidget* progress = tab->addPage(); // 1 下载更新
    QWidget* install = tab->addPage();  // 2 安装提示
    tab->addPage();                     // 3 取消提示, never shown
    textButton(notice, uw::超级按钮EX1, QRect(222, 12, 176, 38), "立即更新", true);
    textButton(notice, uw::超级按钮EX2, QRect(22, 12, 176, 38), "暂不升级", false);
    auto* hint = label(notice, uw::标签EX2, QRect(22, 12, 176, 38), "重要补丁更新,不支持不更新", 12, theme::kDanger);
    hint->setAlignment(Qt::AlignCenter);
    hint->hide();

    label(progress, uw::标签EX3, QRect(22, 6, 376, 22), "正在开始", 13, theme::kTextDim);
    auto* bar = make<QProgressBar>(progress, uw::进度条EX1, 22, 34, 376, 10);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    bar->setStyleSheet(QStringLiteral("QProgressBar { background: #272C36; border: none; border-radius: 5px; }"
                                      "QProgressBar::chunk { background: #3D8BFF; border-radius: 5px; }"));

    auto* installHint =
        label(install, uw::标签EX4, QRect(22, 12, 196, 38), "选择立即安装后，程序将会重启进入安装器", 12, theme::kTextDim);
    installHint->setWordWrap(true);
    textButton(install, uw::超级按钮EX3, QRect(230, 12, 168, 38), "立即安装", true);
    return form;
}

}  // namespace

kit::Form* currentUpdateWindow() { return openWindow; }

// The notice is stored for onCreated, and the form and its shared state are built and wired. The
// window is centred and then run modally. Example: over a visible control at (100, 100) sized
// 800×600, the 420×318 form goes to (100 + 380/2, 100 + 282/2) = (290, 241).
void openUpdateWindow(const std::string& title, const std::string& subtitle, const std::string& logText,
                      const std::string& packageUrl, bool forced, QWidget* parentWindow, QWidget* parentControl) {
    updateTitle = title;
    updateSubtitle = subtitle;
    updateLogText = logText;
    updatePackageUrl = packageUrl;
    updateForced = forced;

    kit::Form* f = buildUpdateWindow();
    auto state = std::make_shared<UpdateWindowState>();
    f->onCreated = [f, state] { onUpdateWindowCreated(f, state); };
    f->onCloseQuery = [state] { return onUpdateWindowCloseQuery(*state); };
    // Escape closes the window only while a download runs. On the other pages it does nothing.
    f->onKeyDown = [f, state](int key) {
        if (key == Qt::Key_Escape && cancelDownload(*state)) f->closeForm();
    };
    // This also covers closes during a download. The task is killed and the folder removed unless
    // the installer was started from it.
    f->onDestroyed = [state] {
        killThread(state->task);
        if (!state->installing) removeInstallerFolder(state->folder);
    };
    btn(f, uw::超级按钮EX1)->onClick = [f, state] { onUpdateMainButtonClick(f, state); };
    btn(f, uw::超级按钮EX2)->onClick = [f, state] { onUpdateCloseClick(f, *state); };
    btn(f, uw::超级按钮EX3)->onClick = [f, state] { onInstallClick(f, state); };
    btn(f, uw::超级按钮EX4)->onClick = [f, state] { onFullLogClick(f, *state); };
    // 标签EX2, the forced-update hint, only informs and takes no clicks.

    QWidget* over = parentControl ? parentControl : parentWindow;
    // A parent control that is given but not visible falls back to the primary screen, not to the
    // parent window. With no screen, the form's own size at the origin is used.
    QRect area = over && over->isVisible() ? QRect(over->mapToGlobal(QPoint(0, 0)), over->size())
                 : QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry()
                                                    : QRect(0, 0, f->width(), f->height());
    f->move(area.x() + (area.width() - f->width()) / 2, area.y() + (area.height() - f->height()) / 2);
    // Restoring the previous window after loadModal returns keeps currentUpdateWindow correct when
    // update windows nest. deleteLater frees the form once its events are done.
    QPointer<kit::Form> previous = openWindow;
    openWindow = f;
    f->loadModal(parentWindow);
    openWindow = previous;
    f->deleteLater();
}

// The check's inputs are copied into the thread's closure. The caller gets the worker handle,
// which onCheckUpdateClick discards.
WorkerHandle startUpdateCheck(QWidget* parentWindow, QWidget* parentControl, const std::string& manifestUrl,
                              bool silent) {
    updateParentWindow = parentWindow;
    updateParentUnit = parentControl;
    updateManifestUrl = manifestUrl;
    updateSilent = silent;
    UpdateCheck check{appInfo.applicationKey, appInfo.version, manifestUrl, silent, parentWindow, parentControl};
    return startUpdateThread([check](const WorkerContext& worker) { checkForUpdate(check, worker); });
}

WorkerHandle startUpdateThread(std::function<void(const WorkerContext&)> procedure) {
    return startThread(std::move(procedure));
}

// Runs on a worker thread. An empty manifest address means the default one. A stop requested
// during the fetch, or no notice for this application and version, ends the check without a
// window.
void checkForUpdate(const UpdateCheck& check, const WorkerContext& worker) {
    // The check at start clears what a download cut off by an earlier run's
    // end left behind.
    if (check.silent) clearInstallerLeftovers();
    const std::string url = check.manifestUrl.empty() ? defaultManifestAddress() : check.manifestUrl;
    const std::string body = fetchManifest(url);
    if (worker.stopRequested()) return;
    std::optional<UpdateNotice> notice = updateNoticeFor(body, check.applicationKey, check.version, check.silent);
    if (!notice) return;
    worker.runOnWindow([&] {
        openUpdateWindow(notice->title, notice->subtitle, notice->logText, notice->packageUrl, notice->forced,
                         check.parentWindow, check.parentControl);
    });
}

// A visible check: not silent, so it skips the silent start-up path. It uses the default manifest
// and the main window as both owner and anchor.
void onCheckUpdateClick() { startUpdateCheck(mainWindow, mainWindow, {}, false); }
