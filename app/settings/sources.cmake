# The settings page and the windows it opens (update, agreement).
#
# The settings page of the main window and the windows it opens: the
# switches of the companions, the colour picker and the lyric font, the file
# association, the update window and the agreement window.
# May include: companions online_pages main_window common
set(app_settings_sources
  settings/settings_page.cpp
  settings/settings_companion_switches.cpp
  settings/file_association.cpp
  settings/update_window.cpp
  settings/eula_window.cpp
  settings/agreement_text.cpp
)
