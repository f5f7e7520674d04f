#pragma once
// Perchlet's one window: a full-screen layer behind the desktop icons that
// shows the title and artist of Kelvo's song, the lyric line being sung and
// the spectrum along the bottom.

#include <QSize>

#include "kit/form.h"
#include "widget/spectrum/spectrum.h"

namespace kit {
class Label;
class Timer;
}  // namespace kit

namespace wn {
inline constexpr const char* WidgetWindow = "WidgetWindow";
inline constexpr const char* 窗口EX1 = "窗口EX1";
inline constexpr const char* 控制钮组 = "控制钮组";
inline constexpr const char* 标签EX3 = "标签EX3";
inline constexpr const char* 图片_侧栏LOGO = "图片_侧栏LOGO";
inline constexpr const char* 标签EX1 = "标签EX1";  // title
inline constexpr const char* 标签EX2 = "标签EX2";  // artist
inline constexpr const char* 标签EX4 = "标签EX4";  // lyric line
inline constexpr const char* 频谱 = "频谱";
}  // namespace wn

class WidgetWindow : public kit::Form {
    Q_OBJECT
public:
    WidgetWindow();

    kit::Label* title() const { return title_; }
    kit::Label* artist() const { return artist_; }
    kit::Label* lyric() const { return lyric_; }
    SpectrumPanel* spectrum() const { return spectrum_; }
    kit::Timer* hostCheckTimer() const { return hostCheck_; }  // 连接检测
    kit::Timer* pipePollTimer() const { return pipePoll_; }    // 管道更新

private:
    kit::Label* title_ = nullptr;
    kit::Label* artist_ = nullptr;
    kit::Label* lyric_ = nullptr;
    SpectrumPanel* spectrum_ = nullptr;
    kit::Timer* hostCheck_ = nullptr;
    kit::Timer* pipePoll_ = nullptr;
};

// The window of this process (null before it is made).
extern WidgetWindow* widgetWindow;

// The layout for a screen size: the window covers the screen, the group box
// sits 15 px from the right edge, the lyric line is centred vertically 20 px
// from the right edge, the spectrum spans the bottom edge.
void layoutWidgetWindow(WidgetWindow* window, QSize screen);
// The resized event: the layout for the primary screen.
void onWidgetWindowResized();
