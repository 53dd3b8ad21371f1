#include "fake_automation.h"

#include <objidl.h>

#include <cstdio>
#include <cwchar>
#include <iterator>
#include <map>
#include <mutex>

// ---------------------------------------------------------------------------
// Task-memory watch: an IMallocSpy that keeps every live block allocated while
// it is registered, with a serial number per allocation.

namespace {

struct TaskMemoryBlock {
  SIZE_T size;
  long serial;
};

struct TaskMemoryRecord {
  std::mutex lock;
  std::map<const char*, TaskMemoryBlock> live;  // by start address
  long nextSerial = 1;
};

TaskMemoryRecord& Record() {
  static TaskMemoryRecord* record = new TaskMemoryRecord;  // never destroyed: COM may free late
  return *record;
}

// The size asked for, between a Pre and its Post call on the same thread.
thread_local SIZE_T t_pendingSize = 0;
thread_local void* t_pendingRealloc = nullptr;

struct TaskMemorySpy : IMallocSpy {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_IMallocSpy) {
      *object = this;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }  // a process-wide static
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  SIZE_T STDMETHODCALLTYPE PreAlloc(SIZE_T size) override {
    t_pendingSize = size;
    return size;
  }
  void* STDMETHODCALLTYPE PostAlloc(void* block) override {
    if (block) Remember(block, t_pendingSize, 0);
    return block;
  }
  void* STDMETHODCALLTYPE PreFree(void* block, BOOL) override {
    Forget(block);
    return block;
  }
  void STDMETHODCALLTYPE PostFree(BOOL) override {}
  SIZE_T STDMETHODCALLTYPE PreRealloc(void* block, SIZE_T size, void** passOn, BOOL) override {
    t_pendingRealloc = block;
    t_pendingSize = size;
    *passOn = block;
    return size;
  }
  void* STDMETHODCALLTYPE PostRealloc(void* block, BOOL) override {
    // A failed realloc (null with a size) leaves the old block alive.
    if (block || t_pendingSize == 0) {
      long serial = Forget(t_pendingRealloc);
      if (block) Remember(block, t_pendingSize, serial);
    }
    return block;
  }
  void* STDMETHODCALLTYPE PreGetSize(void* block, BOOL) override { return block; }
  SIZE_T STDMETHODCALLTYPE PostGetSize(SIZE_T size, BOOL) override { return size; }
  void* STDMETHODCALLTYPE PreDidAlloc(void* block, BOOL) override { return block; }
  int STDMETHODCALLTYPE PostDidAlloc(void*, BOOL, int answer) override { return answer; }
  void STDMETHODCALLTYPE PreHeapMinimize() override {}
  void STDMETHODCALLTYPE PostHeapMinimize() override {}

  // Keeps `block`; a reallocated block keeps its old serial.
  static void Remember(void* block, SIZE_T size, long serial) {
    TaskMemoryRecord& record = Record();
    std::lock_guard<std::mutex> hold(record.lock);
    if (serial == 0) serial = record.nextSerial++;
    record.live[static_cast<const char*>(block)] = {size, serial};
  }
  // Drops `block`, giving its serial (0 when it was not kept).
  static long Forget(void* block) {
    if (!block) return 0;
    TaskMemoryRecord& record = Record();
    std::lock_guard<std::mutex> hold(record.lock);
    auto found = record.live.find(static_cast<const char*>(block));
    if (found == record.live.end()) return 0;
    long serial = found->second.serial;
    record.live.erase(found);
    return serial;
  }
};

// Registers the spy once per process; it stays for the process's lifetime.
void WatchTaskMemory() {
  static TaskMemorySpy spy;
  static bool registered = SUCCEEDED(CoRegisterMallocSpy(&spy));
  (void)registered;
}

long NextTaskMemorySerial() {
  TaskMemoryRecord& record = Record();
  std::lock_guard<std::mutex> hold(record.lock);
  return record.nextSerial;
}

