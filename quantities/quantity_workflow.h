// Button ③: reads the classified bands and the station names from model space,
// and writes the quantity table beside the drawing as CSV for Excel. Changes
// nothing in the drawing.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <string>

// The local date and time the sheet says it was made: GetLocalTime, unless a
// test puts its own here.
extern void (*g_quantityLocalTime)(SYSTEMTIME* now);
// Opens the written sheet with the program Windows associates with CSV; true
// when it was opened. ShellExecuteExW, unless a test puts its own here.
extern bool (*g_quantityOpenSheet)(const std::wstring& path);
// The folder for a drawing never saved: the user's Documents folder (empty when
// it cannot be found), unless a test puts its own here.
extern std::wstring (*g_quantityDocumentsFolder)();

// One run of button ③'s workflow on `document` (null: nothing happens): the
// units warning where it applies; every closed polyline on the three class
// layers and every station name (TEXT or MTEXT reading No.N or No.N+D) read from
// model space, each entity's properties once; the table built; the sheet
// written to a temporary file in the target folder and moved over the old one;
// the outcome and each station's areas logged; the sheet opened. When AutoCAD
// goes away the run stops with the connection-lost line and the closing prompt.
void MakeQuantitySheet(IDispatch* document);
