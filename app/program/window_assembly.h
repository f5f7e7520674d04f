#pragma once
// The main window as the program runs it: the window's own controls, the
// pages and panels other folders build into it (the close prompt, the
// settings page, the login status, the online pages) and the tray icon's
// popup, with all their handlers bound.

class MainWindow;

MainWindow* createMainWindow();