// Whether `address` lies inside a live task-memory block.
bool InsideLiveTaskMemory(const void* address) {
  TaskMemoryRecord& record = Record();
  std::lock_guard<std::mutex> hold(record.lock);
  const char* at = static_cast<const char*>(address);
  auto after = record.live.upper_bound(at);
  if (after == record.live.begin()) return false;
  auto block = std::prev(after);
  return at < block->first + block->second.size;
}

// Allocates and frees a probe BSTR: true when the watch saw both.
bool TaskMemoryWatchSeesBstrs() {
  BSTR probe = SysAllocString(L"probe");
  bool seenAllocated = InsideLiveTaskMemory(probe);
  SysFreeString(probe);
  return seenAllocated && !InsideLiveTaskMemory(probe);
}

}  // namespace

size_t LiveTaskMemoryBlocksSince(long mark) {
  TaskMemoryRecord& record = Record();
  std::lock_guard<std::mutex> hold(record.lock);
  size_t count = 0;
  for (const auto& entry : record.live) count += entry.second.serial >= mark ? 1 : 0;
  return count;
}

// ---------------------------------------------------------------------------
// Recording

namespace {

// Reads one argument as the fake received it.
FakeArgument ReadArgument(const VARIANT& given) {
  FakeArgument argument;
  argument.type = given.vt;
  switch (given.vt) {
    case VT_I2: argument.integer = given.iVal; break;
    case VT_I4: argument.integer = given.lVal; break;
    case VT_I8: argument.integer = given.llVal; break;
    case VT_BOOL: argument.integer = given.boolVal; break;
    case VT_ERROR: argument.integer = given.scode; break;
    case VT_R8: argument.real = given.dblVal; break;
    case VT_DISPATCH: argument.object = given.pdispVal; break;
    case VT_BSTR:
      argument.bstr = given.bstrVal;
      argument.bstrAllocated = given.bstrVal && InsideLiveTaskMemory(given.bstrVal);
      // Only a real BSTR has a length prefix worth trusting.
      if (given.bstrVal) {
        argument.text = argument.bstrAllocated
                            ? std::wstring(given.bstrVal, SysStringLen(given.bstrVal))
                            : std::wstring(given.bstrVal);
      }
      break;
    case VT_ARRAY | VT_R8: {
      SAFEARRAY* array = given.parray;
      if (!array) break;
      argument.arrayDimensions = SafeArrayGetDim(array);
      LONG lower = 0, upper = -1;
      if (argument.arrayDimensions != 1 || FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
          FAILED(SafeArrayGetUBound(array, 1, &upper))) {
        break;
      }
      argument.arrayLowerBound = lower;
      for (LONG i = lower; i <= upper; ++i) {
        double value = 0;
        SafeArrayGetElement(array, &i, &value);
        argument.reals.push_back(value);
      }
      break;
    }
    case VT_BYREF | VT_VARIANT: argument.reference = given.pvarVal; break;
    default: break;
  }
  return argument;
}

std::wstring Number(double value) {
  wchar_t text[64];
  swprintf(text, 64, L"%.15g", value);
  return text;
}

const wchar_t* KindName(WORD kind) {
  switch (kind) {
    case DISPATCH_METHOD: return L"method";
    case DISPATCH_PROPERTYGET: return L"get";
    case DISPATCH_PROPERTYPUT: return L"put";
    case DISPATCH_PROPERTYPUTREF: return L"putref";
    default: return L"kind?";
  }
}

// The name of the world's fake at `object`, or "?" for a foreign one.
std::wstring ObjectName(const FakeWorld* world, IDispatch* object) {
  if (!object) return L"null";
  if (world) {
    for (const auto& fake : world->objects) {
      if (static_cast<IDispatch*>(fake.get()) == object) return fake->name;
    }
  }
  return L"?";
}

std::wstring DescribeArgument(const FakeWorld* world, const FakeArgument& argument) {
  switch (argument.type) {
    case VT_EMPTY: return L"EMPTY";
    case VT_I2: return L"I2 " + std::to_wstring(argument.integer);
    case VT_I4: return L"I4 " + std::to_wstring(argument.integer);
    case VT_I8: return L"I8 " + std::to_wstring(argument.integer);
    case VT_BOOL: return L"BOOL " + std::to_wstring(argument.integer);
    case VT_R8: return L"R8 " + Number(argument.real);
    case VT_BSTR: return L"BSTR \"" + argument.text + L"\"";
    case VT_DISPATCH: return L"DISPATCH " + ObjectName(world, argument.object);
    case VT_ERROR: {
      wchar_t text[32];
      swprintf(text, 32, L"ERROR 0x%08lX", static_cast<unsigned long>(argument.integer));
      return text;
    }
    case VT_ARRAY | VT_R8: {
      std::wstring text = L"R8[] {";
      for (size_t i = 0; i < argument.reals.size(); ++i) {
        text += (i ? L", " : L"") + Number(argument.reals[i]);
      }
      return text + L"}";
    }
    case VT_BYREF | VT_VARIANT: return L"BYREF VARIANT";
    default: return L"VT " + std::to_wstring(argument.type);
  }
}

std::wstring DescribeCallIn(const FakeWorld* world, const FakeCall& call) {
  std::wstring line = call.object + L"." + call.member + L" " + KindName(call.kind) + L"(";
  for (size_t i = 0; i < call.arguments.size(); ++i) {
    line += (i ? L", " : L"") + DescribeArgument(world, call.arguments[i]);
  }
  line += L")";
  if (!call.namedArguments.empty()) {
    line += L" named(";
    for (size_t i = 0; i < call.namedArguments.size(); ++i) {
      line += (i ? L", " : L"") + std::to_wstring(call.namedArguments[i]);
    }
    line += L")";
  }
  return line;
}

}  // namespace

