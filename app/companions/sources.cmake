# Tray popup, mini window, desktop lyrics, media keys, extension bridge.
#
# The windows and links that go with the main window: the tray popup, the
# mini window, the desktop lyrics window, the media keys (MPRIS) and the
# bridge to the desktop extension. They follow the now-playing model and
# reach the main window through main_window.h, never through its controls.
# May include: main_window common
set(app_companions_sources
  companions/tray_popup.cpp
  companions/mini_window.cpp
  companions/desktop_lyrics_window.cpp
  companions/taskbar_thumbnails.cpp
  companions/extension_bridge.cpp
)
