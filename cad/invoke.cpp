#include "cad/invoke.h"

#include <cstdarg>
#include <memory>
#include <new>

HRESULT InvokeByName(DispatchCallKind kind, VARIANT* result, IDispatch* target,
                     const wchar_t* name, int count, ...) {
  // Looked up again on every call: no DISPID outlives the call.
  LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
  DISPID member = DISPID_UNKNOWN;
  HRESULT lookup = target->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &member);
  if (FAILED(lookup)) return lookup;

  // One spare element, so the array exists even for a call without arguments.
  std::unique_ptr<VARIANT[]> arguments(new (std::nothrow) VARIANT[count + 1]);
  if (!arguments) return E_OUTOFMEMORY;
  va_list given;
  va_start(given, count);
  for (int i = 0; i < count; ++i) arguments[i] = *va_arg(given, VARIANT*);  // bitwise copy
  va_end(given);

  // The new value of a property put is its one named argument.
  DISPID putName = DISPID_PROPERTYPUT;
  DISPPARAMS params = {};
  params.rgvarg = arguments.get();
  params.cArgs = static_cast<UINT>(count);
  if (kind & DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &putName;
    params.cNamedArgs = 1;
  }
  return target->Invoke(member, IID_NULL, LOCALE_USER_DEFAULT, static_cast<WORD>(kind), &params,
                        result, nullptr, nullptr);
}

HRESULT InvokeWithBstr(DispatchCallKind kind, VARIANT* result, IDispatch* target,
                       const wchar_t* name, BSTR text) {
  VARIANT argument;
  VariantInit(&argument);
  argument.vt = VT_BSTR;
  argument.bstrVal = text;
  return InvokeByName(kind, result, target, name, 1, &argument);
}

HRESULT InvokeWithText(DispatchCallKind kind, VARIANT* result, IDispatch* target,
                       const wchar_t* name, const wchar_t* text) {
  BSTR copy = SysAllocString(text);
  HRESULT answer = InvokeWithBstr(kind, result, target, name, copy);
  SysFreeString(copy);  // InvokeByName only copied the argument: it is still ours
  return answer;
}

HRESULT SendCommandText(IDispatch* document, const wchar_t* text) {
  return InvokeWithText(DispatchMethod, nullptr, document, L"SendCommand", text);
}

bool IsServerGone(HRESULT hr) {
  const HRESULT kGone[] = {
      HRESULT_FROM_WIN32(RPC_S_CALL_FAILED),
      HRESULT_FROM_WIN32(RPC_S_CALL_FAILED_DNE),
      HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE),
      RPC_E_DISCONNECTED,
      RPC_E_SERVER_DIED,
      RPC_E_SERVER_DIED_DNE,
      CO_E_OBJNOTCONNECTED,
  };
  for (HRESULT gone : kGone) {
    if (hr == gone) return true;
  }
  return false;
}

bool IsBusyRefusal(HRESULT hr) {
  return hr == RPC_E_CALL_REJECTED || hr == RPC_E_SERVERCALL_RETRYLATER;
}
