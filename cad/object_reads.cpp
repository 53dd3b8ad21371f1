#include "cad/object_reads.h"

#include "cad/invoke.h"

ReadOutcome OutcomeOf(HRESULT hr, bool gaveWhatWasAsked) {
  if (IsServerGone(hr)) return ReadOutcome::ServerGone;
  return SUCCEEDED(hr) && gaveWhatWasAsked ? ReadOutcome::Done : ReadOutcome::Failed;
}

ReadOutcome GetObjectProperty(IDispatch* object, const wchar_t* name, IDispatch** value) {
  VARIANT result;
  VariantInit(&result);
  HRESULT read = InvokeByName(DispatchPropertyGet, &result, object, name, 0);
  if (SUCCEEDED(read) && result.vt == VT_DISPATCH && result.pdispVal) {
    *value = result.pdispVal;
    return ReadOutcome::Done;
  }
  VariantClear(&result);
  return OutcomeOf(read, false);
}

ReadOutcome ReadCount(IDispatch* collection, long* count) {
  VARIANT result;
  VariantInit(&result);
  HRESULT read = InvokeByName(DispatchPropertyGet, &result, collection, L"Count", 0);
  bool isInteger = SUCCEEDED(read) && (result.vt == VT_I4 || result.vt == VT_I2);
  if (isInteger) *count = result.vt == VT_I4 ? result.lVal : result.iVal;
  VariantClear(&result);
  return OutcomeOf(read, isInteger);
}

ReadOutcome ReadItem(IDispatch* collection, long index, IDispatch** item) {
  VARIANT position;
  VariantInit(&position);
  position.vt = VT_I4;
  position.lVal = index;
  VARIANT result;
  VariantInit(&result);
  HRESULT found = InvokeByName(DispatchMethod, &result, collection, L"Item", 1, &position);
  if (SUCCEEDED(found) && result.vt == VT_DISPATCH && result.pdispVal) {
    *item = result.pdispVal;
    return ReadOutcome::Done;
  }
  VariantClear(&result);
  return OutcomeOf(found, false);
}

ReadOutcome ReadTextProperty(IDispatch* object, const wchar_t* name, std::wstring* text) {
  VARIANT result;
  VariantInit(&result);
  HRESULT read = InvokeByName(DispatchPropertyGet, &result, object, name, 0);
  bool isText = SUCCEEDED(read) && result.vt == VT_BSTR;
  if (isText) text->assign(result.bstrVal ? result.bstrVal : L"", SysStringLen(result.bstrVal));
  VariantClear(&result);
  return OutcomeOf(read, isText);
}

ReadOutcome ReadObjectName(IDispatch* entity, std::wstring* name) {
  return ReadTextProperty(entity, L"ObjectName", name);
}

ReadOutcome ReadRealProperty(IDispatch* object, const wchar_t* name, double* value) {
  VARIANT result;
  VariantInit(&result);
  HRESULT read = InvokeByName(DispatchPropertyGet, &result, object, name, 0);
  bool isReal = SUCCEEDED(read) && result.vt == VT_R8;
  if (isReal) *value = result.dblVal;
  VariantClear(&result);
  return OutcomeOf(read, isReal);
}

ReadOutcome ReadBoolProperty(IDispatch* object, const wchar_t* name, bool* value) {
  VARIANT result;
  VariantInit(&result);
  HRESULT read = InvokeByName(DispatchPropertyGet, &result, object, name, 0);
  bool isBool = SUCCEEDED(read) && result.vt == VT_BOOL;
  if (isBool) *value = result.boolVal != VARIANT_FALSE;
  VariantClear(&result);
  return OutcomeOf(read, isBool);
}

std::vector<double> ArrayReals(SAFEARRAY* array) {
  std::vector<double> reals;
  if (!array || array->cDims == 0 || SafeArrayGetElemsize(array) != sizeof(double)) return reals;
  ULONG count = 1;
  for (USHORT i = 0; i < array->cDims; ++i) count *= array->rgsabound[i].cElements;
  double* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, reinterpret_cast<void**>(&data)))) return reals;
  reals.assign(data, data + count);
  SafeArrayUnaccessData(array);
  return reals;
}
