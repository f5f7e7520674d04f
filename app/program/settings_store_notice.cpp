#include "app/program/settings_store_notice.h"

#include <cstdio>

#include "app/common/globals.h"
#include "app/common/message_dialog.h"
#include "app/main_window/main_window.h"
#include "foundation/workers.h"

std::string settingsStoreProblemText(const RegistryProblem& problem) {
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

void showSettingsStoreMessage(const std::string& text) {
    if (mainWindow) showMessageDialog(mainWindow, "Kelvo音乐", MessageIcon::Warning, text, {.buttonSet = MessageButtons::Ok});
}

void watchSettingsStore() {
    setRegistryProblemListener([](const RegistryProblem& problem) {
        const std::string text = settingsStoreProblemText(problem);
        std::fprintf(stderr, "kelvo: %s\n", text.c_str());
        // Shown from the event loop, never inside the store call that met it.
        postToWindowThread([text] { showSettingsStoreMessage(text); });
    });
}
