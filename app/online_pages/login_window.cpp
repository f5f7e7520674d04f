// The login window's controls and the main window's login label; the
// handlers live in login_handlers.cpp.

#include "app/online_pages/login_window.h"

#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

#include "app/common/control_factory.h"
#include "app/common/theme.h"
#include "app/main_window/main_window.h"
#include "app/main_window/main_window_controls.h"
#include "app/online_pages/login_window_controls.h"
#include "kit/edit_box.h"
#include "kit/font.h"
#include "kit/picture_box.h"
#include "kit/spinner.h"
#include "kit/tab.h"
#include "kit/timer.h"

namespace {

constexpr int kWidth = 360;
constexpr int kHeight = 470;
constexpr int kBoxLeft = 40;
// 360 − 2·40 = 280, so every box and wide button spans x 40 to 320, centred in the window.
constexpr int kBoxWidth = kWidth - 2 * kBoxLeft;

kit::EditBox* editBox(QWidget* page, const char* name, int y, const char* placeholder) {
    auto* box = make<kit::EditBox>(page, name, kBoxLeft, y, kBoxWidth, 40);
    kit::EditSkin s;
    s.background = theme::kSurface;
    s.text = theme::kText;
    s.border = theme::kBorder;
    s.focusBorder = theme::kAccent;
    s.radius = 10;
    s.padding = 14;
    box->setSkin(s);
    box->setEditFont(kit::uiFont(14));
    box->setText(placeholder);
    return box;
}

// Spans the full window width at y 18, centred, bold and 22 px.
void heading(QWidget* page, const char* name, std::string_view text) {
    label(page, name, QRect(0, 18, kWidth, 34), text, 22, theme::kText, QFont::Bold)->setAlignment(Qt::AlignCenter);
}

// It has a 20 px margin on each side, giving a width of 320 px.
kit::Label* centredLine(QWidget* page, const char* name, int y, int h, std::string_view text, int px, kit::Argb colour) {
    auto* l = label(page, name, QRect(20, y, kWidth - 40, h), text, px, colour);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

// The two picture buttons of the phone page: a QR code and an envelope.
void paintQrGlyph(QPainter& p, const QRectF& r, QColor c, bool) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(c, r.width() * 0.07));
    p.setBrush(Qt::NoBrush);
    const double s = r.width() * 0.36;
    for (QPointF at : {r.topLeft(), QPointF(r.right() - s, r.top()), QPointF(r.left(), r.bottom() - s)}) {
        // Inset by 1 px so the stroke stays inside the square.
        p.drawRoundedRect(QRectF(at, QSizeF(s, s)).adjusted(1, 1, -1, -1), 2, 2);
        p.fillRect(QRectF(at + QPointF(s * 0.33, s * 0.33), QSizeF(s * 0.34, s * 0.34)), c);
    }
    const double q = s * 0.3;
    for (QPointF at : {QPointF(r.right() - s, r.bottom() - s), QPointF(r.right() - q, r.bottom() - q),
                       QPointF(r.right() - s * 0.55, r.bottom() - s * 0.55)})
        p.fillRect(QRectF(at, QSizeF(q, q)), c);
    p.restore();
}

void paintMailGlyph(QPainter& p, const QRectF& r, QColor c, bool) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(c, r.width() * 0.07, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // The envelope body is inset 16% of the height at top and bottom. The flap is a V from near
    // its top corners to 1 px below the centre.
    QRectF box = r.adjusted(1, r.height() * 0.16, -1, -r.height() * 0.16);
    p.drawRoundedRect(box, 3, 3);
    QPainterPath flap;
    flap.moveTo(box.topLeft() + QPointF(2, 2));
    flap.lineTo(box.center().x(), box.center().y() + 1);
    flap.lineTo(box.topRight() + QPointF(-2, 2));
    p.drawPath(flap);
    p.restore();
}

kit::Button* pictureButton(QWidget* page, const char* name, int x, kit::IconPainter glyph) {
    // The size is 44×44 and the radius of 22 is half of it, so the button is round.
    auto* b = make<kit::Button>(page, name, x, 306, 44, 44);
    kit::ButtonSkin s = iconSkin();
    s.normal = theme::kSurface;
    s.border = theme::kBorder;
    s.radius = 22;
    b->setSkin(s);
    b->setIcon(std::move(glyph), 22);
    return b;
}

}  // namespace

