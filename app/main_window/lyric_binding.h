#pragma once
// Ties the lyric list and the lyric clock to the main window: the timers
// 歌词时钟 (10 ms) and 文字滚动时钟 (the marquee), the wheel and clicks on the
// lyric frame, the translation button and the lyric tween.

class MainWindow;

void bindLyricsToMainWindow(MainWindow* window);
