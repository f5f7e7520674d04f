#include "kit/form.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QWindow>

#include <cstdio>
#include <cstdlib>

#include "kit/font.h"
#include "kit/label.h"
#include "kit/panel.h"
#include "kit/picture_box.h"

namespace kit {

namespace {
constexpr int kResizeMargin = 6;

// The frame's close button: a thin cross that turns red under the mouse.
class FrameCloseButton : public QAbstractButton {
public:
    explicit FrameCloseButton(QWidget* parent) : QAbstractButton(parent) {
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setFocusPolicy(Qt::NoFocus);
    }
    Argb colour = 0xFF888888;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (underMouse()) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0xE8, 0x4B, 0x4B));
            p.drawRoundedRect(rect().adjusted(2, 2, -2, -2), 6, 6);
        }
        p.setPen(QPen(underMouse() ? QColor(Qt::white) : argbColor(colour), 1.6, Qt::SolidLine, Qt::RoundCap));
        QRectF r = QRectF(rect()).adjusted(width() * 0.34, height() * 0.34, -width() * 0.34, -height() * 0.34);
        p.drawLine(r.topLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomLeft());
    }
};
}  // namespace

Frame::Frame(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_StyledBackground, false); }

void Frame::setSkin(const FrameSkin& skin) {
    skin_ = skin;
    if (auto* b = static_cast<FrameCloseButton*>(closeButton_)) b->colour = skin.caption;
    if (auto* form = qobject_cast<Form*>(parentWidget())) form->updateShape();
    update();
}

void Frame::setCaption(std::string_view text) {
    caption_ = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    update();
}

void Frame::setButtonsShown(bool on) {
    buttonsShown_ = on;
    if (closeButton_) closeButton_->setVisible(on && closeWanted_);
}

void Frame::setCloseButtonVisible(bool on) {
    closeWanted_ = on;
    if (on && !closeButton_) {
        auto* b = new FrameCloseButton(this);
        b->colour = skin_.caption;
        b->setGeometry(width() - 40, 6, 32, 26);
        connect(b, &QAbstractButton::clicked, this, [this] {
            if (auto* f = qobject_cast<Form*>(window())) f->closeForm();
        });
        closeButton_ = b;
    }
    if (closeButton_) closeButton_->setVisible(on && buttonsShown_);
}

void Frame::resizeEvent(QResizeEvent*) {
    if (closeButton_) closeButton_->move(width() - 40, 6);
}

void Frame::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    // A redraw inside, away from the rounded edge and the caption, is a plain fill.
    const QRect dirty = event->rect();
    const QRect caption(12, 6, width() - 60, 24);
    if (clearOfRoundedEdge(rect(), dirty, skin_.cornerRadius) && (caption_.isEmpty() || !caption.intersects(dirty))) {
        p.fillRect(dirty, argbColor(skin_.background));
        return;
    }
    QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, skin_.cornerRadius, skin_.cornerRadius);
    if (skin_.cornerRadius > 0 && !window()->testAttribute(Qt::WA_TranslucentBackground)) {
        // The window's mask keeps whole pixels: those it keeps outside the
        // smooth corner would show the window's own (light) background. They
        // take the edge's colour instead.
        QPainterPath corners;
        corners.addRect(QRectF(rect()));
        corners = corners.subtracted(path);
        p.fillPath(corners, argbColor(skin_.background));
        if (qAlpha(skin_.border) != 0) p.fillPath(corners, argbColor(skin_.border));
    }
    p.setRenderHint(QPainter::Antialiasing);
    p.fillPath(path, argbColor(skin_.background));
    if (qAlpha(skin_.border) != 0) {
        p.setPen(QPen(argbColor(skin_.border), 1));
        p.drawPath(path);
    }
    if (!caption_.isEmpty()) {
        p.setPen(argbColor(skin_.caption));
        p.setFont(uiFont(14, QFont::Medium));
        p.drawText(caption, Qt::AlignLeft | Qt::AlignVCenter, caption_);
    }
}

