#include "app/settings/eula_window.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

#include <cstdio>
#include <string>
#include <vector>
#include <unistd.h>

#include "app/common/message_dialog.h"
#include "app/common/program_control.h"
#include "foundation/settings.h"
#include "kit/button.h"
#include "kit/edit_box.h"
#include "kit/font.h"
#include "kit/form.h"
#include "platform/registry.h"

int eulaFromSettings = 0;

namespace {

void onEulaWindowCreated(kit::EditBox* text) { text->setText(agreementText()); }

// The acceptance must be in the store before the restart reads it: a store
// that cannot keep it would bring the agreement back at every start.
void onEulaAccepted() {
    writeSetting("eula", kAgreementVersion, WriteOrigin::User);
    if (readSetting("eula", "0") != kAgreementVersion) {
        showMessageDialog(QApplication::activeModalWidget(), "Kelvo音乐", MessageIcon::Error,
                          "无法保存设置，下次启动时仍需同意用户许可。\n设置文件：" + registryFilePath(),
                          {.buttonSet = MessageButtons::Ok});
        endProgram(1);
    }
    if (eulaFromSettings != 1) restartProgram();
}

// However the window was opened, closing it ends the program. Opened from
// the settings page, the program is running: it ends as every other quit
// does, keeping the play position and closing its companions.
void onEulaWindowDestroyed() {
    if (eulaFromSettings == 1) quitKelvo();
    endProgram(0);
}

}  // namespace

void loadEulaWindow(QWidget* owner) {
    auto* form = new kit::Form("EulaWindow", "窗口EX1", 433, 423);
    form->setWindowTitle(QStringLiteral("用户许可"));
    kit::FrameSkin skin;
    skin.cornerRadius = 12;
    skin.background = 0xFFFFFFFF;
    skin.border = 0xFF4A4A4A;
    skin.caption = 0xFF242424;
    form->frame()->setSkin(skin);
    form->frame()->setCaption("用户许可");
    form->frame()->setCloseButtonVisible(true);

    auto* text = new kit::EditBox(form->frame(), true);
    text->setObjectName("编辑框EX1");
    text->setGeometry(11, 32, 413, 343);
    text->setReadOnly(true);
    text->setEditFont(kit::uiFont(13));
    kit::EditSkin es;
    es.background = 0xFFF4F5F7;
    es.text = 0xFF2A2A2A;
    es.radius = 8;
    text->setSkin(es);

    auto* accept = new kit::Button(form->frame());
    accept->setObjectName("按钮EX1");
    accept->setGeometry(8, 384, 416, 33);
    accept->setCaption("同意并继续");
    accept->setFont(kit::uiFont(14, QFont::Medium));
    kit::ButtonSkin bs;
    bs.normal = 0xFF2190FF;
    bs.hover = 0xFF3A9DFF;
    bs.pressed = 0xFF1A7AE0;
    bs.text = 0xFFFFFFFF;
    bs.radius = 8;
    accept->setSkin(bs);
    accept->onClick = onEulaAccepted;

    form->onCreated = [text] { onEulaWindowCreated(text); };
    form->onDestroyed = onEulaWindowDestroyed;
    // Centred over a visible owner, else on the primary screen (at start-up the
    // main window is not shown yet).
    QRect area = owner && owner->isVisible() ? owner->geometry()
                 : QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->geometry()
                                                    : QRect(0, 0, form->width(), form->height());
    form->move(area.x() + (area.width() - form->width()) / 2, area.y() + (area.height() - form->height()) / 2);
    form->loadModal(owner);
}

void openEulaWindow() {
    eulaFromSettings = 1;
    loadEulaWindow(nullptr);
}

void restartProgram(int /*delaySeconds*/) {
    // A setting queued behind another program's lock is written first, the
    // window running meanwhile, or kept for the new image to make.
    QElapsedTimer waited;
    waited.start();
    while (!registryWaitForPendingWrites(std::chrono::milliseconds(20)) && waited.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    keepUnsavedSettings(std::chrono::milliseconds(0));
    // The old copy is gone the moment the new image starts, so no wait is needed.
    const QString exe = QCoreApplication::applicationFilePath();
    if (exe.isEmpty() || !QFileInfo(exe).isFile()) return;
    const QByteArray path = exe.toLocal8Bit();
    // The same command line: a file the first start was opened with (from
    // the file manager, say) is played by the copy that passes the agreement.
    std::vector<std::string> args = processArguments();
    std::vector<char*> argv{const_cast<char*>(path.constData())};
    for (std::size_t i = 1; i < args.size(); ++i) argv.push_back(args[i].data());
    argv.push_back(nullptr);
    std::fflush(nullptr);
    execv(path.constData(), argv.data());
    // The image could not be replaced: end as the restart would have.
    _exit(0);
}
