#include "cad/cad_window.h"

#include "cad/invoke.h"

namespace {

// The window handle a VARIANT holds: AutoCAD gives it as a pointer-sized
// integer, which may arrive as any of the integer types.
HWND HandleOf(const VARIANT& value) {
  switch (value.vt) {
    case VT_I4: return reinterpret_cast<HWND>(static_cast<LONG_PTR>(value.lVal));
    case VT_UI4: return reinterpret_cast<HWND>(static_cast<ULONG_PTR>(value.ulVal));
    case VT_INT: return reinterpret_cast<HWND>(static_cast<LONG_PTR>(value.intVal));
    case VT_I8: return reinterpret_cast<HWND>(static_cast<LONG_PTR>(value.llVal));
    case VT_UI8: return reinterpret_cast<HWND>(static_cast<ULONG_PTR>(value.ullVal));
    default: return nullptr;
  }
}

}  // namespace

HRESULT BringAutoCadToFront(IDispatch* document) {
  if (!document) return S_OK;
  VARIANT application;
  VariantInit(&application);
  HRESULT hr = InvokeByName(DispatchPropertyGet, &application, document, L"Application", 0);
  if (FAILED(hr) || application.vt != VT_DISPATCH || !application.pdispVal) {
    VariantClear(&application);
    return FAILED(hr) ? hr : S_OK;
  }
  VARIANT handle;
  VariantInit(&handle);
  hr = InvokeByName(DispatchPropertyGet, &handle, application.pdispVal, L"HWND", 0);
  VariantClear(&application);
  HWND window = SUCCEEDED(hr) ? HandleOf(handle) : nullptr;
  VariantClear(&handle);
  if (FAILED(hr)) return hr;
  if (window && IsWindow(window)) {
    if (IsIconic(window)) ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
  }
  return S_OK;
}
