#pragma once
// A form: a frameless top-level window whose controls carry names. The frame
// control (one per form) draws the window's skin and holds every other control;
// code reaches a control through a typed look-up by its name.

#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>
#include <string_view>

#include "kit/geometry.h"

class QEventLoop;
class QMouseEvent;

namespace kit {

// How a frame looks: corner radius in px, border and background colours, and
// the caption colour when the frame shows a caption.
struct FrameSkin {
    int cornerRadius = 0;
    Argb border = 0xFF2A2A2A;
    Argb background = 0xFFFFFFFF;
    Argb caption = 0xFF242424;
};

class Frame : public QWidget {
    Q_OBJECT
public:
    explicit Frame(QWidget* parent = nullptr);

    void setSkin(const FrameSkin& skin);
    const FrameSkin& skin() const { return skin_; }
    // A caption at the top left and a close button at the top right.
    void setCaption(std::string_view text);
    void setCloseButtonVisible(bool on);
    // Hides or shows the frame's own buttons (the interaction flag 4).
    void setButtonsShown(bool on);
    bool buttonsShown() const { return buttonsShown_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    FrameSkin skin_;
    QString caption_;
    QWidget* closeButton_ = nullptr;
    bool closeWanted_ = false;
    bool buttonsShown_ = true;
};

// A panel with this property set to true handles its own clicks: a press on
// it does not move the window as a press on other panels does.
inline constexpr const char* kTakesClicksProperty = "kitTakesClicks";

class Form : public QWidget {
    Q_OBJECT
public:
    // The form's name is its objectName; the frame control gets frameName.
    Form(std::string_view name, std::string_view frameName, int width, int height, QWidget* parent = nullptr);
    ~Form() override;

    Frame* frame() const { return frame_; }

    // The control of that name and type anywhere in the form; a missing or
    // differently typed control is a programming error and aborts.
    template <class T>
    T* control(std::string_view name) const {
        T* c = findChild<T*>(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
        if (!c) missingControl(name);
        return c;
    }
    template <class T>
    T* findControl(std::string_view name) const {
        return findChild<T*>(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
    }

    // Events. Created runs inside load; a close-query that returns false
    // refuses the close; destroyed runs once, when the form goes away.
    std::function<void()> onCreated;
    std::function<void()> onResized;
    std::function<void()> onMoved;
    std::function<bool()> onCloseQuery;
    std::function<void()> onDestroyed;
    // Every key pressed in the form, seen before its control.
    std::function<void(int key)> onKeyDown;
    // The mouse moved over the form or any of its controls (form coordinates).
    std::function<void(QPoint pos)> onMouseMove;
    // The form stopped being the active window.
    std::function<void()> onLostFocus;

    // Not modal: runs the created event, then shows the form.
    void load(QWidget* owner = nullptr);
    // Modal: runs the created event, shows the form and returns once the form
    // is gone; window events and timers keep running meanwhile.
    void loadModal(QWidget* owner = nullptr);
    // The close request is posted: the form closes after the current handler.
    void closeForm();
    bool destroyedForm() const { return destroyed_; }
    bool modalRunning() const { return modalLoop_ != nullptr; }

    // A press on the frame's empty area moves the window; the edges resize it.
    void setDragMoves(bool on);
    // A drag started by a press on a passive area is running.
    bool dragging() const { return dragging_; }
    void setResizable(bool on);
    // The frame's interaction flags: 1 drag moves the window, 2 the edges
    // resize it, 4 the frame shows its buttons. 0 locks the window, 7 frees it.
    void setInteractionFlags(int flags);
    int interactionFlags() const;
    // Cuts the window to the frame's rounded corners (square when maximised),
    // so the corners show the desktop with or without a compositor.
    void updateShape();

signals:
    void formDestroyed();

protected:
    void closeEvent(QCloseEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void moveEvent(QMoveEvent*) override;
    void changeEvent(QEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    [[noreturn]] void missingControl(std::string_view name) const;
    void finishDestroy();
    Qt::Edges edgesAt(QPoint local) const;
    void updateEdgeCursor(QPoint local);
    bool startDrag(QPoint globalPos);
    void dragTo(const QMouseEvent* move);

    Frame* frame_ = nullptr;
    bool destroyed_ = false;
    bool dragMoves_ = true;
    bool resizable_ = false;
    // The window follows the pointer only while the left button is really
    // held: a drag ends on the release, on any move without the button, and
    // when the window loses activation or is hidden.
    bool dragging_ = false;
    QPoint dragOffset_;  // pointer minus window origin at the press, global px
    QEventLoop* modalLoop_ = nullptr;
};

}  // namespace kit
