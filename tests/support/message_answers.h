#pragma once
// Kelvo's message dialogs answered as a user would, in the runs that start
// Kelvo in their own process: each one open is confirmed with its button and
// its text kept. Uses Qt's test library.

#include <QApplication>
#include <QTest>

#include <string>
#include <string_view>
#include <vector>

#include "kit/button.h"
#include "kit/form.h"
#include "kit/label.h"

namespace desktoprun {

// The texts of the messages answered, in order.
inline std::vector<std::string> answeredMessages;

inline void answerMessageDialogs() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* form = qobject_cast<kit::Form*>(w);
        if (!form || form->objectName() != "MessageDialog" || !form->isVisible() || form->destroyedForm()) continue;
        answeredMessages.push_back(form->control<kit::Label>("标签EX2")->text());
        QTest::mouseClick(form->control<kit::Button>("按钮EX1"), Qt::LeftButton);
    }
}

// A message answered held `part`.
inline bool messageSeen(std::string_view part) {
    for (const std::string& m : answeredMessages)
        if (m.find(part) != std::string::npos) return true;
    return false;
}

}  // namespace desktoprun
