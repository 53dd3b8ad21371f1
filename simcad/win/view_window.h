// The stand-in CAD's own window, which shows the drawing and takes a person's picks.
#pragma once

#include <windows.h>

#include <string>

// Registers the window class and creates the window (class "SimcadViewClass"); shows it
// without taking the focus when `show` is set. Closing it ends the program.
HWND CreateViewWindow(HINSTANCE instance, const std::wstring& title, bool show);

// Shows the window of the drawing from (x0, y0) to (x1, y1) from now on, as a person zooms
// in; with `fitExtents` the drawing fitted to its extents again (the start's view).
void SetViewWindow(bool fitExtents, double x0, double y0, double x1, double y1);