std::wstring DescribeCall(const FakeCall& call) { return DescribeCallIn(nullptr, call); }

// ---------------------------------------------------------------------------
// FakeObject

void FakeObject::On(const std::wstring& member, WORD kind, FakeHandler handler) {
  for (Member& existing : members) {
    if (existing.name == member && existing.kind == kind) {
      existing.handler = std::move(handler);
      return;
    }
  }
  members.push_back({member, kind, std::move(handler)});
  for (const std::wstring& known : names) {
    if (known == member) return;
  }
  names.push_back(member);
}

HRESULT FakeObject::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (iid == IID_IUnknown || (iid == IID_IDispatch && !refuseDispatch)) {
    *object = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  return E_NOINTERFACE;
}

ULONG FakeObject::AddRef() { return static_cast<ULONG>(++references); }

// Never deletes: the world does, so a release too many shows in Leaks().
ULONG FakeObject::Release() {
  --references;
  return references > 0 ? static_cast<ULONG>(references) : 0;
}

HRESULT FakeObject::GetTypeInfoCount(UINT* count) {
  if (count) *count = 0;
  return S_OK;
}

HRESULT FakeObject::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

HRESULT FakeObject::GetIDsOfNames(REFIID iid, LPOLESTR* asked, UINT count, LCID locale,
                                  DISPID* ids) {
  if (!asked || count < 1 || !ids) return E_INVALIDARG;
  FakeLookup lookup;
  lookup.object = name;
  lookup.name = asked[0] ? asked[0] : L"";
  lookup.nameCount = count;
  lookup.locale = locale;
  lookup.interfaceIdNull = IsEqualIID(iid, IID_NULL) != 0;
  ids[0] = DISPID_UNKNOWN;
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == lookup.name) {
      ids[0] = static_cast<DISPID>(i + 1);
      lookup.found = true;
    }
  }
  world->lookups.push_back(lookup);
  return lookup.found ? S_OK : DISP_E_UNKNOWNNAME;
}

