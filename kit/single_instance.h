#pragma once
// One running copy per user: the first copy takes the instance lock for its id
// and goes on; a later copy runs the callback, optionally shows a message, and
// ends through the program's end function with code 0. Shared by both programs.

#include <functional>
#include <string>
#include <string_view>

#include "foundation/text.h"

struct SingleInstanceOptions {
    bool showMessage = false;
    std::string message = "对不起,该进程已打开!";
    int messageStyle = 0;
    // Bring the running copy's window forward. The later copy leaves that to
    // the running copy, which raises its own window when the forwarded
    // command line arrives (a window manager may refuse a raise that another
    // process asks for).
    bool activate = false;
    std::function<void()> callback;
    // Ends the process; it must not return. Without one the process exits with the code.
    std::function<void(int code)> endProgram;
};

// Returns only in the first copy (or when no lock can be taken at all, so a
// broken runtime folder never keeps the program from starting).
void ensureSingleInstance(std::string id, const SingleInstanceOptions& options = {});

// MD5 of the bytes as hexadecimal: lower case unless asked, all 32 digits or,
// with sixteenDigits, the 16 from the 9th on.
std::string hashTextHex(const Bytes& bytes, bool upperCase = false, bool sixteenDigits = false);

// The id used when the one given is empty.
std::string fallbackInstanceId();

class QWidget;
// Helpers that bring this program's own window forward (the running copy
// does this when a later copy hands it a file). None of them shows a hidden
// window: a window hidden to the tray stays hidden.
bool isWindowIconic(const QWidget* window);
void restoreIconicWindow(QWidget* window);
// Raises the window and gives it the focus; a shown window that the window
// manager took off the screen (the desktop shown) is asked back from it.
void activateWindow(QWidget* window);
