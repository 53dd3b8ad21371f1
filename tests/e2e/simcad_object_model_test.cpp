// The stand-in CAD's automation surface, called over real COM from another process as the
// tool calls it: member kinds, argument order and coercion, AutoCAD's refusals, deferred
// command text, scripted point prompts that keep serving calls, and reference accounting.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---------------------------------------------------------------------------------------
// A running simcad.exe
// ---------------------------------------------------------------------------------------

std::wstring Widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The Wine path of a path of the build machine.
std::wstring HostPath(const char* unixPath) {
  std::wstring path = L"Z:" + Widen(unixPath);
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  return path;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string ReadAll(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  std::string data;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) data.append(buffer, got);
  CloseHandle(file);
  return data;
}

void WriteText(const std::wstring& path, const std::string& text) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  if (!text.empty()) WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr);
  CloseHandle(file);
}

void Touch(const std::wstring& path) { WriteText(path, ""); }

template <typename Condition>
bool WaitUntil(Condition condition, DWORD ms) {
  ULONGLONG end = GetTickCount64() + ms;
  while (!condition()) {
    if (GetTickCount64() > end) return false;
    Sleep(20);
  }
  return true;
}

struct StandIn {
  std::wstring out;
  PROCESS_INFORMATION process = {};
  bool started = false;

  // Starts simcad.exe on the rectangle drawing with the script `input` and extra options.
  StandIn(const std::string& name, const std::string& input, const std::wstring& options = L"",
          bool scripted = true) {
    std::wstring work = HostPath(BREVOLT_E2E_WORK) + L"\\" + Widen(name);
    CreateDirectoryW(HostPath(BREVOLT_E2E_WORK).c_str(), nullptr);
    CreateDirectoryW(work.c_str(), nullptr);
    out = work + L"\\out";
    std::wstring script = work + L"\\input.txt";
    WriteText(script, input);
    std::wstring command = L"\"" + HostPath(SIMCAD_EXE) + L"\" \"" + HostPath(BREVOLT_E2E_FIXTURES) +
                           L"\\rectangle.dxf\" --out \"" + out + L"\" " + options;
    if (scripted) command += L" --input \"" + script + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(0);
    DeleteFileW((out + L"\\ready").c_str());
    started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
    if (started) started = WaitUntil([&] { return Exists(out + L"\\ready"); }, 30000);
  }

  // Asks it to write its outputs now and waits until they are written.
  void Snapshot() {
    Touch(out + L"\\snapshot");
    WaitUntil([&] { return !Exists(out + L"\\snapshot"); }, 10000);
  }

  // Asks it to quit; true when it ended.
  bool Quit() {
    if (!process.hProcess) return true;
    Touch(out + L"\\quit");
    bool ended = WaitForSingleObject(process.hProcess, 20000) == WAIT_OBJECT_0;
    if (!ended) TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    process = {};
    return ended;
  }

  std::string Output(const wchar_t* name) const { return ReadAll(out + L"\\" + name); }

  ~StandIn() { Quit(); }
};

// ---------------------------------------------------------------------------------------
// Late-bound calls, as the tool makes them
// ---------------------------------------------------------------------------------------

struct Arg {
  VARIANT value;
  Arg() { VariantInit(&value); }
  explicit Arg(const wchar_t* text) {
    VariantInit(&value);
    value.vt = VT_BSTR;
    value.bstrVal = SysAllocString(text);
  }
  static Arg I2(short number) { Arg a; a.value.vt = VT_I2; a.value.iVal = number; return a; }
  static Arg I4(LONG number) { Arg a; a.value.vt = VT_I4; a.value.lVal = number; return a; }
  static Arg Bool(bool flag) { Arg a; a.value.vt = VT_BOOL; a.value.boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE; return a; }
  static Arg Omitted() { Arg a; a.value.vt = VT_ERROR; a.value.scode = DISP_E_PARAMNOTFOUND; return a; }
  static Arg Point(double x, double y, double z) {
    Arg a;
    SAFEARRAY* array = SafeArrayCreateVector(VT_R8, 0, 3);
    double values[3] = {x, y, z};
    for (LONG i = 0; i < 3; ++i) SafeArrayPutElement(array, &i, &values[i]);
    a.value.vt = VT_ARRAY | VT_R8;
    a.value.parray = array;
    return a;
  }
  Arg(Arg&& other) noexcept : value(other.value) { VariantInit(&other.value); }
  Arg(const Arg&) = delete;
  ~Arg() { VariantClear(&value); }
};

struct Result {
  VARIANT value;
  Result() { VariantInit(&value); }
  ~Result() { VariantClear(&value); }
  IDispatch* Take() {
    IDispatch* object = value.vt == VT_DISPATCH ? value.pdispVal : nullptr;
    VariantInit(&value);
    return object;
  }
};

// args in DISPPARAMS order: the member's last parameter first.
HRESULT Call(IDispatch* target, const wchar_t* name, WORD kind, VARIANT* result, std::vector<Arg*> args = {}) {
  DISPID id = 0;
  LPOLESTR names[1] = {const_cast<LPOLESTR>(name)};
  HRESULT hr = target->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(hr)) return hr;
  std::vector<VARIANT> values;
  for (Arg* arg : args) values.push_back(arg->value);
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params = {values.data(), nullptr, UINT(values.size()), 0};
  if (kind == DISPATCH_PROPERTYPUT) {
    params.rgdispidNamedArgs = &put;
    params.cNamedArgs = 1;
  }
  return target->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, kind, &params, result, nullptr, nullptr);
}

IDispatch* Get(IDispatch* target, const wchar_t* name) {
  Result result;
  if (FAILED(Call(target, name, DISPATCH_PROPERTYGET, &result.value))) return nullptr;
  return result.Take();
}

IDispatch* ConnectApplication() {
  CLSID id;
  if (FAILED(CLSIDFromProgID(L"AutoCAD.Application", &id))) return nullptr;
  IUnknown* unknown = nullptr;
  if (FAILED(GetActiveObject(id, nullptr, &unknown))) return nullptr;
  IDispatch* application = nullptr;
  unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&application));
  unknown->Release();
  return application;
}

LONG CountOf(IDispatch* collection) {
  Result count;
  if (FAILED(Call(collection, L"Count", DISPATCH_PROPERTYGET, &count.value)) || count.value.vt != VT_I4) return -1;
  return count.value.lVal;
}

// Pumps this STA's messages for `ms`.
void Pump(DWORD ms) {
  ULONGLONG end = GetTickCount64() + ms;
  while (GetTickCount64() < end) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    Sleep(10);
  }
}

