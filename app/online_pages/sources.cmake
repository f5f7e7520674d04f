# The online pages of the main window and the login window.
#
# The online pages of the main window and the login window: the charts and
# the user's lists, the playlist page, the cloud search, the hot comments and
# the share link, the login window and the login status in the top bar. Each
# load runs on its worker in online/; these files start loads and show
# results on the window thread.
# May include: main_window common
set(app_online_pages_sources
  online_pages/catalogue_pages.cpp
  online_pages/search_pages.cpp
  online_pages/comment_pages.cpp
  online_pages/login_window.cpp
  online_pages/login_handlers.cpp
  online_pages/login_status.cpp
)
