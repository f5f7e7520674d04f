// The font dialog behind the settings page's lyric font, answered by the test
// as a user would: the dialog is found when it opens, then accepted or
// rejected.

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDialog>
#include <QTimer>

#include <functional>
#include <string>

#include "app/common/common_dialog.h"
#include "app/main_window/main_window_controls.h"
#include "app/settings/settings_page.h"
#include "foundation/settings.h"
#include "foundation/text.h"
#include "kit/button.h"
#include "tests/app/main_window_fixture.h"

namespace {

// Runs `answer` on the font dialog once it is open; returns whether it came.
class DialogAnswer {
public:
    // Polls every 10 ms for the font dialog. It has to be started before the blocking chooseFont
    // call, because its ticks are delivered by the event loop that the modal dialog runs while the
    // caller waits.
    explicit DialogAnswer(std::function<void(QFontDialog*)> answer) : answer_(std::move(answer)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // qobject_cast gives null when there is no modal widget or the modal widget is not a
            // QFontDialog, so another modal window is never answered.
            auto* dialog = qobject_cast<QFontDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible()) {
                // The time-out ends a dialog that never shows as cancelled.
                if (++ticks_ > 1000)
                    if (auto* w = QApplication::activeModalWidget()) w->close();
                // Keep polling; ticks_ only grows on polls that found nothing to answer.
                return;
            }
            // Stopped before the answer runs, so a dialog is answered once and a later tick cannot
            // reach a dialog opened after this one.
            timer_.stop();
            seen_ = true;
            answer_(dialog);
        });
        timer_.start();
    }
    // False when no visible font dialog came within about 1000 polls; the tests assert it before
    // reading any result.
    bool seen() const { return seen_; }

private:
    std::function<void(QFontDialog*)> answer_;
    QTimer timer_;
    int ticks_ = 0;
    bool seen_ = false;
};

// Takes the first entry of families(), falling back to family() when that list is empty, so both
// ways Qt reports the face compare alike.
std::string familyOf(const QFont& f) { return f.families().value(0, f.family()).toStdString(); }

class FontDialog : public MainWindowTest {};

TEST_F(FontDialog, ConfirmedGivesTheFaceStylesAndWholePoints) {
    std::string openedOn;
    // Starts true so that the expectation below fails unless the answer actually ran and read the
    // option.
    bool native = true;
    bool italicOffered = false;
    DialogAnswer answer([&](QFontDialog* d) {
        openedOn = familyOf(d->currentFont());
        // The option being set means Qt's own widget dialog is in use rather than the platform's.
        native = !d->testOption(QFontDialog::DontUseNativeDialog);
        QFont f(QStringLiteral("DejaVu Serif"));
        f.setPointSize(14);
        f.setWeight(QFont::Bold);
        f.setItalic(true);
        f.setUnderline(true);
        f.setStrikeOut(true);
        d->setCurrentFont(f);
        // Italic exists only where the system has an italic face of the family.
        italicOffered = d->currentFont().italic();
        d->accept();
    });
    FontRequest request;
    request.face = "DejaVu Sans";
    bool confirmed = false;
    FontValue v = CommonDialog::chooseFont(request, &confirmed);
    ASSERT_TRUE(answer.seen());
    EXPECT_EQ(openedOn, "DejaVu Sans");
    EXPECT_FALSE(native) << "Qt's own dialog, which offers underline and strikeout";
    EXPECT_TRUE(confirmed);
    EXPECT_EQ(v.face, "DejaVu Serif");
    EXPECT_EQ(v.size, 14);
    EXPECT_TRUE(v.bold);
    // Compared with what the dialog kept, not with true, since an italic request is dropped where
    // no italic face exists.
    EXPECT_EQ(v.italic, italicOffered);
    EXPECT_TRUE(v.underline);
    EXPECT_TRUE(v.strikeout);
    // The dialog has no control for the angle, so a confirmed value always carries 0 here.
    EXPECT_EQ(v.angle, 0);
}

TEST_F(FontDialog, CancelledGivesTheFreshValueAndNotConfirmed) {
    DialogAnswer answer([](QFontDialog* d) { d->reject(); });
    FontRequest request;
    request.face = "DejaVu Sans";
    request.size = 20;
    request.bold = true;
    // Starts true so that false can only have been written by chooseFont.
    bool confirmed = true;
    FontValue v = CommonDialog::chooseFont(request, &confirmed);
    ASSERT_TRUE(answer.seen());
    EXPECT_FALSE(confirmed);
    // On cancel the result is a fresh value, not the request: "宋体" at size 9 with no styles,
    // although the request asked for DejaVu Sans, 20, bold.
    EXPECT_EQ(v.face, "宋体");
    EXPECT_EQ(v.size, 9);
    EXPECT_FALSE(v.bold || v.italic || v.underline || v.strikeout);
}

