// In-process fake automation objects for testing code that drives AutoCAD by
// late binding.
//
// A FakeWorld owns a set of FakeObjects (each an IDispatch with a name such as
// "doc" or "layers"), one shared transcript of every call made on them, and a
// watch on COM task memory. A test gives each object the members it needs:
//
//   FakeWorld world;
//   FakeObject* doc = world.Make(L"doc");
//   FakeObject* layers = world.Make(L"layers");
//   doc->On(L"Layers", DispatchPropertyGet, ReturnsObject(layers));
//   layers->On(L"Add", DispatchMethod, [&](const FakeCall& call, VARIANT* result) { ... });
//   EnsureAreaLayers(doc);
//   EXPECT_EQ(world.Lines(), (std::vector<std::wstring>{L"doc.Layers get()", ...}));
//   EXPECT_EQ(world.Leaks(), L"");
//
// Members are looked up by their exact name (case-sensitive, stricter than a real
// server so a wrongly spelt name shows): an unknown name gives DISP_E_UNKNOWNNAME
// from GetIDsOfNames and Invoke is never reached. A known name invoked with a kind
// it was not given (a get of a member set up as a method) is recorded and answered
// with DISP_E_MEMBERNOTFOUND.
//
// References: every object starts with one reference, the world's own, which the
// world drops when it ends; objects are never deleted before that, so a release
// too many is reported instead of crashing. Everything the code under test got
// (results, QueryInterface) must be released again: Leaks() lists each object whose
// count is not back at one.
//
// BSTRs and SAFEARRAYs: OLEAUT32 takes them from COM task memory (CoTaskMemAlloc)
// when its BSTR cache is off, which the OANOCACHE environment variable does (set
// OANOCACHE=1 on the test: set_tests_properties(<test> PROPERTIES ENVIRONMENT
// OANOCACHE=1)). The world registers an IMallocSpy (CoRegisterMallocSpy) that
// sees every task-memory block allocated and freed in the process. Leaks() then
// lists (a) every block allocated since the world was made and not yet freed, so
// a missing SysFreeString, SafeArrayDestroy or VariantClear shows, whoever made
// the block, and (b) every BSTR argument that reached a fake and was not a live
// task-memory block at the time of the call (a literal cast to BSTR, or a BSTR
// already freed). If the BSTR cache is still on (OANOCACHE missing), freed BSTRs
// stay invisible; the world notices this with a probe allocation and Leaks()
// says so, so such a run fails rather than passing unchecked.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct FakeWorld;

// One argument as it reached a fake, in DISPPARAMS order.
struct FakeArgument {
  VARTYPE type = VT_EMPTY;       // the VARIANT's type tag as passed
  long long integer = 0;         // VT_I2, VT_I4, VT_I8, VT_BOOL, VT_ERROR (the scode)
  double real = 0;               // VT_R8
  std::wstring text;             // VT_BSTR: its characters (by its length prefix)
  BSTR bstr = nullptr;           // VT_BSTR: the pointer itself
  bool bstrAllocated = false;    // VT_BSTR: inside a live task-memory block at the call
  std::vector<double> reals;     // VT_ARRAY|VT_R8: every element in order
  long arrayLowerBound = 0;      // VT_ARRAY|VT_R8: lower bound of its one dimension
  UINT arrayDimensions = 0;      // VT_ARRAY|VT_R8
  IDispatch* object = nullptr;   // VT_DISPATCH
  VARIANT* reference = nullptr;  // VT_BYREF|VT_VARIANT: where an out parameter is written
};

// One Invoke on a fake, as recorded in the transcript.
struct FakeCall {
  std::wstring object;           // the fake's name
  std::wstring member;           // the member's name
  WORD kind = 0;                 // the Invoke flags: 1 method, 2 get, 4 put
  std::vector<FakeArgument> arguments;  // element 0 first (the member's last parameter)
  std::vector<DISPID> namedArguments;   // rgdispidNamedArgs, cNamedArgs of them
  UINT argumentCount = 0;        // cArgs
  bool argumentArrayGiven = false;  // rgvarg was not null
  bool resultGiven = false;      // pVarResult was not null
  VARTYPE resultTypeOnEntry = VT_EMPTY;  // its type tag when Invoke was entered
  LCID locale = 0;
  bool interfaceIdNull = false;  // riid was IID_NULL
  bool exceptionInfoGiven = false;  // pExcepInfo was not null
  bool argumentErrorGiven = false;  // puArgErr was not null
  HRESULT answer = S_OK;         // what the fake returned
};

