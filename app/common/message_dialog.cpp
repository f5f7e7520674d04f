/*
 * Builds and runs the program's modal message dialog. showMessageDialog packs the arguments into a
 * shared MessageDialogRequest, builds the form, and wires its buttons, keys and lifetime hooks to
 * the handlers here. onMessageDialogCreated then sizes the text to the screen, places the dialog
 * over its owner, applies the theme and captions, and puts any blur backdrop on the owner's frame.
 * The result is 1 when confirmed, 0 when closed any other way, and -1 when the dialog could not be
 * shown. Worker threads reach the dialog through showMessageDialogFromWorker, which runs it on the
 * window thread.
 */
#include "app/common/message_dialog.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include <algorithm>
#include <memory>

#include "app/common/icons.h"
#include "foundation/workers.h"
#include "kit/button.h"
#include "kit/font.h"
#include "kit/form.h"
#include "kit/image_effect.h"
#include "kit/label.h"
#include "kit/panel.h"
#include "kit/picture_box.h"

namespace {

// The dialog's fixed width and its smallest height. The text column starts at x 108 and is 285
// pixels wide, and the icon starts at x 40.
constexpr int kWidth = 430;
constexpr int kMinHeight = 225;
constexpr int kIconLeft = 40;
constexpr int kTextLeft = 108;
constexpr int kTextTop = 54;
constexpr int kTextWidth = 285;

QFont messageFont() { return kit::uiFont(14); }

// The screen's area the dialog must stay within: the screen under the owner,
// else the primary one; empty when there is none.
QRect screenAreaFor(const QRect& owner) {
    // Uses the screen under the owner's centre, so the dialog stays on the monitor its owner is
    // on.
    QScreen* screen = QGuiApplication::screenAt(owner.center());
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// The text cut with an ellipsis so that it has at most maxChars characters
// and, laid out, is at most maxHeight high (no bound for maxHeight <= 0).
QString boundedMessageText(const QString& text, int maxHeight) {
    // cut(n) keeps n characters and adds an ellipsis, stepping back one when n would split a
    // surrogate pair. cut(0) is a lone ellipsis.
    auto cut = [&text](qsizetype n) {
        // Never between the two halves of a surrogate pair.
        if (n > 0 && n < text.size() && text.at(n - 1).isHighSurrogate()) --n;
        return text.left(n) + QChar(0x2026);
    };
    // First caps the text at kMaxMessageChars characters. Text that still fits the height is shown
    // as it is.
    QString shown = text.size() > kMaxMessageChars ? cut(kMaxMessageChars) : text;
    auto fits = [&](const QString& t) {
        return maxHeight <= 0 || kit::measureTextHeight(t, messageFont(), kTextWidth) <= maxHeight;
    };
    if (fits(shown)) return shown;
    // Binary search for the longest prefix whose cut version fits. low always holds a length that
    // fits, or 0.
    qsizetype low = 0, high = std::min<qsizetype>(text.size(), kMaxMessageChars);
    while (low < high) {
        // Rounding the middle up keeps the loop moving when high is low + 1. Otherwise mid would
        // equal low forever.
        const qsizetype mid = (low + high + 1) / 2;
        if (fits(cut(mid)))
            low = mid;
        else
            high = mid - 1;
    }
    return cut(low);
}

kit::ButtonSkin confirmSkin(kit::Argb colour) {
    kit::ButtonSkin s;
    s.normal = colour;
    // Keeps the RGB and replaces the alpha: 0xD8 on hover and 0xB0 when pressed, so the button
    // lightens over the frame.
    s.hover = (colour & 0x00FFFFFF) | 0xD8000000;
    s.pressed = (colour & 0x00FFFFFF) | 0xB0000000;
    s.text = 0xFFFFFFFF;
    s.radius = 6;
    return s;
}

// Creates every control with default texts. onMessageDialogCreated later finds them by object
// name, so the names here and there must match.
kit::Form* buildDialog() {
    auto* form = new kit::Form("MessageDialog", "窗口EX1", kWidth, kMinHeight);
    form->setAttribute(Qt::WA_DeleteOnClose, false);
    form->setWindowTitle(QStringLiteral("Kelvo音乐"));
    QWidget* f = form->frame();
    auto* title = new kit::Label(f);
    title->setObjectName("标签EX1");
    title->setGeometry(37, 21, 136, 32);
    title->setFont(kit::uiFont(16, QFont::DemiBold));
    title->setText("提示");
    auto* icon = new kit::PictureBox(f);
    icon->setObjectName("图片框EX1");
    icon->setGeometry(kIconLeft, 73, 60, 60);
    auto* text = new kit::Label(f);
    text->setObjectName("标签EX2");
    text->setGeometry(kTextLeft, kTextTop, kTextWidth, 99);
    text->setFont(messageFont());
    text->setWordWrap(true);
    // A short text stands level with the icon's middle, not above it.
    text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    text->setText("内容");
    auto* close = new kit::Button(f);
    close->setObjectName("图片按钮EX1");
    close->setGeometry(381, 23, 25, 26);
    close->setIcon(icons::painter(icons::Glyph::Close), 16);
    auto* confirm = new kit::Button(f);
    confirm->setObjectName("按钮EX1");
    confirm->setGeometry(323, 161, 75, 32);
    confirm->setCaption("确定");
    confirm->setFont(kit::uiFont(13, QFont::Medium));
    confirm->setSkin(confirmSkin(0xFF2190FF));
    auto* second = new kit::Button(f);
    second->setObjectName("按钮EX2");
    second->setGeometry(239, 161, 75, 32);
    second->setCaption("取消");
    second->setFont(kit::uiFont(13, QFont::Medium));
    // The picture panel and the blur filter start hidden. Only one of them is used, and only when
    // a backdrop is asked for, after it has been moved onto the owner's frame.
    auto* picture = new kit::Panel(f);
    picture->setObjectName("图片_遮罩");
    picture->hide();
    auto* filter = new kit::BlurFilter(f);
    filter->setObjectName("滤镜_遮罩");
    filter->hide();
    return form;
}

// Lays the dialog out for its request.
void onMessageDialogCreated(kit::Form* form, MessageDialogRequest& req, QWidget* ownerFrame) {
    auto* text = form->control<kit::Label>("标签EX2");
    // A window's geometry is already in screen coordinates. A child control is mapped to global
    // coordinates to get the same kind of rectangle.
    QRect owner = req.ownerControl->isWindow()
                      ? req.ownerControl->geometry()
                      : QRect(req.ownerControl->mapToGlobal(QPoint(0, 0)), req.ownerControl->size());
    // A text of any length from anywhere (a server's error page) gives a
    // dialog that fits on the screen, its buttons included.
    const QRect screen = screenAreaFor(owner);
    // The height bound is the room that is left once the text's top offset and the 75 pixels below
    // it are taken from the screen height. On a 1040-pixel screen, the text may be 911 pixels
    // high. With no screen, there is no bound.
    const QString shown = boundedMessageText(QString::fromStdString(req.text),
                                             screen.isEmpty() ? 0 : screen.height() - kTextTop - 75);
    const int h = kit::measureTextHeight(shown, messageFont(), kTextWidth);
    MessageDialogSize size = messageDialogSizeFor(h);
    form->resize(kWidth, size.dialogHeight);
    kit::setHeight(text, size.labelHeight);
    // The buttons keep their distance from the bottom edge as the dialog grows.
    for (const char* b : {"按钮EX1", "按钮EX2"}) kit::setTop(form->control<QWidget>(b), size.dialogHeight - 64);

    // Centres the dialog on the owner, then clamps it onto the screen. QRect's right() is left +
    // width - 1, hence the +1. The max() keeps the clamp range valid when the screen is smaller
    // than the dialog.
    QPoint at(kit::truncToInt(owner.left() + (owner.width() - static_cast<double>(kWidth)) / 2),
              kit::truncToInt(owner.top() + (owner.height() - static_cast<double>(size.dialogHeight)) / 2));
    if (!screen.isEmpty()) {
        at.setX(std::clamp(at.x(), screen.left(), std::max(screen.left(), screen.right() + 1 - kWidth)));
        at.setY(std::clamp(at.y(), screen.top(), std::max(screen.top(), screen.bottom() + 1 - size.dialogHeight)));
    }
    form->move(at);

    auto* second = form->control<kit::Button>("按钮EX2");
    auto* title = form->control<kit::Label>("标签EX1");
    kit::FrameSkin skin;
    skin.cornerRadius = 12;
    kit::ButtonSkin secondSkin;
    secondSkin.radius = 6;
    // Light and Dark set the frame, text and second-button colours. Any other theme gets a pale
    // frame and a grey second button.
    if (req.theme == MessageTheme::Light || req.theme == MessageTheme::Dark) {
        const bool dark = req.theme == MessageTheme::Dark;
        skin.background = dark ? 0xFF2B2E35 : 0xFFFFFFFF;
        skin.border = dark ? 0xFF3A3F4A : 0xFF4A4A4A;
        const kit::Argb fg = dark ? 0xFFFFFFFF : 0xFF242424;
        title->setColor(fg);
        text->setColor(fg);
        secondSkin.normal = dark ? 0xFF515151 : 0xFFE8E8E8;
        secondSkin.hover = dark ? 0xFF5E5E5E : 0xFFDDDDDD;
        secondSkin.pressed = dark ? 0xFF474747 : 0xFFD0D0D0;
        secondSkin.text = dark ? 0xFFFFFFFF : 0xFF353535;
    } else {
        skin.background = 0xFFF7F8FA;
        secondSkin.normal = 0xFFE8E8E8;
        secondSkin.text = 0xFF353535;
    }
    form->frame()->setSkin(skin);
    second->setSkin(secondSkin);
    auto* closeButton = form->control<kit::Button>("图片按钮EX1");
    kit::ButtonSkin closeSkin;
    closeSkin.text = req.theme == MessageTheme::Dark ? 0xFFBBBBBB : 0xFF777777;
    closeSkin.hover = req.theme == MessageTheme::Dark ? 0x22FFFFFF : 0x14000000;
    closeButton->setSkin(closeSkin);

    static const kit::Argb styles[] = {0xFF2190FF, 0xFF25D181, 0xFFDC3838};
    // Only the styles from Blue to Red index the colour table. Any other value keeps the blue
    // confirm skin from buildDialog.
    if (req.buttonStyle >= ConfirmStyle::Blue && req.buttonStyle <= ConfirmStyle::Red)
        form->control<kit::Button>("按钮EX1")->setSkin(confirmSkin(styles[req.buttonStyle]));

    auto* confirm = form->control<kit::Button>("按钮EX1");
    switch (req.buttonSet) {
    case MessageButtons::Ok: confirm->setCaption("确定"); second->hide(); break;
    case MessageButtons::YesNo: confirm->setCaption("是"); second->setCaption("否"); break;
    case MessageButtons::GotIt: confirm->setCaption("我知道了"); second->hide(); break;
    case MessageButtons::GotItRoyal: confirm->setCaption("朕知道了"); second->hide(); break;
    // Any other button set shows both buttons with the OK and Cancel captions.
    default: confirm->setCaption("确定"); second->setCaption("取消"); break;
    }
    if (req.buttonSet == MessageButtons::GotIt || req.buttonSet == MessageButtons::GotItRoyal) {
        // Longer captions get a wider button that keeps its right edge.
        confirm->setGeometry(323 - 25, confirm->y(), 100, 32);
    }

    if ((req.backdropKind == MessageBackdrop::BlurredPicture || req.backdropKind == MessageBackdrop::BlurFilter) &&
        ownerFrame) {
        // The effect mode depends only on whether a blur radius was given. Both backdrop kinds use
        // twice the radius as strength.
        const int mode = req.blurRadius > 0 ? 3 : 2;
        QWidget* backdrop = nullptr;
        if (req.backdropKind == MessageBackdrop::BlurredPicture) {
            auto* picture = form->control<kit::Panel>("图片_遮罩");
            // Captures the owner frame's pixels under the backdrop rectangle before the dialog is
            // shown, then blurs and tints them into the panel's background.
            QImage under = ownerFrame->grab(req.backdropRect).toImage();
            picture->setBackgroundImage(kit::applyImageEffect(under, mode, 2 * req.blurRadius, req.backdropColour));
            backdrop = picture;
        } else {
            auto* filter = form->control<kit::BlurFilter>("滤镜_遮罩");
            filter->setBlurStrength(2 * req.blurRadius);
            backdrop = filter;
        }
        // The backdrop leaves the dialog and becomes a child of the owner's frame, so it covers
        // the owner. The onCreated hook finds it there later so that it can be deleted.
        backdrop->setParent(ownerFrame);
        backdrop->setGeometry(req.backdropRect);
        backdrop->show();
        backdrop->raise();
    }

    const QImage iconPicture = icons::messageIcon(req.iconKind);
    form->control<kit::PictureBox>("图片框EX1")->setImage(iconPicture);
    // Without an icon the text takes the icon's place rather than leaving a gap.
    if (iconPicture.isNull()) text->setGeometry(kIconLeft, text->y(), kTextLeft + kTextWidth - kIconLeft, text->height());
    title->setText(req.title);
    text->setText(shown.toStdString());
    confirm->setFocus();
    QApplication::processEvents();
}

// The confirm button and Enter.
void onMessageDialogConfirm(kit::Form* form, MessageDialogRequest& req) {
    // 1 is the only confirmed result. Every other way of closing leaves the result to
    // onMessageDialogDestroyed.
    req.result = 1;
    form->closeForm();
}

void onMessageDialogKeyDown(kit::Form* form, MessageDialogRequest& req, int key) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) onMessageDialogConfirm(form, req);
}

