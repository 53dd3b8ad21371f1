// The main window: three workflow buttons above the log pane.
#pragma once

#include <windows.h>

// Window class of the main window; the test driver finds the window by it.
extern const wchar_t kMainWindowClass[];

// Control ids of the main window's children.
enum MainWindowControlId : int {
  kWidthButtonId = 1001,   // button 1: width boundary lines
  kLeaderButtonId = 1002,  // button 2: classification leaders
  kLogPaneId = 1003,       // the log pane
  kQuantityButtonId = 1004,  // button 3: the quantity table
};

// The main window's class record: CS_CLASSDC, the arrow cursor, the window
// colour, and icon group 103 of `instance` (the stock application icon without
// it) as both the large and the small icon.
WNDCLASSEXW MainWindowClass(HINSTANCE instance);

// Window procedure of the main window: WM_CREATE, WM_DESTROY and WM_COMMAND
// (1001, 1002 and 1004 run a press; every id returns 0); the rest goes to DefWindowProcW.
LRESULT CALLBACK MainWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
