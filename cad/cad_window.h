// AutoCAD's main window brought in front of the tool's before the drafter picks
// in it, so that the first click is a pick and not the click that gives AutoCAD
// the focus.
#pragma once

#include <windows.h>
#include <oaidl.h>

// Reads Application.HWND through `document` and makes that window the foreground
// window, restoring it first when it is minimised. A refused or unreadable HWND
// is no error: nothing happens then. Returns the HRESULT of the call that failed
// (S_OK when none did), so that a gone AutoCAD shows.
HRESULT BringAutoCadToFront(IDispatch* document);
