// The one late-bound automation call: every property and method of the CAD
// object model is reached by its name through IDispatch.
#pragma once

#include <windows.h>
#include <oaidl.h>

// The kind of call, passed to IDispatch::Invoke unchanged as its flags.
enum DispatchCallKind : WORD {
  DispatchMethod = DISPATCH_METHOD,            // 1
  DispatchPropertyGet = DISPATCH_PROPERTYGET,  // 2
  DispatchPropertyPut = DISPATCH_PROPERTYPUT,  // 4
};

// Looks `name` up on `target` and invokes it; `count` VARIANT* arguments follow,
// in DISPPARAMS order (the first given is element 0 = the member's LAST parameter).
// The arguments are copied bitwise and stay the caller's; `result` may be null.
// Returns the lookup's HRESULT when the name is unknown (Invoke is not called),
// otherwise Invoke's.
HRESULT InvokeByName(DispatchCallKind kind, VARIANT* result, IDispatch* target,
                     const wchar_t* name, int count, ...);

// InvokeByName with one VT_BSTR argument holding `text`, which stays the caller's.
HRESULT InvokeWithBstr(DispatchCallKind kind, VARIANT* result, IDispatch* target,
                       const wchar_t* name, BSTR text);

// InvokeByName with one text argument: a BSTR copy of `text` is made for the call
// and freed when it returns. Returns InvokeByName's HRESULT.
HRESULT InvokeWithText(DispatchCallKind kind, VARIANT* result, IDispatch* target,
                       const wchar_t* name, const wchar_t* text);

// True when `hr` says the automation server is gone (its process ended or its
// objects were disconnected), so no later call can succeed. Under Wine the call
// cut by the server's death gives RPC_S_CALL_FAILED and later ones
// RPC_S_SERVER_UNAVAILABLE.
bool IsServerGone(HRESULT hr);

// True when `hr` is AutoCAD's refusal of a call because it is busy.
bool IsBusyRefusal(HRESULT hr);

// Hands `text` to the document's command line ("SendCommand"); AutoCAD runs it on
// its own schedule, so the answer says only whether the text was taken.
HRESULT SendCommandText(IDispatch* document, const wchar_t* text);
