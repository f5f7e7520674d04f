/*
 * Checks that installing the Qt base translations turns Qt's own widgets Chinese: the font dialog,
 * non-native open and folder dialogs, and a line edit's standard context menu. Two helpers gather
 * the button captions of a dialog's button box and the non-separator entries of a context menu,
 * and a third flags any caption with three ASCII letters in a row, which is how an untranslated
 * English word shows up. Every test shares the one application from kittest::app(), so a
 * translator installed by one test stays in place for the tests after it.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTranslator>

#include <memory>

#include "kit/qt_translations.h"
#include "tests/kit/kit_test_app.h"

namespace {

// Returns an empty list when the dialog has no button box; sorting lets the expected list be
// written in one fixed order whatever order the box lays its buttons out in.
QStringList buttonTexts(QWidget* dialog) {
    QStringList texts;
    auto* box = dialog->findChild<QDialogButtonBox*>();
    if (!box) return texts;
    for (QAbstractButton* b : box->buttons()) texts << b->text();
    texts.sort();
    return texts;
}

QStringList contextMenuTexts(QLineEdit& edit) {
    // createStandardContextMenu hands a new menu to the caller, so the unique_ptr deletes it when
    // the texts have been copied.
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    QStringList texts;
    for (QAction* a : menu->actions())
        if (!a->isSeparator()) texts << a->text();
    return texts;
}

bool hasAsciiLetterWord(const QStringList& texts) {
    // A Chinese caption may carry an accelerator such as "(&C)" (and a menu
    // entry its shortcut after a tab), never an English word.
    for (const QString& t : texts) {
        // run counts consecutive ASCII letters and drops to zero at any other character: "(&O)"
        // peaks at 1, while "Open" reaches 3 at the 'e'.
        int run = 0;
        // Only the part before the first tab is scanned, since a shortcut such as "Ctrl+A" would
        // otherwise count four letters.
        for (QChar c : t.section(QLatin1Char('\t'), 0, 0)) {
            run = (c.isLetter() && c.unicode() < 128) ? run + 1 : 0;
            if (run >= 3) return true;
        }
    }
    return false;
}

TEST(QtTranslations, StandardDialogsAndMenusSpeakChinese) {
    kittest::app();
    ASSERT_TRUE(kit::installQtTranslations()) << "qtbase_zh_CN missing in " << kit::qtTranslationsFolder().toStdString();

    QFontDialog font;
    // The non-native dialog is Qt's own widget with a QDialogButtonBox that findChild can reach
    // and whose captions come from the translation.
    font.setOption(QFontDialog::DontUseNativeDialog, true);
    EXPECT_EQ(font.windowTitle(), QStringLiteral("选择字体"));
    EXPECT_EQ(buttonTexts(&font), (QStringList{QStringLiteral("取消"), QStringLiteral("确定")}));

    // The title is set by the test itself, so only the buttons show the translation here.
    QFileDialog open(nullptr, QStringLiteral("请选择音乐文件[单选]"));
    open.setOption(QFileDialog::DontUseNativeDialog, true);
    open.setAcceptMode(QFileDialog::AcceptOpen);
    open.setFileMode(QFileDialog::ExistingFile);
    QStringList openTexts = buttonTexts(&open);
    // The count is asserted first; the open caption may carry an accelerator, so it is matched
    // with contains on the joined text rather than by equality.
    ASSERT_EQ(openTexts.size(), 2);
    EXPECT_FALSE(hasAsciiLetterWord(openTexts)) << openTexts.join('|').toStdString();
    EXPECT_TRUE(openTexts.join('|').contains(QStringLiteral("打开"))) << openTexts.join('|').toStdString();
    EXPECT_TRUE(openTexts.contains(QStringLiteral("取消")));

    QFileDialog folder(nullptr, QStringLiteral("选择文件夹"));
    folder.setOption(QFileDialog::DontUseNativeDialog, true);
    folder.setFileMode(QFileDialog::Directory);
    folder.setOption(QFileDialog::ShowDirsOnly, true);
    QStringList folderTexts = buttonTexts(&folder);
    ASSERT_EQ(folderTexts.size(), 2);
    EXPECT_FALSE(hasAsciiLetterWord(folderTexts)) << folderTexts.join('|').toStdString();

    QLineEdit edit(QStringLiteral("歌词"));
    QStringList menu = contextMenuTexts(edit);
    ASSERT_FALSE(menu.isEmpty());
    EXPECT_FALSE(hasAsciiLetterWord(menu)) << menu.join('|').toStdString();
    EXPECT_TRUE(menu.join('|').contains(QStringLiteral("复制"))) << menu.join('|').toStdString();
    EXPECT_TRUE(menu.join('|').contains(QStringLiteral("全选"))) << menu.join('|').toStdString();
}

TEST(QtTranslations, AMissingFileIsNoError) {
    kittest::app();
    QTemporaryDir empty;
    ASSERT_TRUE(empty.isValid());
    // Both a folder without the file and a folder that does not exist give false rather than
    // raising anything.
    EXPECT_FALSE(kit::installQtTranslations(empty.path()));
    EXPECT_FALSE(kit::installQtTranslations(empty.filePath(QStringLiteral("no-such-folder"))));

    // The dialogs still come up whole, in whichever language is loaded.
    QFontDialog font;
    font.setOption(QFontDialog::DontUseNativeDialog, true);
    EXPECT_EQ(buttonTexts(&font).size(), 2);
    QLineEdit edit;
    EXPECT_FALSE(contextMenuTexts(edit).isEmpty());
}

TEST(QtTranslations, AFailedReloadKeepsTheLoadedTranslation) {
    kittest::app();
    ASSERT_TRUE(kit::installQtTranslations());
    QTemporaryDir empty;
    EXPECT_FALSE(kit::installQtTranslations(empty.path()));
    QLineEdit edit;
    // The menu is still Chinese after the failed reload, so a failure leaves the earlier
    // translator installed.
    EXPECT_TRUE(contextMenuTexts(edit).join('|').contains(QStringLiteral("复制")));
    // Loading again installs one translator, not two: the earlier one goes.
    auto translators = [] { return QCoreApplication::instance()->findChildren<QTranslator*>(); };
    // Translators are found as children of the application object, which counts only those created
    // with it as parent.
    ASSERT_EQ(translators().size(), 1);
    // QPointer turns null when its QTranslator is deleted, so the check below proves the earlier
    // one was destroyed, not merely uninstalled.
    QPointer<QTranslator> earlier = translators().front();
    ASSERT_TRUE(kit::installQtTranslations());
    EXPECT_TRUE(earlier.isNull()) << "the earlier translator stays installed beside the new one";
    EXPECT_EQ(translators().size(), 1);
    EXPECT_TRUE(contextMenuTexts(edit).join('|').contains(QStringLiteral("复制")));
}

}  // namespace
