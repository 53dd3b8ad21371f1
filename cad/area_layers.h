// The four layers on which the tool draws its results, each with its colour.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <string>
#include <vector>

// One layer the tool needs: its name and its AutoCAD Color Index.
struct AreaLayer {
  const wchar_t* name;
  short colorIndex;
};

// In the order the layers are made: AREA_UNDER_2500 1, AREA_2500_4000 2,
// AREA_OVER_4000 3, AREA_LINE 7.
extern const AreaLayer AreaLayerTable[4];

// The note logged once per press when an existing area layer had to be changed;
// %ls: what EnsureAreaLayers returned.
extern const wchar_t kLayerChangeNoteFormat[];

// The note for what EnsureAreaLayers returned: "" when nothing was changed.
std::wstring LayerChangeNote(const std::wstring& changes);

// Makes every layer of AreaLayerTable usable in `document` (null: nothing). A
// layer the drawing lacks is added with its colour. A layer it has gets its
// colour back and is turned on, thawed and unlocked, each only where needed.
// Returns what was changed on layers that were there, one "NAME: 色、表示、
// フリーズ解除、ロック解除" (those that apply) per layer, joined by "；"; "" when
// nothing was. Failures are skipped silently.
std::wstring EnsureAreaLayers(IDispatch* document);