// One GetIDsOfNames on a fake.
struct FakeLookup {
  std::wstring object;
  std::wstring name;             // the first name asked for
  UINT nameCount = 0;
  LCID locale = 0;
  bool interfaceIdNull = false;
  bool found = false;
};

// Answers one member: fills `result` (null when the caller wants none) and returns
// the HRESULT that Invoke gives back.
using FakeHandler = std::function<HRESULT(const FakeCall& call, VARIANT* result)>;

// A fake automation object. Made only by FakeWorld::Make.
struct FakeObject : IDispatch {
  FakeWorld* world = nullptr;
  std::wstring name;
  LONG references = 1;           // the world's own reference included
  bool refuseDispatch = false;   // QueryInterface for IDispatch fails (E_NOINTERFACE)

  // Sets (or replaces) the handler for `member` invoked as `kind`.
  void On(const std::wstring& member, WORD kind, FakeHandler handler);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                          DISPID* ids) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale, WORD flags,
                                   DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                   UINT* argumentError) override;

  struct Member {
    std::wstring name;
    WORD kind;
    FakeHandler handler;
  };
  std::vector<Member> members;
  std::vector<std::wstring> names;  // DISPID n is names[n - 1]
};

// The objects, the transcript and the task-memory watch of one test.
struct FakeWorld {
  FakeWorld();
  ~FakeWorld();
  FakeWorld(const FakeWorld&) = delete;
  FakeWorld& operator=(const FakeWorld&) = delete;

  // A new fake called `name`, alive until the world ends.
  FakeObject* Make(const std::wstring& name);

  // Every Invoke on any of the world's fakes, in order.
  std::vector<FakeCall> calls;
  // Every GetIDsOfNames, in order.
  std::vector<FakeLookup> lookups;

  // The transcript as one line per call, e.g.
  //   doc.Layers get()
  //   layers.Add method(BSTR "AREA_LINE")
  //   layer.Color put(I2 7) named(-3)
  //   space.AddLine method(R8[] {10, 0, 50}, R8[] {0, 0, 50})
  //   utility.GetPoint method(ERROR 0x80020004, BSTR "prompt")
  //   band.GetBoundingBox method(BYREF VARIANT, BYREF VARIANT)
  // Arguments appear in DISPPARAMS order; "named(...)" only when there are named ones.
  std::vector<std::wstring> Lines() const;
  // The calls of one member, in order.
  std::vector<FakeCall> CallsOf(const std::wstring& object, const std::wstring& member) const;

  // Empty when every object is back at the world's one reference, every
  // task-memory block allocated since the world was made is freed, and every BSTR
  // argument was a live allocation; otherwise one line per problem.
  std::wstring Leaks() const;

  std::vector<std::unique_ptr<FakeObject>> objects;
  long taskMemoryMark = 0;       // first allocation serial of this world
  bool taskMemoryWatched = false;  // the probe saw a BSTR freed
};

// One line of the transcript for `call`, in the form FakeWorld::Lines gives.
std::wstring DescribeCall(const FakeCall& call);

// Ready-made handlers. Each fills the result only when the caller asked for one.
FakeHandler Returns(HRESULT answer);             // that HRESULT, nothing in the result
FakeHandler ReturnsObject(FakeObject* object);   // VT_DISPATCH with a new reference
FakeHandler ReturnsNullObject();                 // VT_DISPATCH holding null
FakeHandler ReturnsI2(short value);
FakeHandler ReturnsI4(long value);
FakeHandler ReturnsI8(long long value);
FakeHandler ReturnsText(const std::wstring& text);  // VT_BSTR, the caller frees it
FakeHandler ReturnsBool(bool value);             // VT_BOOL, VARIANT_TRUE or VARIANT_FALSE
FakeHandler ReturnsR8(double value);
FakeHandler ReturnsReals(const std::vector<double>& values);  // VT_ARRAY|VT_R8, one dimension
// Fills two VT_BYREF|VT_VARIANT out parameters with VT_ARRAY|VT_R8 points, as
// GetBoundingBox(MinPoint, MaxPoint) does: argument 1 (MinPoint) gets `low`,
// argument 0 (MaxPoint) `high`; E_INVALIDARG when they are not out parameters.
FakeHandler FillsBoundingBox(const std::vector<double>& low, const std::vector<double>& high);
// The handlers in turn, one per call; the last one answers every later call.
FakeHandler InTurn(std::vector<FakeHandler> handlers);

// The live task-memory blocks allocated at or after `mark` (for the world's Leaks).
size_t LiveTaskMemoryBlocksSince(long mark);