Form::Form(std::string_view name, std::string_view frameName, int width, int height, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint) {
    setObjectName(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    frame_ = new Frame(this);
    frame_->setObjectName(QString::fromUtf8(frameName.data(), static_cast<qsizetype>(frameName.size())));
    resize(width, height);
    frame_->setGeometry(0, 0, width, height);
    // A click on a part that takes no keyboard itself (a panel, a label, a
    // button, an empty page) gives the keyboard to the form: it leaves a
    // text box for the form's key-down handler.
    setFocusPolicy(Qt::ClickFocus);
    setMouseTracking(true);
    frame_->setMouseTracking(true);
}

Form::~Form() {
    qApp->removeEventFilter(this);
    if (!destroyed_) {
        // Deleted without closing (its owner went away): still a destroy, and
        // a modal load waiting for it must return.
        destroyed_ = true;
        if (onDestroyed) onDestroyed();
        emit formDestroyed();
    }
}

void Form::missingControl(std::string_view name) const {
    std::fprintf(stderr, "kit: form %s has no control %.*s of the asked type\n", objectName().toUtf8().constData(),
                 static_cast<int>(name.size()), name.data());
    std::abort();
}

void Form::load(QWidget* owner) {
    if (owner) setParent(owner->window(), windowFlags());
    qApp->installEventFilter(this);
    QPointer<Form> self(this);
    if (onCreated) onCreated();
    if (!self || destroyed_) return;
    show();
}

void Form::loadModal(QWidget* owner) {
    if (owner) setParent(owner->window(), windowFlags());
    setWindowModality(Qt::ApplicationModal);
    qApp->installEventFilter(this);
    QPointer<Form> self(this);
    if (onCreated) onCreated();
    if (!self || destroyed_) return;
    show();
    QEventLoop loop;
    modalLoop_ = &loop;
    connect(this, &Form::formDestroyed, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::DialogExec);
    if (self) self->modalLoop_ = nullptr;
}

void Form::closeForm() {
    QMetaObject::invokeMethod(this, [this] { close(); }, Qt::QueuedConnection);
}

void Form::closeEvent(QCloseEvent* e) {
    if (destroyed_) return;
    if (onCloseQuery && !onCloseQuery()) {
        e->ignore();
        return;
    }
    e->accept();
    finishDestroy();
}

void Form::finishDestroy() {
    destroyed_ = true;
    hide();
    qApp->removeEventFilter(this);
    if (onDestroyed) onDestroyed();
    emit formDestroyed();
    deleteLater();
}

void Form::updateShape() {
    const int r = frame_->skin().cornerRadius;
    if (r <= 0 || isMaximized() || isFullScreen()) {
        clearMask();
        return;
    }
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, width(), height()), r, r);
    setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void Form::resizeEvent(QResizeEvent*) {
    frame_->setGeometry(0, 0, width(), height());
    updateShape();
    if (onResized) onResized();
}

void Form::moveEvent(QMoveEvent*) {
    if (onMoved) onMoved();
}

// A change between normal and maximised may keep the origin; report it as a move too.
void Form::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange && onMoved) onMoved();
    if (e->type() == QEvent::ActivationChange && !isActiveWindow()) {
        dragging_ = false;
        if (!destroyed_ && onLostFocus) onLostFocus();
    }
}

// Keys go to the form's key-down handler until a control is clicked: without a
// focus of its own, activation would hand the keyboard to the first edit box.
void Form::showEvent(QShowEvent* e) {
    if (!focusWidget()) setFocus(Qt::OtherFocusReason);
    QWidget::showEvent(e);
}

// Qt moves the keyboard of a control that is hidden or disabled to the next
// control of the chain, which may be a text box the user never chose; the
// form takes it instead. The Tab key still walks the chain.
bool Form::focusNextPrevChild(bool next) {
    QWidget* focus = focusWidget();
    if (focus && focus != this && (!focus->isVisible() || !focus->isEnabled())) {
        setFocus(Qt::OtherFocusReason);
        return true;
    }
    return QWidget::focusNextPrevChild(next);
}

void Form::hideEvent(QHideEvent* e) {
    dragging_ = false;
    QWidget::hideEvent(e);
}

void Form::setDragMoves(bool on) {
    dragMoves_ = on;
    if (!on) dragging_ = false;
}

void Form::setResizable(bool on) { resizable_ = on; }

void Form::setInteractionFlags(int flags) {
    setDragMoves(flags & 1);
    resizable_ = flags & 2;
    frame_->setButtonsShown(flags & 4);
}

int Form::interactionFlags() const {
    return (dragMoves_ ? 1 : 0) | (resizable_ ? 2 : 0) | (frame_->buttonsShown() ? 4 : 0);
}