class ObjectModel : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void TearDown() override { CoUninitialize(); }

  // Connects to the stand-in: the application and its active document.
  void Connect(StandIn& standIn) {
    ASSERT_TRUE(standIn.started);
    application = ConnectApplication();
    ASSERT_NE(application, nullptr);
    document = Get(application, L"ActiveDocument");
    ASSERT_NE(document, nullptr);
  }
  void Disconnect() {
    if (document) document->Release();
    if (application) application->Release();
    document = application = nullptr;
  }

  IDispatch* application = nullptr;
  IDispatch* document = nullptr;
};

// ---------------------------------------------------------------------------------------
// Tests
// ---------------------------------------------------------------------------------------

TEST_F(ObjectModel, MembersHaveAutoCadsKinds) {
  StandIn standIn("kinds", "");
  Connect(standIn);
  Arg name(L"CMDACTIVE");
  Result value;
  // GetVariable belongs to the document; the application does not know the name.
  EXPECT_EQ(Call(application, L"GetVariable", DISPATCH_METHOD, &value.value, {&name}), DISP_E_UNKNOWNNAME);
  ASSERT_EQ(Call(document, L"GetVariable", DISPATCH_METHOD, &value.value, {&name}), S_OK);
  EXPECT_EQ(value.value.vt, VT_I2);
  EXPECT_EQ(value.value.iVal, 0);
  EXPECT_EQ(Call(document, L"NoSuchMember", DISPATCH_METHOD, nullptr), DISP_E_UNKNOWNNAME);

  IDispatch* modelSpace = Get(document, L"ModelSpace");
  ASSERT_NE(modelSpace, nullptr);
  Arg object;
  object.value.vt = VT_DISPATCH;
  object.value.pdispVal = modelSpace;
  modelSpace->AddRef();
  // Read-only property put, a property called as a method, a method read as a property.
  EXPECT_EQ(Call(document, L"ModelSpace", DISPATCH_PROPERTYPUT, nullptr, {&object}), DISP_E_MEMBERNOTFOUND);
  Result count;
  EXPECT_EQ(Call(modelSpace, L"Count", DISPATCH_METHOD, &count.value), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(Call(document, L"Regen", DISPATCH_PROPERTYGET, &count.value), DISP_E_MEMBERNOTFOUND);
  // Visual Basic's "method or get" works on a property.
  EXPECT_EQ(Call(modelSpace, L"Count", DISPATCH_METHOD | DISPATCH_PROPERTYGET, &count.value), S_OK);
  EXPECT_EQ(count.value.vt, VT_I4);
  modelSpace->Release();
  Disconnect();
}

TEST_F(ObjectModel, ArgumentsAreCountedAndCoerced) {
  StandIn standIn("arguments", "");
  Connect(standIn);
  IDispatch* layers = Get(document, L"Layers");
  ASSERT_NE(layers, nullptr);
  Result layer;
  Arg omitted = Arg::Omitted();
  Arg name(L"AREA_LINE"), extra(L"x");
  EXPECT_EQ(Call(layers, L"Add", DISPATCH_METHOD, &layer.value), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Call(layers, L"Add", DISPATCH_METHOD, &layer.value, {&omitted}), DISP_E_PARAMNOTFOUND);
  EXPECT_EQ(Call(layers, L"Add", DISPATCH_METHOD, &layer.value, {&extra, &name}), DISP_E_BADPARAMCOUNT);
  ASSERT_EQ(Call(layers, L"Add", DISPATCH_METHOD, &layer.value, {&name}), S_OK);
  IDispatch* areaLine = layer.Take();
  ASSERT_NE(areaLine, nullptr);

  // A colour given as text is coerced to the colour index; read back as a 32-bit value.
  Arg three(L"3");
  EXPECT_EQ(Call(areaLine, L"Color", DISPATCH_PROPERTYPUT, nullptr, {&three}), S_OK);
  Result color;
  ASSERT_EQ(Call(areaLine, L"Color", DISPATCH_PROPERTYGET, &color.value), S_OK);
  EXPECT_EQ(color.value.vt, VT_I4);
  EXPECT_EQ(color.value.lVal, 3);
  Arg seven = Arg::I2(7), byLayer = Arg::I2(256), notNumber(L"red");
  EXPECT_EQ(Call(areaLine, L"Color", DISPATCH_PROPERTYPUT, nullptr, {&seven}), S_OK);
  EXPECT_LT(Call(areaLine, L"Color", DISPATCH_PROPERTYPUT, nullptr, {&byLayer}), 0);  // not valid for a layer
  EXPECT_EQ(Call(areaLine, L"Color", DISPATCH_PROPERTYPUT, nullptr, {&notNumber}), DISP_E_TYPEMISMATCH);

  // Add of an existing name gives that layer; Item takes a 16-bit index or the name.
  Result again, byIndex, byName;
  ASSERT_EQ(Call(layers, L"Add", DISPATCH_METHOD, &again.value, {&name}), S_OK);
  EXPECT_EQ(again.value.pdispVal, areaLine);  // the same object: the proxy of the same stub
  LONG count = CountOf(layers);
  Arg last = Arg::I2(short(count - 1)), byText(L"area_line"), outside = Arg::I4(count);
  ASSERT_EQ(Call(layers, L"Item", DISPATCH_METHOD, &byIndex.value, {&last}), S_OK);
  ASSERT_EQ(Call(layers, L"Item", DISPATCH_METHOD, &byName.value, {&byText}), S_OK);
  Result nameText;
  ASSERT_EQ(Call(byName.value.pdispVal, L"Name", DISPATCH_PROPERTYGET, &nameText.value), S_OK);
  EXPECT_STREQ(nameText.value.bstrVal, L"AREA_LINE");
  Result missing;
  EXPECT_LT(Call(layers, L"Item", DISPATCH_METHOD, &missing.value, {&outside}), 0);
  Arg unknown(L"NO_SUCH_LAYER");
  EXPECT_LT(Call(layers, L"Item", DISPATCH_METHOD, &missing.value, {&unknown}), 0);

  // Visible takes anything that converts to a Boolean.
  Arg zero = Arg::I4(0);
  EXPECT_EQ(Call(application, L"Visible", DISPATCH_PROPERTYPUT, nullptr, {&zero}), S_OK);
  Result visible;
  ASSERT_EQ(Call(application, L"Visible", DISPATCH_PROPERTYGET, &visible.value), S_OK);
  EXPECT_EQ(visible.value.vt, VT_BOOL);
  EXPECT_EQ(visible.value.boolVal, VARIANT_FALSE);
  areaLine->Release();
  layers->Release();
  Disconnect();
}

TEST_F(ObjectModel, EntitiesAnswerLikeAutoCadsAndRefuseWhatItRefuses) {
  StandIn standIn("entities", "");
  Connect(standIn);
  IDispatch* modelSpace = Get(document, L"ModelSpace");
  ASSERT_NE(modelSpace, nullptr);
  ASSERT_EQ(CountOf(modelSpace), 1);
  Arg first = Arg::I4(0), past = Arg::I4(1), negative = Arg::I4(-1);
  Result item, none;
  EXPECT_LT(Call(modelSpace, L"Item", DISPATCH_METHOD, &none.value, {&past}), 0);
  EXPECT_LT(Call(modelSpace, L"Item", DISPATCH_METHOD, &none.value, {&negative}), 0);
  ASSERT_EQ(Call(modelSpace, L"Item", DISPATCH_METHOD, &item.value, {&first}), S_OK);
  IDispatch* polyline = item.Take();

  Result coordinates, objectId, handle, objectName;
  ASSERT_EQ(Call(polyline, L"Coordinates", DISPATCH_PROPERTYGET, &coordinates.value), S_OK);
  ASSERT_EQ(coordinates.value.vt, VT_ARRAY | VT_R8);
  LONG upper = 0;
  SafeArrayGetUBound(coordinates.value.parray, 1, &upper);
  EXPECT_EQ(upper, 7);  // x, y of four vertices
  ASSERT_EQ(Call(polyline, L"ObjectID", DISPATCH_PROPERTYGET, &objectId.value), S_OK);
  EXPECT_EQ(objectId.value.vt, VT_I8);  // pointer-sized on 64-bit AutoCAD
  EXPECT_GT(objectId.value.llVal, 0xFFFFFFFFLL);
  ASSERT_EQ(Call(polyline, L"ObjectName", DISPATCH_PROPERTYGET, &objectName.value), S_OK);
  EXPECT_STREQ(objectName.value.bstrVal, L"AcDbPolyline");
  ASSERT_EQ(Call(polyline, L"Handle", DISPATCH_PROPERTYGET, &handle.value), S_OK);
  ASSERT_EQ(handle.value.vt, VT_BSTR);

  // HandleToObject finds it by its handle; an unknown handle is refused.
  Arg handleArg(handle.value.bstrVal), badHandle(L"FFFFFF");
  Result found;
  ASSERT_EQ(Call(document, L"HandleToObject", DISPATCH_METHOD, &found.value, {&handleArg}), S_OK);
  EXPECT_EQ(found.value.pdispVal, polyline);
  EXPECT_LT(Call(document, L"HandleToObject", DISPATCH_METHOD, &none.value, {&badHandle}), 0);

  // AddLine takes its arguments last parameter first: end point, then start point.
  Arg end = Arg::Point(2500, 100, 7), start = Arg::Point(0, 100, 7);
  Result line;
  ASSERT_EQ(Call(modelSpace, L"AddLine", DISPATCH_METHOD, &line.value, {&end, &start}), S_OK);
  IDispatch* lineObject = line.Take();
  ASSERT_NE(lineObject, nullptr);
  EXPECT_EQ(CountOf(modelSpace), 2);
  Result lineName, noCoordinates;
  ASSERT_EQ(Call(lineObject, L"ObjectName", DISPATCH_PROPERTYGET, &lineName.value), S_OK);
  EXPECT_STREQ(lineName.value.bstrVal, L"AcDbLine");
  // A line has no Coordinates member.
  EXPECT_EQ(Call(lineObject, L"Coordinates", DISPATCH_PROPERTYGET, &noCoordinates.value), DISP_E_UNKNOWNNAME);
  Arg badLayer(L"NO_SUCH_LAYER"), layerZero(L"0");
  EXPECT_LT(Call(lineObject, L"Layer", DISPATCH_PROPERTYPUT, nullptr, {&badLayer}), 0);
  EXPECT_EQ(Call(lineObject, L"Layer", DISPATCH_PROPERTYPUT, nullptr, {&layerZero}), S_OK);
  Arg shortPoint;
  {
    SAFEARRAY* array = SafeArrayCreateVector(VT_R8, 0, 2);
    shortPoint.value.vt = VT_ARRAY | VT_R8;
    shortPoint.value.parray = array;
  }
  EXPECT_LT(Call(modelSpace, L"AddLine", DISPATCH_METHOD, &none.value, {&shortPoint, &start}), 0);

  // After Delete, every call on the entity is refused and model space no longer holds it.
  EXPECT_EQ(Call(polyline, L"Delete", DISPATCH_METHOD, nullptr), S_OK);
  EXPECT_EQ(CountOf(modelSpace), 1);
  Result afterDelete;
  EXPECT_LT(Call(polyline, L"Handle", DISPATCH_PROPERTYGET, &afterDelete.value), 0);
  EXPECT_LT(Call(polyline, L"Coordinates", DISPATCH_PROPERTYGET, &afterDelete.value), 0);
  EXPECT_LT(Call(polyline, L"Delete", DISPATCH_METHOD, nullptr), 0);
  EXPECT_LT(Call(document, L"HandleToObject", DISPATCH_METHOD, &afterDelete.value, {&handleArg}), 0);
  lineObject->Release();
  polyline->Release();
  modelSpace->Release();
  Disconnect();
  ASSERT_TRUE(standIn.Quit());
  std::string state = standIn.Output(L"state.json");
  EXPECT_NE(state.find("\"start\": [0,100,7], \"end\": [2500,100,7]"), std::string::npos) << state;
}

// A double array of the given values, as a client passes PointsArray.
Arg Doubles(const std::vector<double>& values) {
  Arg a;
  SAFEARRAY* array = SafeArrayCreateVector(VT_R8, 0, ULONG(values.size()));
  for (LONG i = 0; i < LONG(values.size()); ++i) SafeArrayPutElement(array, &i, const_cast<double*>(&values[i]));
  a.value.vt = VT_ARRAY | VT_R8;
  a.value.parray = array;
  return a;
}

TEST_F(ObjectModel, AddMLeaderTakesWcsPointsWhateverTheStyleOrderAndItsPropertiesReadAndWrite) {
  StandIn standIn("add-mleader", "mleaderstyle order landing\nsetvar MLEADERLAYER 0\n");
  Connect(standIn);
  if (HasFatalFailure()) return;
  IDispatch* modelSpace = Get(document, L"ModelSpace");
  ASSERT_NE(modelSpace, nullptr);
  // The index as an input Long (the reference) and as a Long by reference (an out parameter).
  LONG index = 99;
  Arg points = Doubles({100, 50, 0, 400, 300, 0}), byValue = Arg::I4(0), byReference;
  byReference.value.vt = VT_BYREF | VT_I4;
  byReference.value.plVal = &index;
  Result first, second, none;
  ASSERT_EQ(Call(modelSpace, L"AddMLeader", DISPATCH_METHOD, &first.value, {&byValue, &points}), S_OK);
  ASSERT_EQ(Call(modelSpace, L"AddMLeader", DISPATCH_METHOD, &second.value, {&byReference, &points}), S_OK);
  EXPECT_EQ(index, 0);
  Arg onePoint = Doubles({1, 2, 3}), ragged = Doubles({1, 2, 3, 4, 5});
  EXPECT_LT(Call(modelSpace, L"AddMLeader", DISPATCH_METHOD, &none.value, {&byValue, &onePoint}), 0);
  EXPECT_LT(Call(modelSpace, L"AddMLeader", DISPATCH_METHOD, &none.value, {&byValue, &ragged}), 0);
  EXPECT_EQ(CountOf(modelSpace), 3);  // the drawing's rectangle and the two leaders
  IDispatch* leader = first.Take();
  ASSERT_NE(leader, nullptr);

  Result name, content;
  ASSERT_EQ(Call(leader, L"ObjectName", DISPATCH_PROPERTYGET, &name.value), S_OK);
  EXPECT_STREQ(name.value.bstrVal, L"AcDbMLeader");
  ASSERT_EQ(Call(leader, L"ContentType", DISPATCH_PROPERTYGET, &content.value), S_OK);
  EXPECT_EQ(content.value.vt, VT_I4);
  EXPECT_EQ(content.value.lVal, 2);
  Arg none0 = Arg::I4(0), bad = Arg::I4(7), mtext = Arg::I4(2), text(L"A=2.3"), scale = Arg::I4(50);
  EXPECT_EQ(Call(leader, L"ContentType", DISPATCH_PROPERTYPUT, nullptr, {&none0}), S_OK);
  EXPECT_LT(Call(leader, L"ContentType", DISPATCH_PROPERTYPUT, nullptr, {&bad}), 0);
  Result afterPut;
  ASSERT_EQ(Call(leader, L"ContentType", DISPATCH_PROPERTYGET, &afterPut.value), S_OK);
  EXPECT_EQ(afterPut.value.lVal, 0);
  EXPECT_EQ(Call(leader, L"ContentType", DISPATCH_PROPERTYPUT, nullptr, {&mtext}), S_OK);
  EXPECT_EQ(Call(leader, L"TextString", DISPATCH_PROPERTYPUT, nullptr, {&text}), S_OK);
  EXPECT_EQ(Call(leader, L"ScaleFactor", DISPATCH_PROPERTYPUT, nullptr, {&scale}), S_OK);
  Arg past = Arg::I4(9);
  EXPECT_LT(Call(leader, L"TextLeftAttachmentType", DISPATCH_PROPERTYPUT, nullptr, {&past}), 0);
  Result textBack, scaleBack, layer;
  ASSERT_EQ(Call(leader, L"TextString", DISPATCH_PROPERTYGET, &textBack.value), S_OK);
  EXPECT_STREQ(textBack.value.bstrVal, L"A=2.3");
  ASSERT_EQ(Call(leader, L"ScaleFactor", DISPATCH_PROPERTYGET, &scaleBack.value), S_OK);
  EXPECT_EQ(scaleBack.value.vt, VT_R8);
  EXPECT_EQ(scaleBack.value.dblVal, 50.0);
  ASSERT_EQ(Call(leader, L"Layer", DISPATCH_PROPERTYGET, &layer.value), S_OK);
  EXPECT_STREQ(layer.value.bstrVal, L"0");
  // MLEADER typed at the command line follows the style: landing first.
  Arg typed(L"_.mleader 400,300 100,50 TYPED\n");
  ASSERT_EQ(Call(document, L"SendCommand", DISPATCH_METHOD, nullptr, {&typed}), S_OK);
  EXPECT_EQ(CountOf(modelSpace), 4);
  leader->Release();
  IDispatch* other = second.Take();
  if (other) other->Release();
  modelSpace->Release();
  Disconnect();
  ASSERT_TRUE(standIn.Quit());
  std::string state = standIn.Output(L"state.json");
  EXPECT_NE(state.find("\"arrowhead\": [100,50,0], \"landing\": [400,300,0], \"textRaw\": \"TYPED\""), std::string::npos) << state;
  EXPECT_NE(state.find("\"arrowhead\": [100,50,0], \"landing\": [400,300,0], \"textRaw\": \"A=2.3\""), std::string::npos) << state;
  std::string transcript = standIn.Output(L"transcript.txt");
  EXPECT_NE(transcript.find("input: mleaderstyle order landing"), std::string::npos) << transcript;
  // AddMLeader prompted nothing: the only prompts are the typed command's, landing first.
  std::size_t prompt = transcript.find("Specify leader");
  EXPECT_NE(transcript.find("Specify leader landing location or [leader arrowHead first/Content first/Options] <Options>: 400,300"),
            std::string::npos) << transcript;
  EXPECT_GT(prompt, transcript.find("_.mleader")) << transcript;
  EXPECT_NE(transcript.find("undo: group ModelSpace.AddMLeader closed (1 entity made)"), std::string::npos) << transcript;
}

TEST_F(ObjectModel, SendCommandReturnsAtOnceAndTheTextRunsLater) {
  StandIn standIn("send-command", "", L"--command-delay 300");
  Connect(standIn);
  Arg text(L"(setvar \"CELWEIGHT\" 25) "), name(L"CELWEIGHT"), empty(L"");
  EXPECT_LT(Call(document, L"SendCommand", DISPATCH_METHOD, nullptr, {&empty}), 0);  // refused
  ULONGLONG before = GetTickCount64();
  ASSERT_EQ(Call(document, L"SendCommand", DISPATCH_METHOD, nullptr, {&text}), S_OK);
  EXPECT_LT(GetTickCount64() - before, 250u);
  Result early, late;
  ASSERT_EQ(Call(document, L"GetVariable", DISPATCH_METHOD, &early.value, {&name}), S_OK);
  EXPECT_EQ(early.value.iVal, -1);
  Pump(800);
  ASSERT_EQ(Call(document, L"GetVariable", DISPATCH_METHOD, &late.value, {&name}), S_OK);
  EXPECT_EQ(late.value.iVal, 25);

  // CMDACTIVE is set while a command waits for input.
  Arg boundary(L"-boundary "), active(L"CMDACTIVE");
  ASSERT_EQ(Call(document, L"SendCommand", DISPATCH_METHOD, nullptr, {&boundary}), S_OK);
  Pump(800);
  Result waiting;
  ASSERT_EQ(Call(document, L"GetVariable", DISPATCH_METHOD, &waiting.value, {&active}), S_OK);
  EXPECT_NE(waiting.value.iVal, 0);
  Disconnect();
  ASSERT_TRUE(standIn.Quit());
  std::string transcript = standIn.Output(L"transcript.txt");
  EXPECT_NE(transcript.find("com: Document.SendCommand method [VT_BSTR \"(setvar \\\"CELWEIGHT\\\" 25) \"] => none S_OK"),
            std::string::npos) << transcript;
}

TEST_F(ObjectModel, GetPointTakesTheScriptedAnswersInOrder) {
  StandIn standIn("get-point", "delay 50\npick 10,20,30\nenter\nesc\n");
  Connect(standIn);
  IDispatch* utility = Get(document, L"Utility");
  ASSERT_NE(utility, nullptr);
  Arg prompt(L"\nPoint: "), base = Arg::Omitted();
  Result point, enter, cancel, exhausted;
  ASSERT_EQ(Call(utility, L"GetPoint", DISPATCH_METHOD, &point.value, {&prompt, &base}), S_OK);
  ASSERT_EQ(point.value.vt, VT_ARRAY | VT_R8);
  double values[3] = {};
  for (LONG i = 0; i < 3; ++i) SafeArrayGetElement(point.value.parray, &i, &values[i]);
  EXPECT_EQ(values[0], 10);
  EXPECT_EQ(values[1], 20);
  EXPECT_EQ(values[2], 30);
  EXPECT_LT(Call(utility, L"GetPoint", DISPATCH_METHOD, &enter.value, {&prompt, &base}), 0);
  EXPECT_LT(Call(utility, L"GetPoint", DISPATCH_METHOD, &cancel.value, {&prompt, &base}), 0);
  // No action left: the person is taken to press Esc.
  EXPECT_LT(Call(utility, L"GetPoint", DISPATCH_METHOD, &exhausted.value), 0);
  utility->Release();
  Disconnect();
}

// While GetPoint waits for the person, the stand-in still answers other callers.
TEST_F(ObjectModel, CallsAreServedWhileAPointIsAwaited) {
  StandIn standIn("served-while-waiting", "delay 1500\npick 1,2\n");
  Connect(standIn);
  IDispatch* utility = Get(document, L"Utility");
  ASSERT_NE(utility, nullptr);
  std::atomic<ULONGLONG> answeredAt{0};
  std::atomic<LONG> otherCount{-1};
  std::thread other([&] {
    CoInitialize(nullptr);
    Sleep(300);  // the point is being awaited by now
    IDispatch* app = ConnectApplication();
    if (app) {
      IDispatch* doc = Get(app, L"ActiveDocument");
      IDispatch* space = doc ? Get(doc, L"ModelSpace") : nullptr;
      if (space) {
        otherCount = CountOf(space);
        answeredAt = GetTickCount64();
        space->Release();
      }
      if (doc) doc->Release();
      app->Release();
    }
    CoUninitialize();
  });
  Result point;
  HRESULT hr = Call(utility, L"GetPoint", DISPATCH_METHOD, &point.value);
  ULONGLONG pointAt = GetTickCount64();
  other.join();
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(otherCount.load(), 1);
  EXPECT_NE(answeredAt.load(), 0u);
  EXPECT_LT(answeredAt.load(), pointAt);
  utility->Release();
  Disconnect();
}

// Without a script, a click in the stand-in's window picks the point under the cursor
// (the drawing is fitted to the window) and Esc cancels.
TEST_F(ObjectModel, WithoutAScriptTheWindowAnswersPrompts) {
  StandIn standIn("mouse", "", L"", false);
  Connect(standIn);
  HWND view = FindWindowW(L"SimcadViewClass", nullptr);
  ASSERT_NE(view, nullptr);
  RECT client = {};
  GetClientRect(view, &client);
  const int kPromptBar = 26;  // the command line strip at the bottom
  LPARAM middle = MAKELPARAM(client.right / 2, (client.bottom - kPromptBar) / 2);
  auto awaiting = [&] { return GetPropW(view, L"SimcadAwaitingPoint") != nullptr; };
  std::thread person([&] {
    if (WaitUntil(awaiting, 10000)) PostMessageW(view, WM_LBUTTONDOWN, MK_LBUTTON, middle);
    WaitUntil([&] { return !awaiting(); }, 10000);
    if (WaitUntil(awaiting, 10000)) PostMessageW(view, WM_KEYDOWN, VK_ESCAPE, 0);
  });
  IDispatch* utility = Get(document, L"Utility");
  ASSERT_NE(utility, nullptr);
  Result point, cancelled;
  HRESULT picked = Call(utility, L"GetPoint", DISPATCH_METHOD, &point.value);
  HRESULT escaped = Call(utility, L"GetPoint", DISPATCH_METHOD, &cancelled.value);
  person.join();
  ASSERT_EQ(picked, S_OK);
  ASSERT_EQ(point.value.vt, VT_ARRAY | VT_R8);
  double xy[2] = {};
  for (LONG i = 0; i < 2; ++i) SafeArrayGetElement(point.value.parray, &i, &xy[i]);
  // The middle of the rectangle 0..2500 x 0..10000, within a pixel or two.
  EXPECT_NEAR(xy[0], 1250, 60);
  EXPECT_NEAR(xy[1], 5000, 60);
  EXPECT_LT(escaped, 0);
  utility->Release();
  Disconnect();
}

TEST_F(ObjectModel, HeldReferencesAreReportedUntilReleased) {
  StandIn standIn("references", "");
  Connect(standIn);
  IDispatch* layers = Get(document, L"Layers");
  ASSERT_NE(layers, nullptr);
  standIn.Snapshot();
  std::string held = standIn.Output(L"references.json");
  // The application too: the running object table's own hold is not counted as a client's.
  EXPECT_NE(held.find("\"held\": [{\"object\": \"Application\", \"connections\": 1"), std::string::npos) << held;
  EXPECT_NE(held.find("{\"object\": \"Document\", \"connections\": 1"), std::string::npos) << held;
  EXPECT_NE(held.find("{\"object\": \"Layers\", \"connections\": 1"), std::string::npos) << held;
  application->Release();
  application = nullptr;
  standIn.Snapshot();
  std::string withoutApplication = standIn.Output(L"references.json");
  EXPECT_NE(withoutApplication.find("\"held\": [{\"object\": \"Document\", \"connections\": 1"), std::string::npos)
      << withoutApplication;
  layers->Release();
  Disconnect();
  ASSERT_TRUE(standIn.Quit());
  std::string released = standIn.Output(L"references.json");
  EXPECT_NE(released.find("\"held\": []"), std::string::npos) << released;
  EXPECT_NE(standIn.Output(L"transcript.txt").find("references: held none"), std::string::npos);
}

TEST_F(ObjectModel, QuitsByItselfOnceTheClientHasGone) {
  StandIn standIn("quit-when-idle", "", L"--quit-when-idle --idle-grace 300");
  Connect(standIn);
  IDispatch* modelSpace = Get(document, L"ModelSpace");
  ASSERT_NE(modelSpace, nullptr);
  Sleep(800);  // still held: it stays
  EXPECT_EQ(WaitForSingleObject(standIn.process.hProcess, 0), WAIT_TIMEOUT);
  modelSpace->Release();
  Disconnect();
  EXPECT_EQ(WaitForSingleObject(standIn.process.hProcess, 10000), WAIT_OBJECT_0);
}

// The scripted person's actions at the ends of AutoLISP commands: one per command end, in
// the script's order; a target that matches nothing erases nothing; none left, none taken.
TEST_F(ObjectModel, CommandEndActionsEraseAsEachAutoLispCommandEnds) {
  StandIn standIn("command-end", "at-command-end erase last MLEADER\nat-command-end erase handle 30\n");
  Connect(standIn);
  IDispatch* modelSpace = Get(document, L"ModelSpace");
  ASSERT_NE(modelSpace, nullptr);
  Arg define(L"(defun c:probe () (princ)) "), run(L"probe\n");
  ASSERT_EQ(Call(document, L"SendCommand", DISPATCH_METHOD, nullptr, {&define}), S_OK);
  ASSERT_EQ(Call(document, L"SendCommand", DISPATCH_METHOD, nullptr, {&run}), S_OK);
  Pump(600);
  EXPECT_EQ(CountOf(modelSpace), 1);  // no leader to erase
  ASSERT_EQ(Call(document, L"SendCommand", DISPATCH_METHOD, nullptr, {&run}), S_OK);
  Pump(600);
  EXPECT_EQ(CountOf(modelSpace), 0);  // the rectangle, handle 30
  ASSERT_EQ(Call(document, L"SendCommand", DISPATCH_METHOD, nullptr, {&run}), S_OK);
  Pump(600);
  modelSpace->Release();
  Disconnect();
  ASSERT_TRUE(standIn.Quit());
  std::string transcript = standIn.Output(L"transcript.txt");
  size_t first = transcript.find("input: at the end of PROBE erase last MLEADER => nothing erased\n");
  size_t second = transcript.find("input: at the end of PROBE erase handle 30 => erased LWPOLYLINE 30\n");
  EXPECT_NE(first, std::string::npos) << transcript;
  EXPECT_NE(second, std::string::npos) << transcript;
  EXPECT_LT(first, second);
  size_t count = 0;
  for (size_t at = 0; (at = transcript.find("input: at the end of", at)) != std::string::npos; ++at) ++count;
  EXPECT_EQ(count, 2u) << transcript;
}

// -BOUNDARY typed with one Enter traces and leaves the command line idle; with PLINETYPE 0 (the
// person's own setting) the trace is an old-format 2D polyline giving x, y, z per vertex; the person's line at the end of
// the second -BOUNDARY is in model space before CMDACTIVE drops, so it is the last item.
TEST_F(ObjectModel, OldFormatTraceAndThePersonsLineAtTheBoundaryEnd) {
  StandIn standIn("boundary-end", "setvar PLINETYPE 0\nat-boundary-end line 100,100 2400,100,5\n");
  Connect(standIn);
  IDispatch* modelSpace = Get(document, L"ModelSpace");
  ASSERT_NE(modelSpace, nullptr);
  Arg first(L"-boundary a o p  1000.000,5000.000 \n"), active(L"CMDACTIVE");
  ASSERT_EQ(Call(document, L"SendCommand", DISPATCH_METHOD, nullptr, {&first}), S_OK);
  Pump(600);
  ASSERT_EQ(CountOf(modelSpace), 3) << "the trace and the person's line";
  Result idle;
  ASSERT_EQ(Call(document, L"GetVariable", DISPATCH_METHOD, &idle.value, {&active}), S_OK);
  EXPECT_EQ(idle.value.iVal, 0);

  auto objectNameOf = [&](LONG index) {
    Arg at = Arg::I4(index);
    Result item, name;
    if (FAILED(Call(modelSpace, L"Item", DISPATCH_METHOD, &item.value, {&at})) || item.value.vt != VT_DISPATCH)
      return std::wstring(L"?");
    Call(item.value.pdispVal, L"ObjectName", DISPATCH_PROPERTYGET, &name.value);
    return std::wstring(name.value.vt == VT_BSTR ? name.value.bstrVal : L"?");
  };
  EXPECT_EQ(objectNameOf(1), L"AcDb2dPolyline");
  EXPECT_EQ(objectNameOf(2), L"AcDbLine");

  Arg traceIndex = Arg::I4(1);
  Result trace, coordinates;
  ASSERT_EQ(Call(modelSpace, L"Item", DISPATCH_METHOD, &trace.value, {&traceIndex}), S_OK);
  ASSERT_EQ(Call(trace.value.pdispVal, L"Coordinates", DISPATCH_PROPERTYGET, &coordinates.value), S_OK);
  ASSERT_EQ(coordinates.value.vt, VT_ARRAY | VT_R8);
  LONG upper = 0;
  SafeArrayGetUBound(coordinates.value.parray, 1, &upper);
  EXPECT_EQ(upper, 11);  // x, y, z of four vertices
  double* values = nullptr;
  ASSERT_EQ(SafeArrayAccessData(coordinates.value.parray, reinterpret_cast<void**>(&values)), S_OK);
  std::vector<double> got(values, values + upper + 1);
  SafeArrayUnaccessData(coordinates.value.parray);
  EXPECT_EQ(got, (std::vector<double>{0, 0, 0, 2500, 0, 0, 2500, 10000, 0, 0, 10000, 0}));

  // No action left: the next -BOUNDARY adds the trace only.
  ASSERT_EQ(Call(document, L"SendCommand", DISPATCH_METHOD, nullptr, {&first}), S_OK);
  Pump(600);
  EXPECT_EQ(CountOf(modelSpace), 4);
  modelSpace->Release();
  Disconnect();
  ASSERT_TRUE(standIn.Quit());
  std::string transcript = standIn.Output(L"transcript.txt");
  EXPECT_NE(transcript.find("input: at the end of -BOUNDARY draw line 100,100,0 2400,100,5 => LINE "), std::string::npos)
      << transcript;
  std::string state = standIn.Output(L"state.json");
  EXPECT_NE(state.find("\"type\": \"POLYLINE\", \"objectName\": \"AcDb2dPolyline\""), std::string::npos) << state;
}

// A script line it cannot read stops the stand-in at start, before it serves anything.
TEST_F(ObjectModel, AnUnreadableCommandEndActionStopsTheStart) {
  for (const char* line : {"at-command-end erase", "at-command-end erase everything", "at-command-end move last",
                           "at-command-end erase handle", "at-boundary-end line 1,2", "at-boundary-end circle 1,2 3,4",
                           "at-boundary-end line 1,2 x,4", "setvar PLINETYPE", "setvar PLINETYPE 7",
                           "setvar NOSUCHVAR 1", "layer FILL", "layer FILL melt", "layer NOSUCH off",
                           "layer 0 freeze", "clayer NOSUCH"}) {
    std::wstring work = HostPath(BREVOLT_E2E_WORK) + L"\\bad-script";
    CreateDirectoryW(HostPath(BREVOLT_E2E_WORK).c_str(), nullptr);
    CreateDirectoryW(work.c_str(), nullptr);
    WriteText(work + L"\\input.txt", std::string(line) + "\n");
    std::wstring command = L"\"" + HostPath(SIMCAD_EXE) + L"\" \"" + HostPath(BREVOLT_E2E_FIXTURES) +
                           L"\\rectangle.dxf\" --out \"" + work + L"\\out\" --input \"" + work + L"\\input.txt\"";
    std::vector<wchar_t> text(command.begin(), command.end());
    text.push_back(0);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessW(nullptr, text.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
    bool ended = WaitForSingleObject(process.hProcess, 15000) == WAIT_OBJECT_0;
    if (!ended) TerminateProcess(process.hProcess, 1);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    EXPECT_TRUE(ended) << line;
    EXPECT_EQ(code, 2u) << line;
  }
}

// The name of a layer object, or "?".
std::wstring NameOf(IDispatch* layer) {
  Result name;
  if (!layer || FAILED(Call(layer, L"Name", DISPATCH_PROPERTYGET, &name.value)) || name.value.vt != VT_BSTR) return L"?";
  return name.value.bstrVal;
}

// A Boolean property: 1 true, 0 false, -1 when the read fails or is no VT_BOOL.
int FlagOf(IDispatch* object, const wchar_t* member) {
  Result value;
  if (FAILED(Call(object, member, DISPATCH_PROPERTYGET, &value.value)) || value.value.vt != VT_BOOL) return -1;
  return value.value.boolVal == VARIANT_TRUE ? 1 : 0;
}

TEST_F(ObjectModel, LayerStatesTheActiveLayerAndLockedObjects) {
  // The person froze FILL and made a new layer current beforehand; the drawing is in metres.
  StandIn standIn("layer-states", "layer FILL freeze\nlayer FILL thaw\nlayer FILL off\nclayer FILL\nsetvar INSUNITS 6\n");
  Connect(standIn);
  Arg units(L"INSUNITS");
  Result insunits;
  ASSERT_EQ(Call(document, L"GetVariable", DISPATCH_METHOD, &insunits.value, {&units}), S_OK);
  EXPECT_EQ(insunits.value.vt, VT_I2);
  EXPECT_EQ(insunits.value.iVal, 6);

  IDispatch* layers = Get(document, L"Layers");
  IDispatch* active = Get(document, L"ActiveLayer");
  ASSERT_NE(layers, nullptr);
  ASSERT_NE(active, nullptr);
  EXPECT_EQ(NameOf(active), L"FILL") << "an off layer can be current";
  EXPECT_EQ(FlagOf(active, L"LayerOn"), 0);
  EXPECT_EQ(FlagOf(active, L"Freeze"), 0);
  EXPECT_EQ(FlagOf(active, L"Lock"), 0);
  Arg yes = Arg::Bool(true), no = Arg::Bool(false), one = Arg::I4(1);
  EXPECT_LT(Call(active, L"Freeze", DISPATCH_PROPERTYPUT, nullptr, {&yes}), 0) << "the current layer";
  EXPECT_EQ(FlagOf(active, L"Freeze"), 0);
  EXPECT_EQ(Call(active, L"LayerOn", DISPATCH_PROPERTYPUT, nullptr, {&one}), S_OK);  // coerced
  EXPECT_EQ(FlagOf(active, L"LayerOn"), 1);

  Arg frozenName(L"FROZEN"), lockedName(L"LOCKED");
  Result frozenResult, lockedResult;
  ASSERT_EQ(Call(layers, L"Add", DISPATCH_METHOD, &frozenResult.value, {&frozenName}), S_OK);
  ASSERT_EQ(Call(layers, L"Add", DISPATCH_METHOD, &lockedResult.value, {&lockedName}), S_OK);
  IDispatch* frozen = frozenResult.Take();
  IDispatch* locked = lockedResult.Take();
  ASSERT_EQ(Call(frozen, L"Freeze", DISPATCH_PROPERTYPUT, nullptr, {&yes}), S_OK);
  ASSERT_EQ(Call(locked, L"Lock", DISPATCH_PROPERTYPUT, nullptr, {&yes}), S_OK);
  EXPECT_EQ(FlagOf(locked, L"Lock"), 1);
  Arg frozenObject, lockedObject;
  frozenObject.value.vt = VT_DISPATCH;
  frozenObject.value.pdispVal = frozen;
  frozen->AddRef();
  lockedObject.value.vt = VT_DISPATCH;
  lockedObject.value.pdispVal = locked;
  locked->AddRef();
  EXPECT_LT(Call(document, L"ActiveLayer", DISPATCH_PROPERTYPUT, nullptr, {&frozenObject}), 0);
  ASSERT_EQ(Call(document, L"ActiveLayer", DISPATCH_PROPERTYPUT, nullptr, {&lockedObject}), S_OK);
  IDispatch* nowActive = Get(document, L"ActiveLayer");
  EXPECT_EQ(NameOf(nowActive), L"LOCKED") << "a locked layer can be current";

  // New objects go onto the locked layer; once there they cannot be changed or deleted.
  IDispatch* modelSpace = Get(document, L"ModelSpace");
  ASSERT_NE(modelSpace, nullptr);
  Arg end = Arg::Point(2500, 100, 0), start = Arg::Point(0, 100, 0), zero(L"0"), lockedLayer(L"LOCKED");
  Result line, item;
  ASSERT_EQ(Call(modelSpace, L"AddLine", DISPATCH_METHOD, &line.value, {&end, &start}), S_OK);
  EXPECT_LT(Call(line.value.pdispVal, L"Layer", DISPATCH_PROPERTYPUT, nullptr, {&zero}), 0);
  EXPECT_LT(Call(line.value.pdispVal, L"Delete", DISPATCH_METHOD, nullptr), 0);
  Arg first = Arg::I4(0);
  ASSERT_EQ(Call(modelSpace, L"Item", DISPATCH_METHOD, &item.value, {&first}), S_OK);
  EXPECT_EQ(Call(item.value.pdispVal, L"Layer", DISPATCH_PROPERTYPUT, nullptr, {&lockedLayer}), S_OK)
      << "an object may be moved onto a locked layer";
  EXPECT_LT(Call(item.value.pdispVal, L"Delete", DISPATCH_METHOD, nullptr), 0);
  EXPECT_EQ(CountOf(modelSpace), 2);
  Call(locked, L"Lock", DISPATCH_PROPERTYPUT, nullptr, {&no});
  EXPECT_EQ(Call(line.value.pdispVal, L"Delete", DISPATCH_METHOD, nullptr), S_OK);
  EXPECT_EQ(CountOf(modelSpace), 1);

  for (IDispatch* object : {modelSpace, nowActive, locked, frozen, active, layers}) object->Release();
  Disconnect();
  ASSERT_TRUE(standIn.Quit());
  std::string transcript = standIn.Output(L"transcript.txt");
  EXPECT_NE(transcript.find("layer: FILL off, thawed, unlocked, color 4"), std::string::npos) << transcript;
  EXPECT_NE(transcript.find("exception 0x80004005 \"You cannot freeze the active layer\""), std::string::npos);
  EXPECT_NE(transcript.find("layer: FROZEN on, frozen, unlocked, color 7"), std::string::npos);
  std::string state = standIn.Output(L"state.json");
  EXPECT_NE(state.find("{\"name\": \"LOCKED\", \"color\": 7, \"on\": true, \"frozen\": false, \"locked\": false}"),
            std::string::npos) << state;
  std::string dxf = standIn.Output(L"drawing.dxf");
  EXPECT_NE(dxf.find("$INSUNITS\n70\n6\n"), std::string::npos);
  EXPECT_NE(dxf.find("FROZEN\n70\n1\n"), std::string::npos);
}

TEST_F(ObjectModel, UndoMarksCallsAndU) {
  StandIn standIn("undo", "");
  Connect(standIn);
  IDispatch* modelSpace = Get(document, L"ModelSpace");
  ASSERT_NE(modelSpace, nullptr);
  Arg end = Arg::Point(2500, 100, 0), start = Arg::Point(0, 100, 0), u(L"_u ");
  auto addLine = [&] {
    Result line;
    EXPECT_EQ(Call(modelSpace, L"AddLine", DISPATCH_METHOD, &line.value, {&end, &start}), S_OK);
  };
  addLine();  // a group of its own
  ASSERT_EQ(Call(document, L"StartUndoMark", DISPATCH_METHOD, nullptr), S_OK);
  ASSERT_EQ(Call(document, L"StartUndoMark", DISPATCH_METHOD, nullptr), S_OK);
  addLine();
  ASSERT_EQ(Call(document, L"EndUndoMark", DISPATCH_METHOD, nullptr), S_OK);
  addLine();
  Result item;
  Arg first = Arg::I4(0);
  ASSERT_EQ(Call(modelSpace, L"Item", DISPATCH_METHOD, &item.value, {&first}), S_OK);
  ASSERT_EQ(Call(item.value.pdispVal, L"Delete", DISPATCH_METHOD, nullptr), S_OK);
  ASSERT_EQ(Call(document, L"EndUndoMark", DISPATCH_METHOD, nullptr), S_OK);
  ASSERT_EQ(CountOf(modelSpace), 3);

  ASSERT_EQ(Call(document, L"SendCommand", DISPATCH_METHOD, nullptr, {&u}), S_OK);
  Pump(500);
  EXPECT_EQ(CountOf(modelSpace), 2) << "the two lines gone, the polyline back";
  standIn.Snapshot();
  std::string state = standIn.Output(L"state.json");
  EXPECT_NE(state.find("\"undo\": {\"groups\": [\"ModelSpace.AddLine\"], \"open\": 0, \"marks\": 0}"),
            std::string::npos) << state;
  Touch(standIn.out + L"\\undo");  // the person types U
  EXPECT_TRUE(WaitUntil([&] { return !Exists(standIn.out + L"\\undo"); }, 5000));
  Pump(500);
  EXPECT_EQ(CountOf(modelSpace), 1);
  modelSpace->Release();
  Disconnect();
  ASSERT_TRUE(standIn.Quit());
  std::string transcript = standIn.Output(L"transcript.txt");
  size_t closed = transcript.find("undo: group GROUP closed (2 entities made, 1 erased)");
  EXPECT_NE(closed, std::string::npos) << transcript;
  EXPECT_NE(transcript.find("undo: group ModelSpace.AddLine closed (1 entity made)"), std::string::npos);
  EXPECT_NE(transcript.find("undo: group GROUP undone"), std::string::npos);
  EXPECT_NE(transcript.find("undo: group ModelSpace.AddLine undone"), std::string::npos);
}

TEST_F(ObjectModel, NoDocumentOpenRefusesActiveDocument) {
  StandIn standIn("no-document", "", L"--no-document");
  ASSERT_TRUE(standIn.started);
  application = ConnectApplication();
  ASSERT_NE(application, nullptr);
  Result document;
  EXPECT_LT(Call(application, L"ActiveDocument", DISPATCH_PROPERTYGET, &document.value), 0);
  EXPECT_EQ(document.value.vt, VT_EMPTY);
  Disconnect();
}

}  // namespace
