#pragma once
// The media loading indicator of the bottom bar (label `标签_媒体资源加载` and
// spinner `加载圈_媒体资源`), driven by online playback and by the
// song-information loader alike.

#include <string_view>

class MainWindow;

// Shows the indicator with the text, or hides it (the text is then kept).
// A window without the indicator's controls is left as it is.
void showMediaLoading(MainWindow* window, bool shown, std::string_view text);
