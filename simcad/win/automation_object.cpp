// The shared IDispatch of the stand-in CAD's objects: name lookup, kind and argument
// checks, coercion helpers, result makers, exception records, recording and counting.
#include "simcad/win/automation_object.h"

#include <cmath>
#include <cstdio>
#include <cwchar>

void (*g_recordAutomationCall)(const AutomationCallRecord& record) = nullptr;
ULONGLONG g_refuseCallsUntilTick = 0;
std::vector<RefusedCall> g_refusedCalls;

// ---------------------------------------------------------------------------------------
// Describing values for the transcript
// ---------------------------------------------------------------------------------------

namespace {

std::wstring NumberText(double value) {
  wchar_t buffer[64];
  swprintf(buffer, 64, L"%.15g", value);
  if (std::wcstod(buffer, nullptr) != value) swprintf(buffer, 64, L"%.17g", value);
  return buffer;
}

std::wstring QuotedText(const wchar_t* text, UINT length) {
  std::wstring quoted = L"\"";
  for (UINT i = 0; i < length; ++i) {
    wchar_t c = text[i];
    if (c == L'\\') quoted += L"\\\\";
    else if (c == L'"') quoted += L"\\\"";
    else if (c == L'\n') quoted += L"\\n";
    else if (c == L'\r') quoted += L"\\r";
    else if (c == L'\t') quoted += L"\\t";
    else quoted += c;
  }
  return quoted + L"\"";
}

std::wstring TypeName(VARTYPE type) {
  std::wstring name;
  if (type & VT_BYREF) name += L"VT_BYREF|";
  if (type & VT_ARRAY) name += L"VT_ARRAY|";
  switch (type & VT_TYPEMASK) {
    case VT_EMPTY: name += L"VT_EMPTY"; break;
    case VT_NULL: name += L"VT_NULL"; break;
    case VT_I1: name += L"VT_I1"; break;
    case VT_UI1: name += L"VT_UI1"; break;
    case VT_I2: name += L"VT_I2"; break;
    case VT_UI2: name += L"VT_UI2"; break;
    case VT_I4: name += L"VT_I4"; break;
    case VT_UI4: name += L"VT_UI4"; break;
    case VT_INT: name += L"VT_INT"; break;
    case VT_UINT: name += L"VT_UINT"; break;
    case VT_I8: name += L"VT_I8"; break;
    case VT_UI8: name += L"VT_UI8"; break;
    case VT_R4: name += L"VT_R4"; break;
    case VT_R8: name += L"VT_R8"; break;
    case VT_BOOL: name += L"VT_BOOL"; break;
    case VT_BSTR: name += L"VT_BSTR"; break;
    case VT_ERROR: name += L"VT_ERROR"; break;
    case VT_DISPATCH: name += L"VT_DISPATCH"; break;
    case VT_UNKNOWN: name += L"VT_UNKNOWN"; break;
    case VT_VARIANT: name += L"VT_VARIANT"; break;
    case VT_DATE: name += L"VT_DATE"; break;
    case VT_CY: name += L"VT_CY"; break;
    default: {
      wchar_t buffer[16];
      swprintf(buffer, 16, L"VT_%u", unsigned(type & VT_TYPEMASK));
      name += buffer;
    }
  }
  return name;
}

std::wstring ArrayText(SAFEARRAY* array, VARTYPE elementType) {
  if (!array) return L"null";
  if (SafeArrayGetDim(array) != 1) return L"[...]";
  LONG lower = 0, upper = -1;
  SafeArrayGetLBound(array, 1, &lower);
  SafeArrayGetUBound(array, 1, &upper);
  std::wstring text = L"[";
  for (LONG i = lower; i <= upper; ++i) {
    if (i > lower) text += L",";
    if (elementType == VT_R8) {
      double value = 0;
      SafeArrayGetElement(array, &i, &value);
      text += NumberText(value);
    } else if (elementType == VT_VARIANT) {
      VARIANT element;
      VariantInit(&element);
      SafeArrayGetElement(array, &i, &element);
      text += DescribeVariant(element);
      VariantClear(&element);
    } else {
      text += L"?";
    }
  }
  return text + L"]";
}

// The value part of a description; `value` is not a by-reference variant.
std::wstring ValueText(VARTYPE type, const void* data) {
  if (type & VT_ARRAY) return ArrayText(*static_cast<SAFEARRAY* const*>(data), type & VT_TYPEMASK);
  wchar_t buffer[64];
  switch (type) {
    case VT_EMPTY: case VT_NULL: return L"";
    case VT_I1: swprintf(buffer, 64, L"%d", int(*static_cast<const signed char*>(data))); return buffer;
    case VT_UI1: swprintf(buffer, 64, L"%u", unsigned(*static_cast<const unsigned char*>(data))); return buffer;
    case VT_I2: swprintf(buffer, 64, L"%d", int(*static_cast<const SHORT*>(data))); return buffer;
    case VT_UI2: swprintf(buffer, 64, L"%u", unsigned(*static_cast<const USHORT*>(data))); return buffer;
    case VT_I4: case VT_INT: swprintf(buffer, 64, L"%ld", long(*static_cast<const LONG*>(data))); return buffer;
    case VT_UI4: case VT_UINT: swprintf(buffer, 64, L"%lu", (unsigned long)*static_cast<const ULONG*>(data)); return buffer;
    case VT_ERROR: swprintf(buffer, 64, L"0x%08lX", (unsigned long)*static_cast<const SCODE*>(data)); return buffer;
    case VT_I8: swprintf(buffer, 64, L"%lld", (long long)*static_cast<const LONGLONG*>(data)); return buffer;
    case VT_UI8: swprintf(buffer, 64, L"%llu", (unsigned long long)*static_cast<const ULONGLONG*>(data)); return buffer;
    case VT_R4: return NumberText(*static_cast<const float*>(data));
    case VT_R8: case VT_DATE: return NumberText(*static_cast<const double*>(data));
    case VT_BOOL: return *static_cast<const VARIANT_BOOL*>(data) ? L"true" : L"false";
    case VT_BSTR: {
      BSTR text = *static_cast<const BSTR*>(data);
      return text ? QuotedText(text, SysStringLen(text)) : L"null";
    }
    case VT_DISPATCH: case VT_UNKNOWN:
      return *static_cast<IUnknown* const*>(data) ? L"object" : L"null";
    default: return L"?";
  }
}

}  // namespace

