/*
 * Builds named, positioned kit controls in the program's theme: plain labels, icon buttons,
 * pill-shaped text buttons and the round play/pause button. Each maker creates the control through
 * make, sets its skin, font or icon, and returns it parented to the given widget.
 */
#include "app/common/control_factory.h"

#include "app/common/theme.h"
#include "kit/font.h"

kit::Label* label(QWidget* parent, const char* name, QRect r, std::string_view text, int px, kit::Argb colour,
                  QFont::Weight weight) {
    auto* l = make<kit::Label>(parent, name, r.x(), r.y(), r.width(), r.height());
    l->setText(text);
    l->setFont(kit::uiFont(px, weight));
    l->setColor(colour);
    return l;
}

// Leaves the normal background at ButtonSkin's default. Only the text, hover, pressed and
// selected-text colours and the corner radius are set.
kit::ButtonSkin iconSkin() {
    kit::ButtonSkin s;
    s.text = theme::kTextDim;
    s.hover = theme::kHover;
    s.pressed = theme::kPressed;
    s.selectedText = theme::kAccent;
    s.radius = 8;
    return s;
}

kit::Button* iconButton(QWidget* parent, const char* name, QRect r, icons::Glyph g, int iconSize) {
    auto* b = make<kit::Button>(parent, name, r.x(), r.y(), r.width(), r.height());
    b->setSkin(iconSkin());
    b->setIcon(icons::painter(g), iconSize);
    // An empty string clears any tool tip on the new button.
    b->setToolTip(QString());
    return b;
}

kit::Button* textButton(QWidget* parent, const char* name, QRect r, std::string_view caption, bool primary) {
    auto* b = make<kit::Button>(parent, name, r.x(), r.y(), r.width(), r.height());
    kit::ButtonSkin s;
    // The primary button uses the accent colour with its own hover and pressed shades. The other
    // button uses the raised surface colour.
    s.normal = primary ? theme::kAccent : theme::kSurfaceRaised;
    s.hover = primary ? 0xFF5A9CFF : 0xFF313744;
    s.pressed = primary ? 0xFF2F74E0 : 0xFF3A4150;
    s.text = primary ? 0xFFFFFFFF : theme::kText;
    // A radius of half the height rounds the ends fully. A 32-pixel-high button gets radius 16.
    s.radius = r.height() / 2;
    b->setSkin(s);
    b->setCaption(caption);
    b->setFont(kit::uiFont(13, QFont::Medium));
    return b;
}

kit::Button* playPauseButton(QWidget* parent, const char* name, int x, int y) {
    auto* button = make<kit::Button>(parent, name, x, y, 40, 40);
    kit::ButtonSkin skin;
    skin.normal = 0xFFFFFFFF;
    skin.hover = 0xFFE6ECF5;
    skin.pressed = 0xFFD0D8E6;
    skin.text = 0xFF15171C;
    // A radius of 20 on a 40 by 40 button gives a circle.
    skin.radius = 20;
    button->setSkin(skin);
    button->setIcon(icons::painter(icons::Glyph::Play), 16);
    return button;
}
