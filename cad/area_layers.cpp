#include "cad/area_layers.h"

#include "cad/invoke.h"

const AreaLayer AreaLayerTable[4] = {
    {L"AREA_UNDER_2500", 1},  // red: narrower than 2500
    {L"AREA_2500_4000", 2},   // yellow: 2500 to under 4000
    {L"AREA_OVER_4000", 3},   // green: 4000 and wider
    {L"AREA_LINE", 7},        // white: the width boundary lines
};

namespace {

// Puts the boolean property `name` of `layer`; the outcome is ignored.
void PutLayerFlag(IDispatch* layer, const wchar_t* name, bool value) {
  VARIANT flag;
  VariantInit(&flag);
  flag.vt = VT_BOOL;
  flag.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
  InvokeByName(DispatchPropertyPut, nullptr, layer, name, 1, &flag);
}

// Adds one layer to `layers`, sets its colour and makes it usable: on, thawed and
// unlocked. A failed Add skips the rest of the row.
void EnsureAreaLayer(IDispatch* layers, const AreaLayer& row) {
  VARIANT layer;
  VariantInit(&layer);
  HRESULT added = InvokeWithText(DispatchMethod, &layer, layers, L"Add", row.name);
  if (SUCCEEDED(added) && layer.vt == VT_DISPATCH && layer.pdispVal) {
    VARIANT color;
    VariantInit(&color);
    color.vt = VT_I2;  // the colour property takes a 16-bit index
    color.iVal = row.colorIndex;
    InvokeByName(DispatchPropertyPut, nullptr, layer.pdispVal, L"Color", 1, &color);  // ignored
    // Lines on a layer that is off or frozen would be counted but never seen, and
    // a frozen layer cannot be made current.
    PutLayerFlag(layer.pdispVal, L"LayerOn", true);
    PutLayerFlag(layer.pdispVal, L"Freeze", false);
    PutLayerFlag(layer.pdispVal, L"Lock", false);
  }
  VariantClear(&layer);  // releases the layer, frees anything else that came back
}

}  // namespace

void EnsureAreaLayers(IDispatch* document) {
  if (!document) return;
  VARIANT layers;
  VariantInit(&layers);
  HRESULT read = InvokeByName(DispatchPropertyGet, &layers, document, L"Layers", 0);
  if (FAILED(read) || layers.vt != VT_DISPATCH || !layers.pdispVal) {
    VariantClear(&layers);
    return;
  }
  for (const AreaLayer& row : AreaLayerTable) EnsureAreaLayer(layers.pdispVal, row);
  VariantClear(&layers);
}
