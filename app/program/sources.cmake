# The program: start, start-up, window assembly, pipe, closing.
#
# The program: its start and end, the start-up sequence, the assembly of the
# main window with its pages and companions, the single instance and the
# command pipe, closing, and the notice of an unusable settings store. It
# uses every window; no window includes it.
# May include: settings companions online_pages main_window common
set(app_program_sources
  program/program.cpp
  program/startup.cpp
  program/closing.cpp
  program/command_pipe.cpp
  program/command_pipe_message.cpp
  program/settings_store_notice.cpp
  program/window_assembly.cpp
)
