/*
 * Holds the window-side interfaces the main window registers in file-local pointers; the setters
 * store them without taking ownership, and the getters return null until set.
 */
#include "playback/playback_window.h"

namespace {
PlaybackWindow* window_ = nullptr;
PlayListView* playList_ = nullptr;
LocalListView* localList_ = nullptr;
}  // namespace

void setPlaybackWindow(PlaybackWindow* window) { window_ = window; }
PlaybackWindow* playbackWindow() { return window_; }
void setPlayListView(PlayListView* view) { playList_ = view; }
PlayListView* playListView() { return playList_; }
void setLocalListView(LocalListView* view) { localList_ = view; }
LocalListView* localListView() { return localList_; }