std::wstring DescribeVariant(const VARIANT& value) {
  VARTYPE type = value.vt;
  std::wstring text = TypeName(type);
  if (type & VT_BYREF) {
    if (!value.byref) return text + L" null";
    if ((type & ~VT_BYREF) == VT_VARIANT)
      return text + L" " + DescribeVariant(*static_cast<const VARIANT*>(value.byref));
    std::wstring inner = ValueText(type & ~VT_BYREF, value.byref);
    return inner.empty() ? text : text + L" " + inner;
  }
  std::wstring inner = ValueText(type, &value.llVal);
  return inner.empty() ? text : text + L" " + inner;
}

std::wstring DescribeHresult(HRESULT hr) {
  switch (hr) {
    case S_OK: return L"S_OK";
    case S_FALSE: return L"S_FALSE";
    case E_INVALIDARG: return L"E_INVALIDARG";
    case E_FAIL: return L"E_FAIL";
    case E_NOTIMPL: return L"E_NOTIMPL";
    case E_OUTOFMEMORY: return L"E_OUTOFMEMORY";
    case DISP_E_UNKNOWNNAME: return L"DISP_E_UNKNOWNNAME";
    case DISP_E_MEMBERNOTFOUND: return L"DISP_E_MEMBERNOTFOUND";
    case DISP_E_PARAMNOTFOUND: return L"DISP_E_PARAMNOTFOUND";
    case DISP_E_BADPARAMCOUNT: return L"DISP_E_BADPARAMCOUNT";
    case DISP_E_TYPEMISMATCH: return L"DISP_E_TYPEMISMATCH";
    case DISP_E_NONAMEDARGS: return L"DISP_E_NONAMEDARGS";
    case DISP_E_EXCEPTION: return L"DISP_E_EXCEPTION";
    case DISP_E_BADINDEX: return L"DISP_E_BADINDEX";
    case DISP_E_UNKNOWNINTERFACE: return L"DISP_E_UNKNOWNINTERFACE";
    case RPC_E_CALL_REJECTED: return L"RPC_E_CALL_REJECTED";
    default: {
      wchar_t buffer[16];
      swprintf(buffer, 16, L"0x%08lX", (unsigned long)hr);
      return buffer;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Arguments
// ---------------------------------------------------------------------------------------

namespace {

bool IsOmitted(const VARIANT* value) {
  return value->vt == VT_ERROR && value->scode == DISP_E_PARAMNOTFOUND;
}

}  // namespace

const VARIANT* CallArguments::Given(size_t index) const {
  if (index >= params.size() || !params[index] || IsOmitted(params[index])) return nullptr;
  return params[index];
}

namespace {

// Coerces to `type` into `out` (which the caller clears).
HRESULT Coerce(const VARIANT* value, VARTYPE type, VARIANT& out) {
  VariantInit(&out);
  if (!value) return DISP_E_PARAMNOTFOUND;
  HRESULT hr = VariantChangeType(&out, const_cast<VARIANT*>(value), 0, type);
  return FAILED(hr) ? DISP_E_TYPEMISMATCH : S_OK;
}

}  // namespace

HRESULT ArgumentToString(const VARIANT* value, std::wstring& text) {
  VARIANT converted;
  HRESULT hr = Coerce(value, VT_BSTR, converted);
  if (SUCCEEDED(hr)) text.assign(converted.bstrVal ? converted.bstrVal : L"", SysStringLen(converted.bstrVal));
  VariantClear(&converted);
  return hr;
}

HRESULT ArgumentToInt32(const VARIANT* value, LONG& number) {
  VARIANT converted;
  HRESULT hr = Coerce(value, VT_I4, converted);
  if (SUCCEEDED(hr)) number = converted.lVal;
  VariantClear(&converted);
  return hr;
}

HRESULT ArgumentToBool(const VARIANT* value, bool& flag) {
  VARIANT converted;
  HRESULT hr = Coerce(value, VT_BOOL, converted);
  if (SUCCEEDED(hr)) flag = converted.boolVal != VARIANT_FALSE;
  VariantClear(&converted);
  return hr;
}

HRESULT ArgumentToPoint(const VARIANT* value, double point[3]) {
  if (!value) return DISP_E_PARAMNOTFOUND;
  const VARIANT* plain = value;
  if (value->vt == (VT_BYREF | VT_VARIANT) && value->pvarVal) plain = value->pvarVal;
  VARTYPE type = plain->vt;
  SAFEARRAY* array = nullptr;
  if (type & VT_ARRAY) array = (type & VT_BYREF) ? (plain->pparray ? *plain->pparray : nullptr) : plain->parray;
  VARTYPE element = type & VT_TYPEMASK;
  if (!array || !(type & VT_ARRAY) || (element != VT_R8 && element != VT_VARIANT)) return DISP_E_TYPEMISMATCH;
  if (SafeArrayGetDim(array) != 1) return DISP_E_TYPEMISMATCH;
  LONG lower = 0, upper = -1;
  SafeArrayGetLBound(array, 1, &lower);
  SafeArrayGetUBound(array, 1, &upper);
  if (upper - lower + 1 != 3) return E_INVALIDARG;
  for (LONG i = 0; i < 3; ++i) {
    LONG at = lower + i;
    if (element == VT_R8) {
      if (FAILED(SafeArrayGetElement(array, &at, &point[i]))) return DISP_E_TYPEMISMATCH;
    } else {
      VARIANT item, number;
      VariantInit(&item);
      VariantInit(&number);
      HRESULT hr = SafeArrayGetElement(array, &at, &item);
      if (SUCCEEDED(hr)) hr = VariantChangeType(&number, &item, 0, VT_R8);
      if (SUCCEEDED(hr)) point[i] = number.dblVal;
      VariantClear(&item);
      VariantClear(&number);
      if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
    }
  }
  return S_OK;
}

// ---------------------------------------------------------------------------------------
// Results
// ---------------------------------------------------------------------------------------

void ReturnString(VARIANT* result, const std::wstring& text) {
  if (!result) return;
  result->vt = VT_BSTR;
  result->bstrVal = SysAllocStringLen(text.data(), UINT(text.size()));
}

void ReturnInt16(VARIANT* result, short number) {
  if (!result) return;
  result->vt = VT_I2;
  result->iVal = number;
}

void ReturnInt32(VARIANT* result, LONG number) {
  if (!result) return;
  result->vt = VT_I4;
  result->lVal = number;
}

void ReturnInt64(VARIANT* result, LONGLONG number) {
  if (!result) return;
  result->vt = VT_I8;
  result->llVal = number;
}

void ReturnBool(VARIANT* result, bool flag) {
  if (!result) return;
  result->vt = VT_BOOL;
  result->boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
}

void ReturnObject(VARIANT* result, AutomationObject* object) {
  if (!result) return;
  result->vt = VT_DISPATCH;
  result->pdispVal = object;
  if (object) {
    object->AddRef();
    ++object->handedOut;
  }
}

void ReturnDoubles(VARIANT* result, const std::vector<double>& values) {
  if (!result) return;
  SAFEARRAY* array = SafeArrayCreateVector(VT_R8, 0, ULONG(values.size()));
  if (!array) return;
  for (LONG i = 0; i < LONG(values.size()); ++i) SafeArrayPutElement(array, &i, const_cast<double*>(&values[i]));
  result->vt = VT_ARRAY | VT_R8;
  result->parray = array;
}

HRESULT Refuse(CallOutcome& outcome, HRESULT code, const std::wstring& text) {
  outcome.code = code;
  outcome.errorText = text;
  return DISP_E_EXCEPTION;
}

// ---------------------------------------------------------------------------------------
// The object
// ---------------------------------------------------------------------------------------

AutomationObject::AutomationObject(ObjectKind objectKind, std::wstring objectLabel)
    : kind(objectKind), label(std::move(objectLabel)) {}

HRESULT STDMETHODCALLTYPE AutomationObject::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
    *out = static_cast<IDispatch*>(this);
  } else if (IsEqualIID(iid, IID_IExternalConnection)) {
    *out = static_cast<IExternalConnection*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG STDMETHODCALLTYPE AutomationObject::AddRef() { return ULONG(InterlockedIncrement(&references)); }

ULONG STDMETHODCALLTYPE AutomationObject::Release() {
  LONG left = InterlockedDecrement(&references);
  if (left == 0) delete this;
  return ULONG(left);
}

HRESULT STDMETHODCALLTYPE AutomationObject::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;  // no type library: callers bind late, by name
  return S_OK;
}

HRESULT STDMETHODCALLTYPE AutomationObject::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return DISP_E_BADINDEX;
}

namespace {

const MemberEntry* FindMemberByName(const AutomationObject& object, const wchar_t* name) {
  for (const MemberEntry& member : MembersOf(object))
    if (_wcsicmp(member.name, name) == 0) return &member;
  return nullptr;
}

const MemberEntry* FindMemberById(const AutomationObject& object, DISPID id) {
  for (const MemberEntry& member : MembersOf(object))
    if (member.id == id) return &member;
  return nullptr;
}

std::wstring KindText(WORD flags) {
  std::wstring text;
  auto add = [&text](const wchar_t* part) {
    if (!text.empty()) text += L"|";
    text += part;
  };
  if (flags & DISPATCH_METHOD) add(L"method");
  if (flags & DISPATCH_PROPERTYGET) add(L"get");
  if (flags & DISPATCH_PROPERTYPUT) add(L"put");
  if (flags & DISPATCH_PROPERTYPUTREF) add(L"putref");
  if (text.empty()) text = L"none";
  return text;
}

void Record(const AutomationCallRecord& record) {
  if (g_recordAutomationCall) g_recordAutomationCall(record);
}

}  // namespace

HRESULT STDMETHODCALLTYPE AutomationObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                                          DISPID* ids) {
  if (!names || !ids || count == 0) return E_INVALIDARG;
  HRESULT hr = S_OK;
  const MemberEntry* member = names[0] ? FindMemberByName(*this, names[0]) : nullptr;
  ids[0] = member ? member->id : DISPID_UNKNOWN;
  if (!member) hr = DISP_E_UNKNOWNNAME;
  // No member takes named parameters.
  for (UINT i = 1; i < count; ++i) {
    ids[i] = DISPID_UNKNOWN;
    hr = DISP_E_UNKNOWNNAME;
  }
  if (FAILED(hr)) {
    AutomationCallRecord record;
    record.object = label;
    record.member = names[0] ? names[0] : L"";
    record.kind = L"lookup";
    record.hr = hr;
    Record(record);
  }
  return hr;
}