void onMessageDialogDestroyed(MessageDialogRequest& req, QWidget* backdrop) {
    // A close button, the second button or closing the window all end as 0.
    if (req.result != 1) req.result = 0;
    if (backdrop) backdrop->deleteLater();
}

}  // namespace

// The dialog height is the text's top offset plus the text height plus 75, and at least 225. The
// label is at least 100 high. Text 40 high gives 225 and 100, and text 300 high gives 429 and 300.
MessageDialogSize messageDialogSizeFor(int textHeight) {
    MessageDialogSize s{kTextTop + textHeight + 75, textHeight};
    if (s.dialogHeight < kMinHeight) s.dialogHeight = kMinHeight;
    if (s.labelHeight < 100) s.labelHeight = 100;
    return s;
}

int showMessageDialog(QWidget* ownerWindow, std::string_view title, int iconKind, std::string_view text,
                      const MessageDialogOptions& options) {
    if (!ownerWindow) return -1;
    // The owner's window must have exactly one direct kit::Frame child. That frame is where a
    // backdrop is placed, and any other count returns -1.
    const auto frames = ownerWindow->window()->findChildren<kit::Frame*>(Qt::FindDirectChildrenOnly);
    if (frames.size() != 1) return -1;
    auto req = std::make_shared<MessageDialogRequest>();
    req->ownerWindow = ownerWindow;
    req->ownerControl = options.ownerControl ? options.ownerControl : ownerWindow;
    req->title = std::string(title);
    req->iconKind = iconKind;
    req->text = std::string(text);
    req->buttonSet = options.buttonSet;
    req->theme = options.theme;
    req->buttonStyle = options.buttonStyle;
    req->backdropKind = options.backdropKind;
    req->backdropRect = options.backdropRect;
    req->backdropColour = options.backdropColour;
    req->blurRadius = options.blurRadius;
    // A QPointer, so the hooks see null if the frame is deleted while the dialog is open.
    QPointer<QWidget> ownerFrame = frames.front();

    kit::Form* form = buildDialog();
    QPointer<QWidget> backdrop;
    auto close = [form] { form->closeForm(); };
    form->control<kit::Button>("按钮EX1")->onClick = [form, req] { onMessageDialogConfirm(form, *req); };
    form->control<kit::Button>("按钮EX2")->onClick = close;
    form->control<kit::Button>("图片按钮EX1")->onClick = close;
    form->onKeyDown = [form, req](int key) { onMessageDialogKeyDown(form, *req, key); };
    // After the layout, this remembers the backdrop moved onto the owner's frame by its object
    // name, so the destroy hook can delete it.
    form->onCreated = [form, req, ownerFrame, &backdrop] {
        onMessageDialogCreated(form, *req, ownerFrame);
        if (req->backdropKind == MessageBackdrop::BlurredPicture)
            backdrop = ownerFrame ? ownerFrame->findChild<QWidget*>("图片_遮罩") : nullptr;
        if (req->backdropKind == MessageBackdrop::BlurFilter)
            backdrop = ownerFrame ? ownerFrame->findChild<QWidget*>("滤镜_遮罩") : nullptr;
    };
    form->onDestroyed = [req, &backdrop] { onMessageDialogDestroyed(*req, backdrop); };
    form->loadModal(ownerWindow);
    // Read after loadModal returns. By then, the confirm or destroy handler has set it to 1 or 0.
    return req->result;
}

int showMessageDialogFromWorker(const WorkerContext& worker, QWidget* ownerWindow, std::string_view title,
                                int iconKind, std::string_view text, const MessageDialogOptions& options) {
    // The dialog may still be open when a stopped worker gives up waiting, so
    // everything it touches is shared with it, not borrowed from this frame.
    struct Call {
        int result = -1;
        QPointer<QWidget> owner, control;
        std::string title, text;
        MessageDialogOptions options;
    };
    auto call = std::make_shared<Call>();
    call->owner = ownerWindow;
    call->control = options.ownerControl;
    call->title = std::string(title);
    call->text = std::string(text);
    call->options = options;
    // QPointer lets the window thread see that the owner or control was deleted. A missing owner
    // leaves the result at -1, and a missing control falls back to the owner window.
    worker.runOnWindow([call, iconKind] {
        if (!call->owner) return;
        MessageDialogOptions options = call->options;
        options.ownerControl = call->control ? call->control.data() : call->owner.data();
        call->result = showMessageDialog(call->owner, call->title, iconKind, call->text, options);
    });
    // A worker asked to stop gets -1 whatever the dialog returned.
    return worker.stopRequested() ? -1 : call->result;
}
