// The four layers on which the tool draws its results, each with its colour.
#pragma once

#include <windows.h>
#include <oaidl.h>

// One layer the tool needs: its name and its AutoCAD Color Index.
struct AreaLayer {
  const wchar_t* name;
  short colorIndex;
};

// In the order the layers are made: AREA_UNDER_2500 1, AREA_2500_4000 2,
// AREA_OVER_4000 3, AREA_LINE 7.
extern const AreaLayer AreaLayerTable[4];

// Adds every layer of AreaLayerTable to `document` (null: nothing), sets its
// colour and turns it on, thaws and unlocks it, whether it existed or not;
// failures are skipped silently.
void EnsureAreaLayers(IDispatch* document);
