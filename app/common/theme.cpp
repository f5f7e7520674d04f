/*
 * Builds the dark look for Qt's own controls from the colour constants in theme.h. darkPalette and
 * darkStyleSheet only build values; the apply functions install them for the whole application.
 * darkStyleSheet fills a template's %1 to %9 slots with rgba() strings made by css. applyDarkTheme
 * installs the palette with Fusion first, then the style sheet. The style sheet step leaves a
 * sheet the application already has in place.
 */
#include "app/common/theme.h"

#include <QApplication>
#include <QStyleFactory>

namespace theme {

namespace {
// Gives Qt's CSS syntax for an ARGB value, with the alpha as a fraction to three decimals: the
// 0x40 alpha of 0x40FFFFFF is 64 / 255, giving "rgba(255, 255, 255, 0.251)".
QString css(kit::Argb c) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(qRed(c))
        .arg(qGreen(c))
        .arg(qBlue(c))
        .arg(QString::number(qAlpha(c) / 255.0, 'f', 3));
}
}  // namespace

QPalette darkPalette() {
    QPalette p;
    const QColor window = kit::argbColor(kSurfaceRaised);
    const QColor base = kit::argbColor(kSurface);
    const QColor text = kit::argbColor(kText);
    const QColor dim = kit::argbColor(kTextFaint);
    // Every role gets the same colour in all three groups except in Disabled, where the text roles
    // take the faint colour and the highlight takes the border colour instead of the accent.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool off = g == QPalette::Disabled;
        p.setColor(g, QPalette::Window, window);
        p.setColor(g, QPalette::WindowText, off ? dim : text);
        p.setColor(g, QPalette::Base, base);
        p.setColor(g, QPalette::AlternateBase, kit::argbColor(kSideBar));
        p.setColor(g, QPalette::Text, off ? dim : text);
        p.setColor(g, QPalette::PlaceholderText, dim);
        // Button and Midlight share one colour, so a button face and its midlight edge do not
        // differ.
        p.setColor(g, QPalette::Button, kit::argbColor(0xFF323846));
        p.setColor(g, QPalette::ButtonText, off ? dim : text);
        p.setColor(g, QPalette::BrightText, Qt::white);
        p.setColor(g, QPalette::Light, kit::argbColor(0xFF3A4150));
        p.setColor(g, QPalette::Midlight, kit::argbColor(0xFF323846));
        p.setColor(g, QPalette::Mid, kit::argbColor(kBorder));
        p.setColor(g, QPalette::Dark, kit::argbColor(kWindow));
        p.setColor(g, QPalette::Shadow, Qt::black);
        p.setColor(g, QPalette::Highlight, off ? kit::argbColor(kBorder) : kit::argbColor(kAccent));
        p.setColor(g, QPalette::HighlightedText, Qt::white);
        p.setColor(g, QPalette::Link, kit::argbColor(kAccent));
        p.setColor(g, QPalette::ToolTipBase, window);
        p.setColor(g, QPalette::ToolTipText, text);
    }
    return p;
}

// The %N slots repeat across rules: %3 is the border of indicators, menus, separators and
// tooltips, and %5 is the accent for hovered and chosen indicators.
QString darkStyleSheet() {
    // Slim scroll bars without arrows: the default ones are light and their
    // arrows take room the lists need.
    QString s = QStringLiteral(
        "QScrollBar:vertical { background: transparent; width: 10px; margin: 2px 1px 2px 1px; }"
        "QScrollBar:horizontal { background: transparent; height: 10px; margin: 1px 2px 1px 2px; }"
        "QScrollBar::handle:vertical { background: %1; border-radius: 4px; min-height: 32px; }"
        "QScrollBar::handle:horizontal { background: %1; border-radius: 4px; min-width: 32px; }"
        "QScrollBar::handle:hover, QScrollBar::handle:pressed { background: %2; }"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: none; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"
        // Radio buttons and check boxes: a dark box, the accent when chosen.
        "QRadioButton::indicator, QCheckBox::indicator { width: 14px; height: 14px; border: 1px solid %3;"
        " background: %4; }"
        "QRadioButton::indicator { border-radius: 8px; }"
        "QCheckBox::indicator { border-radius: 4px; }"
        "QRadioButton::indicator:hover, QCheckBox::indicator:hover { border: 1px solid %5; }"
        "QRadioButton::indicator:checked { background: qradialgradient(cx:0.5, cy:0.5, radius:0.5, fx:0.5, fy:0.5,"
        " stop:0 #FFFFFF, stop:0.40 #FFFFFF, stop:0.48 %5, stop:1 %5); border: 1px solid %5; }"
        "QCheckBox::indicator:checked { background: %5; border: 1px solid %5; }"
        "QMenu { background: %6; color: %7; border: 1px solid %3; padding: 4px; }"
        "QMenu::item { padding: 5px 24px 5px 20px; border-radius: 4px; }"
        "QMenu::item:selected { background: %8; }"
        "QMenu::item:disabled { color: %9; }"
        "QMenu::separator { height: 1px; background: %3; margin: 4px 8px; }"
        "QToolTip { background: %6; color: %7; border: 1px solid %3; }"
        // An edit box paints its own rounded field and focus border; under a
        // style sheet its line editor fills itself with the application's
        // base colour, whatever its own palette says, and hides them.
        "kit--EditBox > QLineEdit { background: transparent; border: none; }");
    // The nine arguments fill %1 to %9 in one pass, in order: the scroll handle at rest and on
    // hover, the indicator border, the surface, the accent, the raised surface, the text, the soft
    // accent and the faint text.
    return s.arg(css(0x40FFFFFF), css(0x70FFFFFF), css(0xFF4A5263), css(kSurface), css(kAccent), css(kSurfaceRaised),
                 css(kText), css(kAccentSoft), css(kTextFaint));
}

void applyDarkPalette() {
    // QStyleFactory::create returns null when no Fusion style can be made; the current style then
    // stays and only the palette changes.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
    QApplication::setPalette(darkPalette());
}

void applyDarkStyleSheet() {
    // qobject_cast gives null when there is no QApplication instance, for example under a bare
    // QCoreApplication, and then no sheet is set.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // An existing application sheet is never replaced, so repeated calls set the sheet at most
    // once.
    if (app && app->styleSheet().isEmpty()) app->setStyleSheet(darkStyleSheet());
}

void applyDarkTheme() {
    applyDarkPalette();
    applyDarkStyleSheet();
}

}  // namespace theme
