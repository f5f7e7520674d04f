#pragma once
// The now-playing display: when a song starts, its title and artist go to the
// main window's labels and caption, the length display and the progress
// slider are reset, and the `PlayInfo` value other programs read is rewritten.

#include <string_view>

// Window thread.
void showNowPlaying(std::string_view title, std::string_view artist);
