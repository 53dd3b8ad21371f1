#include "cad/area_layers.h"

#include "cad/invoke.h"
#include "cad/text_format.h"

const AreaLayer AreaLayerTable[4] = {
    {L"AREA_UNDER_2500", 1},  // red: narrower than 2500
    {L"AREA_2500_4000", 2},   // yellow: 2500 to under 4000
    {L"AREA_OVER_4000", 3},   // green: 4000 and wider
    {L"AREA_LINE", 7},        // white: the width boundary lines
};

const wchar_t kLayerChangeNoteFormat[] = L"注意: 画層の設定を戻しました（%ls）。";

namespace {

// What the note calls each change.
const wchar_t kColourChanged[] = L"色";
const wchar_t kTurnedOn[] = L"表示";
const wchar_t kThawed[] = L"フリーズ解除";
const wchar_t kUnlocked[] = L"ロック解除";

// Reads the property `name` of `layer` as a whole number (VT_I2, VT_I4 or VT_BOOL,
// whose true is -1). False when it cannot be read.
bool ReadLayerNumber(IDispatch* layer, const wchar_t* name, long* value) {
  VARIANT result;
  VariantInit(&result);
  HRESULT read = InvokeByName(DispatchPropertyGet, &result, layer, name, 0);
  bool known = SUCCEEDED(read);
  if (known && result.vt == VT_I2) {
    *value = result.iVal;
  } else if (known && result.vt == VT_I4) {
    *value = result.lVal;
  } else if (known && result.vt == VT_BOOL) {
    *value = result.boolVal != VARIANT_FALSE ? 1 : 0;
  } else {
    known = false;
  }
  VariantClear(&result);
  return known;
}

// Puts the boolean property `name` of `layer`; true when AutoCAD took it.
bool PutLayerFlag(IDispatch* layer, const wchar_t* name, bool value) {
  VARIANT flag;
  VariantInit(&flag);
  flag.vt = VT_BOOL;
  flag.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  return SUCCEEDED(InvokeByName(DispatchPropertyPut, nullptr, layer, name, 1, &flag));
}

bool PutLayerColour(IDispatch* layer, short colourIndex) {
  VARIANT color;
  VariantInit(&color);
  color.vt = VT_I2;  // the colour property takes a 16-bit index
  color.iVal = colourIndex;
  return SUCCEEDED(InvokeByName(DispatchPropertyPut, nullptr, layer, L"Color", 1, &color));
}

// The drawing's layer `name` into `*layer` (one reference, the caller's), or null
// when the drawing has none of that name.
void FindLayer(IDispatch* layers, const wchar_t* name, IDispatch** layer) {
  VARIANT found;
  VariantInit(&found);
  HRESULT read = InvokeWithText(DispatchMethod, &found, layers, L"Item", name);
  if (SUCCEEDED(read) && found.vt == VT_DISPATCH && found.pdispVal) {
    *layer = found.pdispVal;
    return;
  }
  VariantClear(&found);
}

// Makes an existing layer usable again: its colour, on, thawed, unlocked. Only
// what differs from that is put (a property that cannot be read is put all the
// same), and each change AutoCAD took is added to `changes`.
void RestoreLayer(IDispatch* layer, const AreaLayer& row, std::vector<const wchar_t*>* changes) {
  long value = 0;
  if (!ReadLayerNumber(layer, L"Color", &value) || value != row.colorIndex) {
    if (PutLayerColour(layer, row.colorIndex)) changes->push_back(kColourChanged);
  }
  // Lines on a layer that is off or frozen would be counted but never seen, and
  // a frozen layer cannot be made current.
  if (!ReadLayerNumber(layer, L"LayerOn", &value) || value == 0) {
    if (PutLayerFlag(layer, L"LayerOn", true)) changes->push_back(kTurnedOn);
  }
  if (!ReadLayerNumber(layer, L"Freeze", &value) || value != 0) {
    if (PutLayerFlag(layer, L"Freeze", false)) changes->push_back(kThawed);
  }
  if (!ReadLayerNumber(layer, L"Lock", &value) || value != 0) {
    if (PutLayerFlag(layer, L"Lock", false)) changes->push_back(kUnlocked);
  }
}

// Makes one row's layer usable; a new one only needs its colour. Returns what
// was changed on an existing layer, e.g. "AREA_LINE: 表示、ロック解除", or "".
std::wstring EnsureAreaLayer(IDispatch* layers, const AreaLayer& row) {
  IDispatch* existing = nullptr;
  FindLayer(layers, row.name, &existing);
  if (existing) {
    std::vector<const wchar_t*> changes;
    RestoreLayer(existing, row, &changes);
    existing->Release();
    if (changes.empty()) return L"";
    std::wstring said = std::wstring(row.name) + L": ";
    for (std::size_t i = 0; i < changes.size(); ++i) {
      if (i > 0) said += L"、";
      said += changes[i];
    }
    return said;
  }
  VARIANT layer;
  VariantInit(&layer);
  HRESULT added = InvokeWithText(DispatchMethod, &layer, layers, L"Add", row.name);
  if (SUCCEEDED(added) && layer.vt == VT_DISPATCH && layer.pdispVal) {
    PutLayerColour(layer.pdispVal, row.colorIndex);  // a new layer is on, thawed and unlocked
  }
  VariantClear(&layer);  // releases the layer, frees anything else that came back
  return L"";
}

}  // namespace

std::wstring EnsureAreaLayers(IDispatch* document) {
  if (!document) return L"";
  VARIANT layers;
  VariantInit(&layers);
  HRESULT read = InvokeByName(DispatchPropertyGet, &layers, document, L"Layers", 0);
  if (FAILED(read) || layers.vt != VT_DISPATCH || !layers.pdispVal) {
    VariantClear(&layers);
    return L"";
  }
  std::wstring changes;
  for (const AreaLayer& row : AreaLayerTable) {
    std::wstring said = EnsureAreaLayer(layers.pdispVal, row);
    if (said.empty()) continue;
    if (!changes.empty()) changes += L"；";
    changes += said;
  }
  VariantClear(&layers);
  return changes;
}

std::wstring LayerChangeNote(const std::wstring& changes) {
  if (changes.empty()) return L"";
  std::vector<wchar_t> text(changes.size() + 64);
  if (!FormatText(text.data(), text.size(), kLayerChangeNoteFormat, changes.c_str())) return L"";
  return text.data();
}
