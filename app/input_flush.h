// Throwing away the mouse and keyboard input that queued up for the main window
// while a run kept it busy: a second click on a button made then would start a
// second run the moment the buttons are enabled again.
#pragma once

#include <windows.h>

// Removes every queued mouse and keyboard message of `window` and its controls.
// A way of closing the window among them (Alt+F4) is not lost: the window is
// sent WM_CLOSE once the rest is gone. Returns how many messages were removed.
int DiscardQueuedInput(HWND window);
