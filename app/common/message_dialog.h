#pragma once
// Kelvo's message dialog: every message and yes/no question of the program.
//
// Icon kinds, button sets and themes: foundation/message_kinds.h; the
// confirm button's styles and the backdrop kinds: below.

#include <QRect>

#include <string>
#include <string_view>

#include "foundation/message_kinds.h"
#include "kit/geometry.h"

class QWidget;
class WorkerContext;

// The confirm button's colour; another number keeps the design skin.
struct ConfirmStyle {
    enum : int { Blue = 0, Green = 1, Red = 2 };
};
// What lies over the owner's rectangle while the dialog is open.
struct MessageBackdrop {
    enum : int { None = 0, BlurredPicture = 1, BlurFilter = 2 };
};

// The parameters and the result of one dialog. Each call has its own, so a
// dialog opened while another one waits never takes the first one's result.
struct MessageDialogRequest {
    QWidget* ownerWindow = nullptr;
    QWidget* ownerControl = nullptr;
    int result = -1;  // -1 open, 1 confirmed, 0 otherwise
    std::string title;
    int iconKind = MessageIcon::Question;
    std::string text;
    int buttonSet = MessageButtons::OkCancel;
    int theme = MessageTheme::Light;
    int buttonStyle = ConfirmStyle::Blue;
    int backdropKind = MessageBackdrop::None;
    QRect backdropRect;
    kit::Argb backdropColour = 0;
    int blurRadius = 0;
};

// What a dialog may have besides its title, icon and text; a caller names
// only what it sets: {.buttonSet = MessageButtons::Ok, .theme = MessageTheme::Dark}.
struct MessageDialogOptions {
    QWidget* ownerControl = nullptr;  // the dialog is centred over it; null: the owner window
    int buttonSet = MessageButtons::OkCancel;
    int theme = MessageTheme::Light;
    int buttonStyle = ConfirmStyle::Blue;
    int backdropKind = MessageBackdrop::None;
    QRect backdropRect{};
    kit::Argb backdropColour = 0;
    int blurRadius = 0;
};

// A longer text is cut there with an ellipsis, and further where it would
// not fit on the screen.
inline constexpr int kMaxMessageChars = 1000;

// 1 when the user confirmed (the confirm button or Enter), 0 when the dialog
// was closed any other way, -1 when it could not be shown (the owner is not a
// form with exactly one frame). Returns when the dialog has closed; window
// events and timers run meanwhile. Window thread only.
int showMessageDialog(QWidget* ownerWindow, std::string_view title, int iconKind, std::string_view text,
                      const MessageDialogOptions& options = {});

// The same from a worker: the dialog is shown on the window thread and the
// worker waits for its result; -1 when the worker is stopped first.
int showMessageDialogFromWorker(const WorkerContext& worker, QWidget* ownerWindow, std::string_view title,
                                int iconKind, std::string_view text, const MessageDialogOptions& options = {});

// The dialog's height and its text label's height for a laid-out text height.
struct MessageDialogSize {
    int dialogHeight;
    int labelHeight;
};
MessageDialogSize messageDialogSizeFor(int textHeight);