TEST_F(FontDialog, SizesAreTruncatedToWholePointsWithinTheDialogsRange) {
    struct Case {
        double points;
        int size;
    };
    // Sizes are truncated, not rounded (10.99 gives 10), then held to 8..72: 7 is raised to 8 and
    // 96 is cut to 72.
    for (const Case& c : {Case{10.5, 10}, Case{10.99, 10}, Case{12, 12}, Case{7, 8}, Case{96, 72}}) {
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPointSizeF(c.points);
        EXPECT_EQ(fontValueOf(f).size, c.size) << c.points;
    }
    QFont semiBold(QStringLiteral("DejaVu Sans"));
    semiBold.setWeight(QFont::DemiBold);
    EXPECT_FALSE(fontValueOf(semiBold).bold) << "bold means weight 700 exactly";
}

TEST_F(FontDialog, ALongFaceIsCutTo31GbkBytesOnACharacterBoundary) {
    const std::string forty(40, 'F');
    std::string twentyChinese;
    for (int i = 0; i < 20; ++i) twentyChinese += "字";  // 2 GBK bytes each
    struct Case {
        std::string face;
        std::string cut;
    };
    // Forty bytes cut to 31. Each "字" is 2 GBK bytes, so 15 fit (30 bytes) and a 16th would make
    // 32; the cut is 45 UTF-8 bytes. With "a" in front, 1 + 30 is exactly 31. The four-character
    // face is 8 bytes and stays whole.
    for (const Case& c : {Case{forty, std::string(31, 'F')},
                          Case{twentyChinese, twentyChinese.substr(0, 15 * 3)},
                          Case{"a" + twentyChinese, "a" + twentyChinese.substr(0, 15 * 3)},
                          Case{"微软雅黑", "微软雅黑"}}) {
        FontRequest request;
        request.face = c.face;
        EXPECT_EQ(familyOf(fontForRequest(request)), c.cut) << c.face;
        // The limit is checked on the expected cut itself, so a wrong table row shows up here too.
        EXPECT_LE(gbkByteLength(c.cut), 31u);
    }

    // The dialog itself opens with the cut face and confirms a face that fits.
    DialogAnswer answer([](QFontDialog* d) { d->accept(); });
    FontRequest request;
    request.face = forty;
    bool confirmed = false;
    FontValue v = CommonDialog::chooseFont(request, &confirmed);
    ASSERT_TRUE(answer.seen());
    EXPECT_TRUE(confirmed);
    EXPECT_FALSE(v.face.empty());
    EXPECT_LE(gbkByteLength(v.face), 31u);
}

TEST_F(FontDialog, TheSettingsPageStoresAConfirmedFaceAndKeepsItOnCancel) {
    writeSetting("playPage\\font", "DejaVu Sans");
    openSettingsPage();
    auto* button = ctl<kit::Button>(mw::按钮_播放页面_字体);
    {
        // Each answer lives in its own block, so its timer is destroyed before the next click and
        // two pollers never race for one dialog.
        DialogAnswer answer([](QFontDialog* d) {
            // A different face is picked before the reject, so a store written on cancel would
            // show up as DejaVu Serif.
            d->setCurrentFont(QFont(QStringLiteral("DejaVu Serif"), 30));
            d->reject();
        });
        button->click();
        ASSERT_TRUE(answer.seen());
    }
    EXPECT_EQ(readSetting("playPage\\font", ""), "DejaVu Sans");
    EXPECT_EQ(button->caption(), "DejaVu Sans");

    std::string openedOn;
    {
        DialogAnswer answer([&](QFontDialog* d) {
            openedOn = familyOf(d->currentFont());
            d->setCurrentFont(QFont(QStringLiteral("DejaVu Serif"), 30));
            d->accept();
        });
        button->click();
        ASSERT_TRUE(answer.seen());
    }
    // Read inside the answer, before the dialog's face is changed.
    EXPECT_EQ(openedOn, "DejaVu Sans") << "the dialog opens on the stored face";
    EXPECT_EQ(readSetting("playPage\\font", ""), "DejaVu Serif");
    EXPECT_EQ(button->caption(), "DejaVu Serif");
}

}  // namespace
