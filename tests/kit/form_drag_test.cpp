// A press on a form's passive area drags the window only while the left
// button is held: the events come in through the platform's mouse entry, as
// the window system delivers them, so the application's button state follows.

#include <gtest/gtest.h>

#include <QTest>
#include <QWheelEvent>

#include <vector>

#include "kit/button.h"
#include "kit/form.h"
#include "kit/panel.h"
#include "tests/kit/kit_test_app.h"

namespace {

enum class Step { Press, PressOnButton, MoveHeld, MoveNoButton, Release, Wheel, Deactivate };

struct DragCase {
    const char* name;
    std::vector<Step> steps;
    QPoint wantShift;  // window position after the steps, from the start
};

void PrintTo(const DragCase& c, std::ostream* os) { *os << c.name; }

class FormDrag : public ::testing::TestWithParam<DragCase> {
protected:
    void SetUp() override {
        kittest::app();
        form = new kit::Form("拖动", "窗口EX1", 400, 300);
        panel = new kit::Panel(form->frame());
        panel->setGeometry(0, 0, 400, 60);
        button = new kit::Button(panel);
        button->setGeometry(300, 10, 60, 30);
        form->move(100, 100);
        form->load();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form));
        form->activateWindow();
        ASSERT_TRUE(kittest::pumpUntil([&] { return form->isActiveWindow(); }));
        start = form->pos();
    }
    void TearDown() override {
        // Leave no button held for the next case.
        send(QEvent::MouseButtonRelease, Qt::NoButton, Qt::LeftButton);
        delete other;
        delete form;
    }

    // The pointer is kept in screen coordinates, as the window system reports it.
    void send(QEvent::Type type, Qt::MouseButtons held, Qt::MouseButton button) {
        timestamp += 1000;  // far apart: no double clicks
        qt_handleMouseEvent(form->windowHandle(), form->mapFromGlobal(pointer), pointer, held, button, type,
                            Qt::NoModifier, timestamp);
    }

    void run(Step s) {
        switch (s) {
        case Step::Press:
            pointer = form->mapToGlobal(QPoint(50, 30));  // on the panel
            send(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
            break;
        case Step::PressOnButton:
            pointer = form->mapToGlobal(QPoint(320, 25));
            send(QEvent::MouseButtonPress, Qt::LeftButton, Qt::LeftButton);
            break;
        case Step::MoveHeld:
            pointer += QPoint(30, 20);
            send(QEvent::MouseMove, Qt::LeftButton, Qt::NoButton);
            break;
        case Step::MoveNoButton:
            // The release never arrived: the move itself says no button is held.
            pointer += QPoint(30, 20);
            send(QEvent::MouseMove, Qt::NoButton, Qt::NoButton);
            break;
        case Step::Release: send(QEvent::MouseButtonRelease, Qt::NoButton, Qt::LeftButton); break;
        case Step::Wheel: {
            QWheelEvent wheel(panel->mapFromGlobal(pointer), pointer, QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(panel, &wheel);
            break;
        }
        case Step::Deactivate:
            other = new QWidget();
            other->setGeometry(700, 500, 50, 50);
            other->show();
            other->activateWindow();
            ASSERT_TRUE(kittest::pumpUntil([&] { return !form->isActiveWindow(); }));
            break;
        }
        QApplication::processEvents();
    }

    kit::Form* form = nullptr;
    kit::Panel* panel = nullptr;
    kit::Button* button = nullptr;
    QWidget* other = nullptr;
    QPoint start;
    QPoint pointer;
    ulong timestamp = 0;
};

TEST_P(FormDrag, TheWindowFollowsOnlyAHeldButton) {
    const DragCase& c = GetParam();
    for (Step s : c.steps) {
        run(s);
        if (HasFatalFailure()) return;
    }
    EXPECT_EQ(form->pos() - start, c.wantShift);
}

using S = Step;
INSTANTIATE_TEST_SUITE_P(
    Cases, FormDrag,
    ::testing::Values(
        DragCase{"HeldMovesFollow", {S::Press, S::MoveHeld, S::MoveHeld}, QPoint(60, 40)},
        DragCase{"ReleaseEnds", {S::Press, S::MoveHeld, S::Release, S::MoveNoButton}, QPoint(30, 20)},
        DragCase{"WheelThenMoveWithoutButton", {S::Press, S::Wheel, S::MoveNoButton, S::MoveNoButton}, QPoint(0, 0)},
        DragCase{"MissedReleaseEndsAtTheFirstMove", {S::Press, S::MoveHeld, S::MoveNoButton, S::MoveHeld},
                 QPoint(30, 20)},
        DragCase{"LosingActivationEnds", {S::Press, S::MoveHeld, S::Deactivate, S::MoveHeld}, QPoint(30, 20)},
        DragCase{"ButtonsDoNotDrag", {S::PressOnButton, S::MoveHeld}, QPoint(0, 0)}),
    [](const ::testing::TestParamInfo<DragCase>& i) { return std::string(i.param.name); });

}  // namespace