HRESULT FakeObject::Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* exception, UINT* argumentError) {
  if (id < 1 || static_cast<size_t>(id) > names.size()) return DISP_E_MEMBERNOTFOUND;
  FakeCall call;
  call.object = name;
  call.member = names[id - 1];
  call.kind = flags;
  call.locale = locale;
  call.interfaceIdNull = IsEqualIID(iid, IID_NULL) != 0;
  call.resultGiven = result != nullptr;
  call.resultTypeOnEntry = result ? result->vt : static_cast<VARTYPE>(VT_EMPTY);
  call.exceptionInfoGiven = exception != nullptr;
  call.argumentErrorGiven = argumentError != nullptr;
  if (params) {
    call.argumentCount = params->cArgs;
    call.argumentArrayGiven = params->rgvarg != nullptr;
    for (UINT i = 0; params->rgvarg && i < params->cArgs; ++i) {
      call.arguments.push_back(ReadArgument(params->rgvarg[i]));
    }
    for (UINT i = 0; params->rgdispidNamedArgs && i < params->cNamedArgs; ++i) {
      call.namedArguments.push_back(params->rgdispidNamedArgs[i]);
    }
  }

  // Recorded before the handler runs, so calls it makes follow this one.
  size_t index = world->calls.size();
  world->calls.push_back(call);
  // A copy: the handler may set up members, of this object too.
  FakeHandler handler;
  bool known = false;
  for (const Member& member : members) {
    if (member.name == call.member && member.kind == flags) {
      handler = member.handler;
      known = true;
      break;
    }
  }
  HRESULT answer = !known ? DISP_E_MEMBERNOTFOUND : handler ? handler(call, result) : S_OK;
  world->calls[index].answer = answer;
  return answer;
}

// ---------------------------------------------------------------------------
// FakeWorld

FakeWorld::FakeWorld() {
  WatchTaskMemory();
  taskMemoryWatched = TaskMemoryWatchSeesBstrs();
  taskMemoryMark = NextTaskMemorySerial();
}

FakeWorld::~FakeWorld() = default;

FakeObject* FakeWorld::Make(const std::wstring& name) {
  objects.push_back(std::make_unique<FakeObject>());
  FakeObject* object = objects.back().get();
  object->world = this;
  object->name = name;
  return object;
}

std::vector<std::wstring> FakeWorld::Lines() const {
  std::vector<std::wstring> lines;
  for (const FakeCall& call : calls) lines.push_back(DescribeCallIn(this, call));
  return lines;
}

std::vector<FakeCall> FakeWorld::CallsOf(const std::wstring& object,
                                         const std::wstring& member) const {
  std::vector<FakeCall> found;
  for (const FakeCall& call : calls) {
    if (call.object == object && call.member == member) found.push_back(call);
  }
  return found;
}

std::wstring FakeWorld::Leaks() const {
  std::wstring problems;
  for (const auto& object : objects) {
    LONG extra = object->references - 1;
    if (extra > 0) {
      problems += object->name + L": " + std::to_wstring(extra) + L" reference(s) not released\n";
    } else if (extra < 0) {
      problems += object->name + L": released " + std::to_wstring(-extra) + L" time(s) too often\n";
    }
  }
  if (!taskMemoryWatched) {
    problems += L"BSTR frees are invisible: run the test with OANOCACHE=1\n";
  }
  size_t blocks = LiveTaskMemoryBlocksSince(taskMemoryMark);
  if (blocks > 0) {
    problems += std::to_wstring(blocks) + L" task-memory block(s) (BSTR, SAFEARRAY) not freed\n";
  }
  for (const FakeCall& call : calls) {
    for (size_t i = 0; i < call.arguments.size(); ++i) {
      const FakeArgument& argument = call.arguments[i];
      if (argument.type == VT_BSTR && !argument.bstrAllocated) {
        problems += call.object + L"." + call.member + L" argument " + std::to_wstring(i) +
                    L": BSTR \"" + argument.text + L"\" was not a live SysAllocString block\n";
      }
    }
  }
  return problems;
}