// The tab pages must be added in the order of the Page enum, because handlers switch pages by
// those numbers.
LoginWindow::LoginWindow() : kit::Form("LoginWindow", lw::窗口_登录, kWidth, kHeight) {
    setWindowTitle(QStringLiteral("登录[网易云音乐]"));
    kit::FrameSkin skin;
    skin.cornerRadius = 14;
    skin.border = theme::kBorder;
    skin.background = theme::kWindow;
    skin.caption = theme::kTextDim;
    frame()->setSkin(skin);
    frame()->setCaption("登录[网易云音乐]");
    frame()->setCloseButtonVisible(true);

    // The tab sits below the 40 px caption and fills the remaining 430 px.
    auto* tab = make<kit::Tab>(frame(), lw::选择夹EX1, 0, 40, kWidth, kHeight - 40);
    const char* titles[] = {"手机号登录", "扫描登录", "API设置", "邮箱登录"};
    for (const char* title : titles) tab->addPage()->setWindowTitle(QString::fromUtf8(title));
    buildPhonePage(tab->pageWidget(PhonePage));
    buildQrPage(tab->pageWidget(QrPage));
    buildApiPage(tab->pageWidget(ApiPage));
    buildEmailPage(tab->pageWidget(EmailPage));

    // Named so control<kit::Timer>(lw::时钟1) can find it. Its interval is set only in
    // onLoginWindowCreated.
    auto* poll = new kit::Timer(this);
    poll->setObjectName(lw::时钟1);
    // This must come after every page and the timer are built, since it looks each control up by
    // name.
    connectHandlers();
    // The lambda captures its own copy of the shared flag, not this. The flag then still exists
    // for a LoginRequest that holds it after the window is gone.
    std::shared_ptr<std::atomic<bool>> closing = closing_;
    onDestroyed = [closing] { *closing = true; };
}

kit::Tab* LoginWindow::pages() const { return control<kit::Tab>(lw::选择夹EX1); }

void LoginWindow::buildPhonePage(QWidget* page) {
    heading(page, lw::标签_手机号登录标题, "登录云音乐");
    editBox(page, lw::编辑框_手机号, 78, kPhonePlaceholder);
    editBox(page, lw::编辑框_手机号1, 130, kPasswordPlaceholder);
    textButton(page, lw::按钮_云搜索1, QRect(kBoxLeft, 190, kBoxWidth, 40), "登录", true);
    textButton(page, lw::按钮_云搜索2, QRect(kBoxLeft, 240, kBoxWidth, 36), "注册", false);
    // At x 126 and 190 the two 44 px buttons span 126 to 234 with a 20 px gap. The midpoint of
    // that span is 180, the window's centre.
    pictureButton(page, lw::扫码登录, kWidth / 2 - 54, paintQrGlyph)->setToolTip(QStringLiteral("扫码登录"));
    pictureButton(page, lw::邮箱登录, kWidth / 2 + 10, paintMailGlyph)->setToolTip(QStringLiteral("邮箱登录"));
    // Sits at x 290, y 384, near the page's bottom-right corner.
    textButton(page, lw::按钮_云搜索5, QRect(kWidth - 70, 384, 56, 28), "API", false);
}

void LoginWindow::buildQrPage(QWidget* page) {
    // Centred at x 90. The translucent placeholder shows whenever startQrLogin sets an empty
    // picture.
    auto* qr = make<kit::PictureBox>(page, lw::图片框EX3, (kWidth - 180) / 2, 20, 180, 180);
    qr->setCornerRadius(8);
    qr->setPlaceholder([](QPainter& p, const QRect& r) { p.fillRect(r, QColor(0xFF, 0xFF, 0xFF, 0x10)); });
    // onQrPollTimer rewrites this line with the scan status.
    centredLine(page, lw::标签_应用名称1, 216, 26, "使用手机扫描二维码登录", 15, theme::kText);
    centredLine(page, lw::标签_扫码提示, 248, 20, "提示:二维码登录可能无法获取用户昵称", 12, theme::kTextFaint);
    textButton(page, lw::按钮_云搜索3, QRect((kWidth - 180) / 2, 300, 180, 36), "< 返回手机号登录", false);
}