Qt::Edges Form::edgesAt(QPoint p) const {
    Qt::Edges e;
    if (!resizable_ || isMaximized()) return e;
    if (p.x() < kResizeMargin) e |= Qt::LeftEdge;
    if (p.x() >= width() - kResizeMargin) e |= Qt::RightEdge;
    if (p.y() < kResizeMargin) e |= Qt::TopEdge;
    if (p.y() >= height() - kResizeMargin) e |= Qt::BottomEdge;
    return e;
}

void Form::updateEdgeCursor(QPoint local) {
    Qt::Edges e = edgesAt(local);
    if (e == (Qt::LeftEdge | Qt::TopEdge) || e == (Qt::RightEdge | Qt::BottomEdge))
        frame_->setCursor(Qt::SizeFDiagCursor);
    else if (e == (Qt::RightEdge | Qt::TopEdge) || e == (Qt::LeftEdge | Qt::BottomEdge))
        frame_->setCursor(Qt::SizeBDiagCursor);
    else if (e & (Qt::LeftEdge | Qt::RightEdge))
        frame_->setCursor(Qt::SizeHorCursor);
    else if (e & (Qt::TopEdge | Qt::BottomEdge))
        frame_->setCursor(Qt::SizeVerCursor);
    else
        frame_->unsetCursor();
}

// Controls that only show something, and the empty pages of tabs: a press
// on them drags the window. A panel that handles its own clicks says so with
// the property kTakesClicksProperty.
static bool passive(QWidget* w) {
    if (w->property(kTakesClicksProperty).toBool()) return false;
    const bool tabPage = w->metaObject() == &QWidget::staticMetaObject && qobject_cast<QStackedWidget*>(w->parentWidget());
    return tabPage || qobject_cast<Frame*>(w) || qobject_cast<Panel*>(w) || qobject_cast<Label*>(w) ||
           qobject_cast<PictureBox*>(w);
}

// The window manager's move (_NET_WM_MOVERESIZE) grabs the pointer until the
// button that started it is released; a quick click whose release reached the
// server first leaves the window glued to the pointer until the next click.
// So on X11 the kit moves the window itself and checks the button on every
// move. Wayland windows cannot place themselves: there the compositor moves.
bool Form::startDrag(QPoint globalPos) {
    if (isMaximized() || isFullScreen()) return false;
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return windowHandle()->startSystemMove();
    dragging_ = true;
    dragOffset_ = globalPos - pos();
    return true;
}

void Form::dragTo(const QMouseEvent* m) {
    if (!(m->buttons() & Qt::LeftButton) || !(QGuiApplication::mouseButtons() & Qt::LeftButton)) {
        dragging_ = false;
        return;
    }
    move(m->globalPosition().toPoint() - dragOffset_);
}

bool Form::eventFilter(QObject* watched, QEvent* event) {
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w || w->window() != this) return false;
    switch (event->type()) {
    case QEvent::KeyPress:
        // Seen once, at its first receiver: the focused control, or the form.
        if (onKeyDown && (w == QApplication::focusWidget() || (!QApplication::focusWidget() && w == this)))
            onKeyDown(static_cast<QKeyEvent*>(event)->key());
        return false;
    case QEvent::MouseMove: {
        auto* m = static_cast<QMouseEvent*>(event);
        if (onMouseMove) onMouseMove(mapFromGlobal(m->globalPosition().toPoint()));
        if (dragging_) {
            dragTo(m);
            return dragging_;
        }
        if (!m->buttons()) updateEdgeCursor(mapFromGlobal(m->globalPosition().toPoint()));
        return false;
    }
    case QEvent::MouseButtonPress: {
        auto* m = static_cast<QMouseEvent*>(event);
        if (m->button() != Qt::LeftButton) {
            dragging_ = false;
            return false;
        }
        if (!windowHandle()) return false;
        // The edges resize whatever lies there; the passive areas move the window.
        Qt::Edges e = edgesAt(mapFromGlobal(m->globalPosition().toPoint()));
        if (e) return windowHandle()->startSystemResize(e);
        if (dragMoves_ && passive(w)) return startDrag(m->globalPosition().toPoint());
        return false;
    }
    case QEvent::MouseButtonRelease:
        if (dragging_ && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            dragging_ = false;
            return true;
        }
        return false;
    case QEvent::UngrabMouse:
    case QEvent::WindowDeactivate:
        dragging_ = false;
        return false;
    default: return false;
    }
}

}  // namespace kit
