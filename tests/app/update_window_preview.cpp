// Shows the update window on one of its pages, for the screenshot script,
// against a kelvo-api-server of its own on 127.0.0.1. Argument: notice,
// forced, latest, switched-off, download, install or refused. Prints "ready"
// once the page is on screen; the window never ends the process by itself.

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "app/common/globals.h"
#include "app/settings/update_window.h"
#include "kit/button.h"
#include "kit/font.h"
#include "kit/form.h"
#include "kit/label.h"
#include "kit/tab.h"
#include "tests/online/raw_peer.h"
#include "tests/online/update_server.h"

namespace {

kit::Form* window() { return currentUpdateWindow(); }
std::string text(const char* name) { return window()->control<kit::Label>(name)->text(); }
int page() { return window()->control<kit::Tab>("选择夹EX1")->page(); }
void click(const char* name) { window()->control<kit::Button>(name)->onClick(); }
bool sized() { return window() && text("标签EX5") != "安装包大小:正在预测"; }

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setFont(kit::uiFont(13));
    QApplication::setQuitOnLastWindowClosed(false);
    const std::string mode = argc > 1 ? argv[1] : "notice";
    appInfo = {"Kelvo音乐", "2.5.4.1", "Kel_Music", ""};
    updateProgramEnd = [] {};

    // A host that sends half of the installer and then waits: the download page stays in progress.
    testpeer::RawPeer stalled([](const testpeer::Exchange& e) {
        std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 4000000\r\nConnection: close\r\n\r\n";
        if (e.head.rfind("HEAD", 0) == 0) {
            e.send(head);
            return;
        }
        e.send(head + std::string(2000000, 'k'));
        e.pause(std::chrono::minutes(5));
    });
    std::string body = updatetest::demoInstaller();
    std::string manifest = updatetest::newVersionManifest("2.6.0.0", mode == "forced");
    if (mode == "latest") manifest = updatetest::newVersionManifest("2.5.4.1");
    if (mode == "switched-off")
        manifest = updatetest::manifestOf(R"("Support": false, "update": "该版本存在严重问题，请前往官网下载新版本。")");
    if (mode == "download")
        manifest = updatetest::manifestOf(R"("version": "2.6.0.0", "update": "修复若干问题", "download": ")" +
                                          stalled.url("/files/Up.exe") + "\"");
    if (mode == "refused") body[body.size() / 2] ^= 0x20;
    updatetest::UpdateServer server(manifest, body, updatetest::demoSignature());

    // Steps to the page, each when its condition holds.
    std::vector<std::pair<std::function<bool()>, std::function<void()>>> steps;
    if (mode == "download") {
        steps = {{sized, [] { click("超级按钮EX1"); }},
                 {[] { return text("标签EX3") != "正在开始"; }, [] {}}};
    } else if (mode == "install" || mode == "refused") {
        steps = {{sized, [] { click("超级按钮EX1"); }}, {[] { return page() == 2; }, [] {}}};
        if (mode == "refused") steps.push_back({[] { return true; }, [] { click("超级按钮EX3"); }});
    } else {
        steps = {{[] { return window() != nullptr; }, [] {}}};
        if (mode == "notice" || mode == "forced") steps.push_back({sized, [] {}});
    }
    auto next = std::make_shared<std::size_t>(0);
    auto* timer = new QTimer(&app);
    QObject::connect(timer, &QTimer::timeout, [=] {
        while (*next < steps.size() && window() && steps[*next].first()) {
            steps[*next].second();
            ++*next;
            if (*next == steps.size()) {
                std::printf("ready\n");
                std::fflush(stdout);
            }
        }
    });
    timer->start(20);
    startUpdateCheck(nullptr, nullptr, server.manifestUrl(), false);
    return QApplication::exec();
}