void LoginWindow::buildApiPage(QWidget* page) {
    heading(page, lw::标签_API标题, "手动配置API");
    // onLoginWindowCreated replaces the placeholder with apiBaseUrl, and onSaveApiClick reads the
    // box back.
    editBox(page, lw::编辑框_手机号2, 90, kApiPlaceholder);
    label(page, lw::标签_API提示, QRect(kBoxLeft + 4, 138, kBoxWidth, 20), "提示:API后无需加/", 12, theme::kTextFaint);
    textButton(page, lw::按钮_云搜索4, QRect(kBoxLeft, 180, kBoxWidth, 40), "确认配置", true);
}

void LoginWindow::buildEmailPage(QWidget* page) {
    heading(page, lw::标签_邮箱登录标题, "网易邮箱登录");
    editBox(page, lw::编辑框_邮箱, 78, kEmailPlaceholder);
    editBox(page, lw::编辑框_邮箱密码, 130, kPasswordPlaceholder);
    textButton(page, lw::按钮_云搜索6, QRect(kBoxLeft, 190, kBoxWidth, 40), "登录", true);
    textButton(page, lw::按钮_云搜索7, QRect(kBoxLeft, 240, kBoxWidth, 36), "< 返回手机号登录", false);
}

void LoginWindow::connectHandlers() {
    // Handlers are plain functions. They reach the window through currentLoginWindow, not through
    // this.
    auto button = [this](const char* name, void (*fn)()) { control<kit::Button>(name)->onClick = fn; };
    button(lw::按钮_云搜索1, onPhoneLoginClick);
    button(lw::按钮_云搜索2, onWebLoginClick);
    button(lw::扫码登录, onQrLoginPageClick);
    button(lw::邮箱登录, onEmailLoginPageClick);
    button(lw::按钮_云搜索5, onApiPageClick);
    button(lw::按钮_云搜索3, onBackFromQrClick);
    button(lw::按钮_云搜索4, onSaveApiClick);
    button(lw::按钮_云搜索6, onEmailLoginClick);
    button(lw::按钮_云搜索7, onBackFromEmailClick);
    auto focus = [this](const char* name, void (*fn)(bool)) { control<kit::EditBox>(name)->onFocusChanged = fn; };
    focus(lw::编辑框_手机号, onPhoneEditFocus);
    focus(lw::编辑框_手机号1, onPhonePasswordFocus);
    focus(lw::编辑框_手机号2, onApiEditFocus);
    focus(lw::编辑框_邮箱, onEmailEditFocus);
    focus(lw::编辑框_邮箱密码, onEmailPasswordFocus);
    // Ticks outside the QR page do nothing in onQrPollTimer.
    control<kit::Timer>(lw::时钟1)->onTick = onQrPollTimer;
    // Run on creation. It resets the window to the phone page, fills the API box and sets the 1000
    // ms poll interval.
    onCreated = onLoginWindowCreated;
}

void buildLoginStatus(MainWindow* w) {
    QWidget* f = w->frame();
    auto* spinner = make<kit::Spinner>(f, mw::加载圈_初始化, 566, 21, 20, 20);
    spinner->setColor(theme::kAccent);
    auto* status = label(f, mw::标签_登录状态, QRect(592, 14, 94, 34), "立即登录", 13, theme::kTextDim);
    status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // This is a transparent button over the label, spanning x 588 to 686. It is made after the
    // label, so it sits on top and takes clicks anywhere on the text. Its radius of 17 is half its
    // 34 px height.
    auto* hit = make<kit::Button>(f, mw::按钮_登录状态, 588, 14, 98, 34);
    kit::ButtonSkin s = iconSkin();
    s.radius = 17;
    hit->setSkin(s);
    hit->setCursor(Qt::PointingHandCursor);
    hit->onClick = onLoginStatusClick;
}
