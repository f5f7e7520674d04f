/*
 * Builds the texts shown when the settings store fails and installs the listeners that report
 * those failures. Each listener writes its text to stderr, then posts a dialog to the window
 * thread. keepUnsavedSettings reports on stderr how many pending writes were kept for the next
 * start and how many were lost.
 */
#include "app/program/settings_store_notice.h"

#include <atomic>
#include <cstdio>

#include "app/common/globals.h"
#include "app/common/message_dialog.h"
#include "app/common/program_control.h"
#include "app/main_window/main_window.h"
#include "foundation/workers.h"

std::string settingsStoreProblemText(const RegistryProblem& problem) {
    // A kind the switch does not name falls through to an empty text.
    switch (problem.kind) {
    case RegistryProblem::Broken:
        return "设置文件已损坏（" + problem.detail + "），已另存为：\n" + problem.keptAs + "\n设置已恢复为默认值。";
    case RegistryProblem::CannotOpen:
        return "无法打开设置文件：\n" + problem.path + "\n（" + problem.detail + "）\n本次运行中的设置更改将无法保存。";
    case RegistryProblem::CannotWrite:
        return "无法保存设置到：\n" + problem.path + "\n（" + problem.detail + "）\n本次运行中的设置更改将无法保存。";
    }
    return {};
}

std::string settingsStoreBusyText(const std::string& path) {
    return "设置文件正被其他程序占用，无法读取：\n" + path + "\n请关闭占用它的程序后重新启动Kelvo音乐。";
}

std::string settingsUnsavedText(const std::string& path) {
    return "设置文件正被其他程序占用，刚才更改的设置暂未保存：\n" + path +
           "\n占用结束后会自动保存；在此之前退出Kelvo音乐，更改将在下次启动时保存。";
}

void showSettingsStoreMessage(const std::string& text) {
    // Without a main window nothing is shown, so the listeners' stderr line is then the only
    // report.
    if (mainWindow) showMessageDialog(mainWindow, "Kelvo音乐", MessageIcon::Warning, text, {.buttonSet = MessageButtons::Ok});
}

void keepUnsavedSettings(std::chrono::milliseconds limit) {
    // Counts of zero are not reported; either line, both lines or neither may be printed.
    const PendingWritesKept kept = registryKeepPendingWrites(limit);
    if (kept.kept)
        std::fprintf(stderr, "kelvo: the settings store stayed busy; %zu changes wait in %s for the next start\n",
                     kept.kept, kept.journal.c_str());
    if (kept.lost)
        std::fprintf(stderr, "kelvo: the settings store stayed busy; %zu changes could not be kept (%s)\n", kept.lost,
                     kept.detail.c_str());
}

void watchSettingsStore(std::chrono::milliseconds unsavedNoticeAfter) {
    setRegistryProblemListener([](const RegistryProblem& problem) {
        // The text is built once and captured by value, so the posted call does not depend on the
        // problem object outliving the listener.
        const std::string text = settingsStoreProblemText(problem);
        std::fprintf(stderr, "kelvo: %s\n", text.c_str());
        // Shown from the event loop, never inside the store call that met it.
        postToWindowThread([text] { showSettingsStoreMessage(text); });
    });
    // Told only of changes the user made in a window (WriteOrigin::User).
    setRegistryWaitListener(unsavedNoticeAfter, [](const RegistryWaiting& waiting) {
        // The flag is a function-local static that persists across calls. Because exchange both
        // reads and sets it, only the first waiting notice of the process gets through, even when
        // two calls race.
        static std::atomic<bool> told{false};
        if (told.exchange(true)) return;
        const std::string text = settingsUnsavedText(waiting.path);
        std::fprintf(stderr, "kelvo: %s\n", text.c_str());
        postToWindowThread([text] { showSettingsStoreMessage(text); });
    });
}
