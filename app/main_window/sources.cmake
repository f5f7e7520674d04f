# The main window: its form, pages, play page, lyrics and playback handlers.
#
# The main window and its own pages: the form and its layout, the play page
# and its lyrics, the song information, and the handlers of playback (music
# folders, the local list, the play list, transport, the engine clock). Its
# controls' names (main_window_controls.h) are for this folder, the pages
# built into the window (online_pages/, settings/) and the program; the
# other windows reach it through main_window.h and window_links.h, which also
# declares what the window asks of them (implemented in their folders).
# May include: common
set(app_main_window_sources
  main_window/main_window.cpp
  main_window/main_window_layout.cpp
  main_window/main_window_pages.cpp
  main_window/play_page.cpp
  main_window/play_page_lyrics.cpp
  main_window/lyric_binding.cpp
  main_window/song_info_binding.cpp
  main_window/media_loading.cpp
  main_window/playback_views.cpp
  main_window/playback_startup.cpp
  main_window/music_folder_handlers.cpp
  main_window/local_list_handlers.cpp
  main_window/play_list_handlers.cpp
  main_window/transport_handlers.cpp
  main_window/main_window.h
)
