# Shared by every window: state, look, message box, pickers, list fill.
#
# The pieces every window of Kelvo shares: the process-wide state (globals),
# the look (theme, icons, the makers of named controls), the message box, the
# system's file and folder pickers, the sliced list fill, and the small
# interfaces through which a window asks the program for what only it does
# (ending, the command pipe), implemented in program/.
# May include: nothing else of app/ (only kit/, playback/, online/, foundation/, platform/).
set(app_common_sources
  common/globals.cpp
  common/icons.cpp
  common/theme.cpp
  common/control_factory.cpp
  common/message_dialog.cpp
  common/common_dialog.cpp
  common/list_fill.cpp
)