// ---------------------------------------------------------------------------
// Ready-made handlers

FakeHandler Returns(HRESULT answer) {
  return [answer](const FakeCall&, VARIANT*) { return answer; };
}

FakeHandler ReturnsObject(FakeObject* object) {
  return [object](const FakeCall&, VARIANT* result) {
    if (result) {
      result->vt = VT_DISPATCH;
      result->pdispVal = object;
      object->AddRef();
    }
    return S_OK;
  };
}

FakeHandler ReturnsNullObject() {
  return [](const FakeCall&, VARIANT* result) {
    if (result) {
      result->vt = VT_DISPATCH;
      result->pdispVal = nullptr;
    }
    return S_OK;
  };
}

FakeHandler ReturnsI2(short value) {
  return [value](const FakeCall&, VARIANT* result) {
    if (result) {
      result->vt = VT_I2;
      result->iVal = value;
    }
    return S_OK;
  };
}

FakeHandler ReturnsI4(long value) {
  return [value](const FakeCall&, VARIANT* result) {
    if (result) {
      result->vt = VT_I4;
      result->lVal = value;
    }
    return S_OK;
  };
}

FakeHandler ReturnsI8(long long value) {
  return [value](const FakeCall&, VARIANT* result) {
    if (result) {
      result->vt = VT_I8;
      result->llVal = value;
    }
    return S_OK;
  };
}

FakeHandler ReturnsText(const std::wstring& text) {
  return [text](const FakeCall&, VARIANT* result) {
    if (result) {
      result->vt = VT_BSTR;
      result->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    }
    return S_OK;
  };
}

FakeHandler ReturnsBool(bool value) {
  return [value](const FakeCall&, VARIANT* result) {
    if (result) {
      result->vt = VT_BOOL;
      result->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    }
    return S_OK;
  };
}

FakeHandler ReturnsR8(double value) {
  return [value](const FakeCall&, VARIANT* result) {
    if (result) {
      result->vt = VT_R8;
      result->dblVal = value;
    }
    return S_OK;
  };
}

FakeHandler ReturnsReals(const std::vector<double>& values) {
  return [values](const FakeCall&, VARIANT* result) {
    if (result) {
      SAFEARRAY* array = SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(values.size()));
      for (LONG i = 0; i < static_cast<LONG>(values.size()); ++i) {
        double value = values[i];
        SafeArrayPutElement(array, &i, &value);
      }
      result->vt = VT_ARRAY | VT_R8;
      result->parray = array;
    }
    return S_OK;
  };
}

FakeHandler FillsBoundingBox(const std::vector<double>& low, const std::vector<double>& high) {
  return [low, high](const FakeCall& call, VARIANT*) {
    if (call.arguments.size() != 2 || !call.arguments[0].reference || !call.arguments[1].reference) {
      return E_INVALIDARG;
    }
    const std::vector<double>* points[2] = {&high, &low};  // element 0 is MaxPoint
    for (int k = 0; k < 2; ++k) {
      VARIANT* out = call.arguments[k].reference;
      VariantClear(out);
      SAFEARRAY* array = SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(points[k]->size()));
      for (LONG i = 0; i < static_cast<LONG>(points[k]->size()); ++i) {
        double value = (*points[k])[i];
        SafeArrayPutElement(array, &i, &value);
      }
      out->vt = VT_ARRAY | VT_R8;
      out->parray = array;
    }
    return S_OK;
  };
}

FakeHandler InTurn(std::vector<FakeHandler> handlers) {
  auto next = std::make_shared<size_t>(0);
  return [handlers = std::move(handlers), next](const FakeCall& call, VARIANT* result) {
    if (handlers.empty()) return S_OK;
    size_t index = *next < handlers.size() ? (*next)++ : handlers.size() - 1;
    return handlers[index](call, result);
  };
}
