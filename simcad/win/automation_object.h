// The stand-in CAD's automation objects: one IDispatch implementation shared by every
// object of the model (application, document, collections, entities), answering members
// by name from a table per object kind, the way a type-library server would.
//
// Every call received is handed to the call recorder (the transcript); every object counts
// its own references and the external connections the COM marshaler reports, so that
// references a client still holds can be listed when it is gone.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <cstdint>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------------------
// Object kinds and call arguments
// ---------------------------------------------------------------------------------------

enum class ObjectKind { Application, Document, Layers, Layer, Utility, ModelSpace, Entity, PaperSpace };

struct AutomationObject;

// The positional arguments of one call, in the member's parameter order (index 0 is the
// first parameter, i.e. DISPPARAMS' last element), plus the new value of a property put.
struct CallArguments {
  std::vector<const VARIANT*> params;
  const VARIANT* putValue = nullptr;

  // The parameter at `index`, or null when it was not passed or passed as omitted
  // (VT_ERROR holding DISP_E_PARAMNOTFOUND).
  const VARIANT* Given(size_t index) const;
};

// What a member handler reports besides its HRESULT: an error text for EXCEPINFO.
struct CallOutcome {
  std::wstring errorText;  // AutoCAD-style description when the call is refused
  HRESULT code = S_OK;     // the EXCEPINFO scode of a refused call
};

using MemberHandler = HRESULT (*)(AutomationObject& self, const CallArguments& args,
                                  VARIANT* result, CallOutcome& outcome);

// One member of an object kind. A null handler means the member has no such kind:
// calling it that way gives DISP_E_MEMBERNOTFOUND, as a type-library server does.
struct MemberEntry {
  const wchar_t* name;     // as AutoCAD spells it; looked up case-insensitively
  DISPID id;
  MemberHandler get;       // property get
  MemberHandler put;       // property put
  MemberHandler method;    // method
  int requiredParams;      // for a method or get: parameters that must be given
  int maxParams;           // for a method or get: parameters it takes at most
};

// The members of each kind, supplied by the object model.
const std::vector<MemberEntry>& MembersOf(const AutomationObject& object);
// Undo: a call that may change the drawing opens an undo group before its handler runs
// (false when this member makes none); CloseCallUndoGroup closes it after the call is
// recorded. Supplied by the object model.
bool OpenCallUndoGroup(const AutomationObject& object, const MemberEntry& member, bool isGet);
void CloseCallUndoGroup();

// ---------------------------------------------------------------------------------------
// The object
// ---------------------------------------------------------------------------------------

struct AutomationObject : public IDispatch, public IExternalConnection {
  ObjectKind kind;
  std::int64_t key = 0;         // Entity: the entity's object id; Layer: its index in the drawing
  std::wstring label;           // how the transcript names this object

  LONG references = 0;          // AddRef/Release balance, our own registry's included
  LONG connections = 0;         // external (marshalled, strong) connections now
  LONG connectionsEver = 0;     // external connections ever made
  LONG baselineConnections = 0; // connections that belong to the server itself (the ROT)
  LONG handedOut = 0;           // times a call returned this object to a caller

  AutomationObject(ObjectKind kind, std::wstring label);
  virtual ~AutomationObject() = default;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IDispatch
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                          DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale, WORD flags,
                                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                   UINT* argumentError) override;
  // IExternalConnection: the marshaler's count of strong external references.
  DWORD STDMETHODCALLTYPE AddConnection(DWORD type, DWORD reserved) override;
  DWORD STDMETHODCALLTYPE ReleaseConnection(DWORD type, DWORD reserved, BOOL lastReleaseCloses) override;
};

// ---------------------------------------------------------------------------------------
// Recording
// ---------------------------------------------------------------------------------------

// One call as the transcript keeps it.
struct AutomationCallRecord {
  std::wstring object;                 // the object's label
  std::wstring member;                 // the member's name (as asked for on a failed lookup)
  std::wstring kind;                   // "method", "get", "put", "method|get", "lookup"
  std::vector<std::wstring> arguments; // "VT_BSTR \"text\"" ... in DISPPARAMS order
  std::wstring result;                 // the result's type and value, "" when none
  HRESULT hr = S_OK;
};

// Receives every call; set by the program (the transcript writer).
extern void (*g_recordAutomationCall)(const AutomationCallRecord& record);

// Until this GetTickCount64 value every Invoke is refused with RPC_E_CALL_REJECTED,
// as a busy AutoCAD refuses calls from other processes (--busy); 0: never.
extern ULONGLONG g_refuseCallsUntilTick;

// A call AutoCAD is made to refuse (--refuse MEMBER KIND): MEMBER invoked as KIND ("get",
// "put" or "method") fails with DISP_E_EXCEPTION before its handler runs, on every object
// that has it, and changes nothing.
struct RefusedCall {
  std::wstring member;
  std::wstring kind;
};
extern std::vector<RefusedCall> g_refusedCalls;

// A VARIANT described as the transcript writes it: its type name and its value.
std::wstring DescribeVariant(const VARIANT& value);
// The name of an HRESULT for the transcript ("S_OK", "DISP_E_UNKNOWNNAME", or hex).
std::wstring DescribeHresult(HRESULT hr);

// ---------------------------------------------------------------------------------------
// Helpers for member handlers
// ---------------------------------------------------------------------------------------

// Argument coercion as a type-library server does it (VariantChangeType, by-reference
// arguments followed). Failures give DISP_E_TYPEMISMATCH.
HRESULT ArgumentToString(const VARIANT* value, std::wstring& text);
HRESULT ArgumentToInt32(const VARIANT* value, LONG& number);
HRESULT ArgumentToBool(const VARIANT* value, bool& flag);
// A point: an array of three doubles (VT_ARRAY of VT_R8 or of VARIANTs holding numbers).
HRESULT ArgumentToPoint(const VARIANT* value, double point[3]);

// Result makers: each fills an empty (VariantInit'ed or null) result VARIANT.
void ReturnString(VARIANT* result, const std::wstring& text);
void ReturnInt16(VARIANT* result, short number);
void ReturnInt32(VARIANT* result, LONG number);
void ReturnInt64(VARIANT* result, LONGLONG number);
void ReturnBool(VARIANT* result, bool flag);
void ReturnObject(VARIANT* result, AutomationObject* object);  // adds one reference
void ReturnDoubles(VARIANT* result, const std::vector<double>& values);

// A refused call in AutoCAD's manner: DISP_E_EXCEPTION, with `code` and `text` in the
// exception record.
HRESULT Refuse(CallOutcome& outcome, HRESULT code, const std::wstring& text);
