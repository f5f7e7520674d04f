#pragma once
// Kelvo's message dialog: every message and yes/no question of the program.
//
// Icon kinds: 0 question, 1 information, 2 success, 3 warning, 4 error, any
// other value no icon. Button sets: 1 "确定"; 2 "是"/"否"; 3 "我知道了";
// 4 "朕知道了"; any other value "确定"/"取消". Themes: 0 light, 1 dark.
// Button styles (confirm button): 0 blue, 1 green, 2 red. Backdrop kinds:
// 0 none, 1 blurred picture, 2 blur filter, over the rectangle of the owner.

#include <QRect>

#include <string>
#include <string_view>

#include "kit/geometry.h"

class QWidget;
class WorkerContext;

// The parameters and the result of one dialog. Each call has its own, so a
// dialog opened while another one waits never takes the first one's result.
struct MessageDialogRequest {
    QWidget* ownerWindow = nullptr;
    QWidget* ownerControl = nullptr;
    int result = -1;  // -1 open, 1 confirmed, 0 otherwise
    std::string title;
    int iconKind = 0;
    std::string text;
    int buttonSet = 0;
    int theme = 0;
    int buttonStyle = 0;
    int backdropKind = 0;
    QRect backdropRect;
    kit::Argb backdropColour = 0;
    int blurRadius = 0;
};

// 1 when the user confirmed (the confirm button or Enter), 0 when the dialog
// was closed any other way, -1 when it could not be shown (the owner is not a
// form with exactly one frame). Returns when the dialog has closed; window
// events and timers run meanwhile. Window thread only.
int showMessageDialog(QWidget* ownerWindow, QWidget* ownerControl, std::string_view title, int iconKind,
                      std::string_view text, int buttonSet = 0, int theme = 0, int buttonStyle = 0,
                      int backdropKind = 0, QRect backdropRect = {}, kit::Argb backdropColour = 0, int blurRadius = 0);

// The same from a worker: the dialog is shown on the window thread and the
// worker waits for its result; -1 when the worker is stopped first.
int showMessageDialogFromWorker(const WorkerContext& worker, QWidget* ownerWindow, QWidget* ownerControl,
                                std::string_view title, int iconKind, std::string_view text, int buttonSet = 0,
                                int theme = 0);

// The dialog's height and its text label's height for a laid-out text height.
struct MessageDialogSize {
    int dialogHeight;
    int labelHeight;
};
MessageDialogSize messageDialogSizeFor(int textHeight);