HRESULT STDMETHODCALLTYPE AutomationObject::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                                   VARIANT* result, EXCEPINFO* exception, UINT* argumentError) {
  AddRef();  // the handler may erase what this object stands for; keep it alive meanwhile
  AutomationCallRecord record;
  record.object = label;
  record.kind = KindText(flags);
  DISPPARAMS none = {};
  if (!params) params = &none;
  for (UINT i = 0; i < params->cArgs; ++i) record.arguments.push_back(DescribeVariant(params->rgvarg[i]));

  const MemberEntry* member = FindMemberById(*this, id);
  if (g_refuseCallsUntilTick != 0 && GetTickCount64() < g_refuseCallsUntilTick) {
    // Busy: refused before anything is looked at, whatever the member.
    record.member = member ? std::wstring(member->name) : L"#" + std::to_wstring(id);
    record.hr = RPC_E_CALL_REJECTED;
    Record(record);
    Release();
    return RPC_E_CALL_REJECTED;
  }
  HRESULT hr = S_OK;
  MemberHandler handler = nullptr;
  CallArguments args;
  if (!member) {
    wchar_t buffer[32];
    swprintf(buffer, 32, L"#%ld", long(id));
    record.member = buffer;
    hr = DISP_E_MEMBERNOTFOUND;
  } else {
    record.member = member->name;
    bool isPut = (flags & DISPATCH_PROPERTYPUT) != 0;
    if (isPut && member->put) {
      handler = member->put;
    } else if ((flags & DISPATCH_METHOD) && member->method) {
      handler = member->method;
      isPut = false;
    } else if ((flags & DISPATCH_PROPERTYGET) && member->get) {
      handler = member->get;
      isPut = false;
    } else {
      hr = DISP_E_MEMBERNOTFOUND;  // read-only property put, a property called as a method...
    }
    if (handler && isPut) {
      if (params->cNamedArgs != 1 || !params->rgdispidNamedArgs ||
          params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) {
        hr = DISP_E_PARAMNOTFOUND;
      } else if (params->cArgs != 1) {
        hr = DISP_E_BADPARAMCOUNT;
      } else {
        args.putValue = &params->rgvarg[0];
      }
    } else if (handler) {
      if (params->cNamedArgs != 0) {
        hr = DISP_E_NONAMEDARGS;
      } else if (int(params->cArgs) > member->maxParams || int(params->cArgs) < member->requiredParams) {
        hr = DISP_E_BADPARAMCOUNT;
      } else {
        for (UINT i = 0; i < params->cArgs; ++i) args.params.push_back(&params->rgvarg[params->cArgs - 1 - i]);
        for (int i = 0; i < member->requiredParams; ++i) {
          if (!args.Given(size_t(i))) {
            hr = DISP_E_PARAMNOTFOUND;
            if (argumentError) *argumentError = params->cArgs - 1 - UINT(i);
            break;
          }
        }
      }
    }
  }

  VARIANT value;
  VariantInit(&value);
  CallOutcome outcome;
  bool undoGroup = false;
  if (SUCCEEDED(hr) && handler) {
    const wchar_t* kind = handler == member->put ? L"put" : handler == member->get ? L"get" : L"method";
    for (const RefusedCall& refused : g_refusedCalls) {
      if (refused.member == member->name && refused.kind == kind) {
        outcome.code = E_FAIL;
        outcome.errorText = L"Refused (--refuse)";
        hr = DISP_E_EXCEPTION;
        handler = nullptr;
        break;
      }
    }
  }
  if (SUCCEEDED(hr) && handler) {
    undoGroup = OpenCallUndoGroup(*this, *member, handler == member->get);
    hr = handler(*this, args, &value, outcome);
  }
  if (hr == DISP_E_TYPEMISMATCH && argumentError) *argumentError = 0;
  if (hr == DISP_E_EXCEPTION) {
    wchar_t code[16];
    swprintf(code, 16, L"0x%08lX", (unsigned long)outcome.code);
    record.result = L"exception " + std::wstring(code) + L" " + QuotedText(outcome.errorText.c_str(), UINT(outcome.errorText.size()));
    if (exception) {
      *exception = EXCEPINFO{};
      exception->bstrSource = SysAllocString(L"AutoCAD");
      exception->bstrDescription = SysAllocString(outcome.errorText.c_str());
      exception->scode = outcome.code;
    }
  } else if (SUCCEEDED(hr) && value.vt != VT_EMPTY) {
    record.result = DescribeVariant(value);
  }
  if (SUCCEEDED(hr) && result) {
    *result = value;  // the caller owns it now
  } else {
    VariantClear(&value);
  }
  record.hr = hr;
  Record(record);
  if (undoGroup) CloseCallUndoGroup();  // its transcript line follows the call's
  Release();
  return hr;
}

DWORD STDMETHODCALLTYPE AutomationObject::AddConnection(DWORD type, DWORD) {
  if (type & EXTCONN_STRONG) {
    ++connections;
    ++connectionsEver;
  }
  return DWORD(connections);
}

DWORD STDMETHODCALLTYPE AutomationObject::ReleaseConnection(DWORD type, DWORD, BOOL) {
  if ((type & EXTCONN_STRONG) && connections > 0) --connections;
  return DWORD(connections);
}
