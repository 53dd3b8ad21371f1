// The stand-in CAD's automation surface, called over real COM from another process as the
// tool calls it: member kinds, argument order and coercion, AutoCAD's refusals, deferred
// command text, scripted point prompts that keep serving calls, and reference accounting.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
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

  // Starts simcad.exe on the rectangle drawing (or `drawing`, a Wine path) with the script
  // `input` and extra options.
  StandIn(const std::string& name, const std::string& input, const std::wstring& options = L"",
          bool scripted = true, const std::wstring& drawing = L"") {
    std::wstring work = HostPath(BREVOLT_E2E_WORK) + L"\\" + Widen(name);
    CreateDirectoryW(HostPath(BREVOLT_E2E_WORK).c_str(), nullptr);
    CreateDirectoryW(work.c_str(), nullptr);
    out = work + L"\\out";
    std::wstring script = work + L"\\input.txt";
    WriteText(script, input);
    std::wstring opened = drawing.empty() ? HostPath(BREVOLT_E2E_FIXTURES) + L"\\rectangle.dxf" : drawing;
    std::wstring command = L"\"" + HostPath(SIMCAD_EXE) + L"\" \"" + opened + L"\" --out \"" + out + L"\" " + options;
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

// A property's text, or "" when it gives none.
std::wstring TextOf(IDispatch* object, const wchar_t* name) {
  Result value;
  if (FAILED(Call(object, name, DISPATCH_PROPERTYGET, &value.value)) || value.value.vt != VT_BSTR) return L"?";
  return value.value.bstrVal;
}

// The three doubles of a point array.
bool PointOf(const VARIANT& value, double point[3]) {
  if (value.vt != (VT_ARRAY | VT_R8) || !value.parray) return false;
  LONG upper = -1;
  SafeArrayGetUBound(value.parray, 1, &upper);
  if (upper != 2) return false;
  for (LONG i = 0; i < 3; ++i) SafeArrayGetElement(value.parray, &i, &point[i]);
  return true;
}

// GetBoundingBox with its two out parameters, as a late-bound client passes them.
HRESULT BoundingBox(IDispatch* entity, double low[3], double high[3]) {
  VARIANT minPoint, maxPoint;
  VariantInit(&minPoint);
  VariantInit(&maxPoint);
  Arg minArg, maxArg;
  minArg.value.vt = VT_BYREF | VT_VARIANT;
  minArg.value.pvarVal = &minPoint;
  maxArg.value.vt = VT_BYREF | VT_VARIANT;
  maxArg.value.pvarVal = &maxPoint;
  HRESULT hr = Call(entity, L"GetBoundingBox", DISPATCH_METHOD, nullptr, {&maxArg, &minArg});
  if (SUCCEEDED(hr) && (!PointOf(minPoint, low) || !PointOf(maxPoint, high))) hr = E_UNEXPECTED;
  VariantClear(&minPoint);
  VariantClear(&maxPoint);
  return hr;
}

// The practice drawing's texts are model-space objects among its lines and polylines; a
// polyline's Area and every entity's GetBoundingBox answer through out parameters; the
// document names the file it opened.
TEST_F(ObjectModel, TextsAreModelSpaceObjectsAndTheDocumentNamesItsFile) {
  std::wstring samples = HostPath(BREVOLT_SAMPLES);
  StandIn standIn("texts", "", L"", true, samples + L"\\cross-sections.dxf");
  Connect(standIn);
  EXPECT_EQ(TextOf(document, L"Name"), L"cross-sections.dxf");
  EXPECT_EQ(TextOf(document, L"Path"), samples);
  EXPECT_EQ(TextOf(document, L"FullName"), samples + L"\\cross-sections.dxf");
  IDispatch* modelSpace = Get(document, L"ModelSpace");
  ASSERT_NE(modelSpace, nullptr);
  LONG count = CountOf(modelSpace);
  int texts = 0, polylines = 0;
  bool checkedPolyline = false;
  for (LONG i = 0; i < count; ++i) {
    Arg index = Arg::I4(i);
    Result item;
    ASSERT_EQ(Call(modelSpace, L"Item", DISPATCH_METHOD, &item.value, {&index}), S_OK);
    std::wstring name = TextOf(item.value.pdispVal, L"ObjectName");
    if (name == L"AcDbText") ++texts;
    if (name != L"AcDbPolyline") continue;
    ++polylines;
    if (checkedPolyline) continue;
    // The first polyline: its box is its vertices' extremes, its area the shoelace area.
    Result coordinates, area;
    ASSERT_EQ(Call(item.value.pdispVal, L"Coordinates", DISPATCH_PROPERTYGET, &coordinates.value), S_OK);
    LONG upper = -1;
    SafeArrayGetUBound(coordinates.value.parray, 1, &upper);
    std::vector<double> xy(size_t(upper + 1));
    for (LONG k = 0; k <= upper; ++k) SafeArrayGetElement(coordinates.value.parray, &k, &xy[size_t(k)]);
    double lowX = 1e300, lowY = 1e300, highX = -1e300, highY = -1e300, twice = 0;
    for (size_t k = 0; k + 1 < xy.size(); k += 2) {
      lowX = std::min(lowX, xy[k]);
      highX = std::max(highX, xy[k]);
      lowY = std::min(lowY, xy[k + 1]);
      highY = std::max(highY, xy[k + 1]);
      size_t next = (k + 2) % xy.size();
      twice += xy[k] * xy[next + 1] - xy[next] * xy[k + 1];
    }
    ASSERT_EQ(Call(item.value.pdispVal, L"Area", DISPATCH_PROPERTYGET, &area.value), S_OK);
    ASSERT_EQ(area.value.vt, VT_R8);
    EXPECT_NEAR(area.value.dblVal, std::fabs(twice) / 2, 1e-6);
    EXPECT_GT(area.value.dblVal, 0);
    double low[3], high[3];
    ASSERT_EQ(BoundingBox(item.value.pdispVal, low, high), S_OK);
    EXPECT_DOUBLE_EQ(low[0], lowX);
    EXPECT_DOUBLE_EQ(low[1], lowY);
    EXPECT_DOUBLE_EQ(high[0], highX);
    EXPECT_DOUBLE_EQ(high[1], highY);
    // Out parameters passed by value cannot be written: refused.
    Arg byValue, alsoByValue;
    EXPECT_EQ(Call(item.value.pdispVal, L"GetBoundingBox", DISPATCH_METHOD, nullptr, {&byValue, &alsoByValue}),
              DISP_E_TYPEMISMATCH);
    checkedPolyline = true;
  }
  EXPECT_EQ(texts, 16) << "every TEXT of the drawing is in model space: per section its name, note and CL, and the scale";
  EXPECT_EQ(polylines, 16);
  EXPECT_TRUE(checkedPolyline);

  // The centre-line label: a TEXT centred on its alignment point at 0,2400.
  Arg handle(L"3A");
  Result found;
  ASSERT_EQ(Call(document, L"HandleToObject", DISPATCH_METHOD, &found.value, {&handle}), S_OK);
  IDispatch* text = found.value.pdispVal;
  EXPECT_EQ(TextOf(text, L"ObjectName"), L"AcDbText");
  EXPECT_EQ(TextOf(text, L"TextString"), L"CL");
  EXPECT_EQ(TextOf(text, L"Layer"), L"CL");
  Result height, insertion;
  ASSERT_EQ(Call(text, L"Height", DISPATCH_PROPERTYGET, &height.value), S_OK);
  EXPECT_DOUBLE_EQ(height.value.dblVal, 450);
  ASSERT_EQ(Call(text, L"InsertionPoint", DISPATCH_PROPERTYGET, &insertion.value), S_OK);
  double at[3];
  ASSERT_TRUE(PointOf(insertion.value, at));
  EXPECT_DOUBLE_EQ(at[0], 0);
  EXPECT_DOUBLE_EQ(at[1], 2400);
  double low[3], high[3];
  ASSERT_EQ(BoundingBox(text, low, high), S_OK);
  EXPECT_LT(low[0], 0);
  EXPECT_GT(high[0], 0) << "a centred text spreads either side of its point";
  EXPECT_LE(low[1], 2400);
  EXPECT_GT(high[1], 2400);
  Arg renamed(L"CL2");
  EXPECT_EQ(Call(text, L"TextString", DISPATCH_PROPERTYPUT, nullptr, {&renamed}), S_OK);
  EXPECT_EQ(TextOf(text, L"TextString"), L"CL2");
  modelSpace->Release();
  Disconnect();
}

// A drawing never saved: no folder and no full name.
TEST_F(ObjectModel, AnUnsavedDrawingHasNoPath) {
  StandIn standIn("unsaved", "", L"--unsaved");
  Connect(standIn);
  EXPECT_EQ(TextOf(document, L"Name"), L"Drawing1.dwg");
  EXPECT_EQ(TextOf(document, L"Path"), L"");
  EXPECT_EQ(TextOf(document, L"FullName"), L"");
  Disconnect();
}

// A property's 32-bit integer (or an I2 widened), -99999 when it gives none.
LONG IntegerOf(IDispatch* object, const wchar_t* name) {
  Result value;
  if (FAILED(Call(object, name, DISPATCH_PROPERTYGET, &value.value))) return -99999;
  if (value.value.vt == VT_I2) return value.value.iVal;
  return value.value.vt == VT_I4 ? value.value.lVal : -99999;
}

LONG VariableOf(IDispatch* document, const wchar_t* name) {
  Arg variable(name);
  Result value;
  if (FAILED(Call(document, L"GetVariable", DISPATCH_METHOD, &value.value, {&variable}))) return -99999;
  return value.value.vt == VT_I2 ? value.value.iVal : -99999;
}

// On a layout tab the trace goes into paper space; UNDOCTL shows an open mark; the
// application's window is the stand-in's, and coming to the front is transcribed.
TEST_F(ObjectModel, LayoutUndoControlWindowAndObjectIds) {
  StandIn standIn("layout", "tilemode 0\n");
  Connect(standIn);
  EXPECT_EQ(VariableOf(document, L"TILEMODE"), 0);
  EXPECT_EQ(IntegerOf(document, L"ActiveSpace"), 0) << "paper space";
  IDispatch* modelSpace = Get(document, L"ModelSpace");
  IDispatch* paperSpace = Get(document, L"PaperSpace");
  ASSERT_NE(modelSpace, nullptr);
  ASSERT_NE(paperSpace, nullptr);
  EXPECT_EQ(CountOf(paperSpace), 0);

  EXPECT_EQ(VariableOf(document, L"UNDOCTL"), 1);
  ASSERT_EQ(Call(document, L"StartUndoMark", DISPATCH_METHOD, nullptr), S_OK);
  EXPECT_EQ(VariableOf(document, L"UNDOCTL"), 1 | 8);
  Arg boundary(L"_-boundary _A _O _P  1250,5000 \n");
  ASSERT_EQ(Call(document, L"SendCommand", DISPATCH_METHOD, nullptr, {&boundary}), S_OK);
  ASSERT_EQ(Call(document, L"EndUndoMark", DISPATCH_METHOD, nullptr), S_OK);
  EXPECT_EQ(VariableOf(document, L"UNDOCTL"), 1);
  EXPECT_EQ(CountOf(modelSpace), 1) << "the trace is not in model space";
  ASSERT_EQ(CountOf(paperSpace), 1);
  Arg first = Arg::I4(0);
  Result trace;
  ASSERT_EQ(Call(paperSpace, L"Item", DISPATCH_METHOD, &trace.value, {&first}), S_OK);
  EXPECT_EQ(TextOf(trace.value.pdispVal, L"ObjectName"), L"AcDbPolyline");
  Arg past = Arg::I4(1);
  Result none;
  EXPECT_LT(Call(paperSpace, L"Item", DISPATCH_METHOD, &none.value, {&past}), 0);

  // GetObjectIdString: the id as decimal or hexadecimal text.
  Result id;
  ASSERT_EQ(Call(trace.value.pdispVal, L"ObjectID", DISPATCH_PROPERTYGET, &id.value), S_OK);
  Arg object;
  object.value.vt = VT_DISPATCH;
  object.value.pdispVal = trace.value.pdispVal;
  object.value.pdispVal->AddRef();
  IDispatch* utility = Get(document, L"Utility");
  ASSERT_NE(utility, nullptr);
  wchar_t decimal[32], hex[32];
  swprintf(decimal, 32, L"%lld", static_cast<long long>(id.value.llVal));
  swprintf(hex, 32, L"%llX", static_cast<long long>(id.value.llVal));
  for (bool asHex : {false, true}) {
    Arg flag = Arg::Bool(asHex);
    Result text;
    ASSERT_EQ(Call(utility, L"GetObjectIdString", DISPATCH_METHOD, &text.value, {&flag, &object}), S_OK);
    ASSERT_EQ(text.value.vt, VT_BSTR);
    EXPECT_STREQ(text.value.bstrVal, asHex ? hex : decimal);
  }
  utility->Release();

  // The application's window: the stand-in's own, announced when it comes to the front.
  Result hwnd;
  ASSERT_EQ(Call(application, L"HWND", DISPATCH_PROPERTYGET, &hwnd.value), S_OK);
  ASSERT_EQ(hwnd.value.vt, VT_I8);
  HWND window = reinterpret_cast<HWND>(static_cast<INT_PTR>(hwnd.value.llVal));
  wchar_t className[64] = {};
  GetClassNameW(window, className, 64);
  EXPECT_STREQ(className, L"SimcadViewClass");
  SetForegroundWindow(window);
  Pump(500);
  paperSpace->Release();
  modelSpace->Release();
  Disconnect();
  ASSERT_TRUE(standIn.Quit());
  std::string transcript = standIn.Output(L"transcript.txt");
  EXPECT_NE(transcript.find("window: the main window became the foreground window"), std::string::npos) << transcript;
  std::string state = standIn.Output(L"state.json");
  EXPECT_NE(state.find("\"space\": \"paper\""), std::string::npos);
}

// A line's colour, linetype and lineweight read and written, kept in the state and the DXF.
TEST_F(ObjectModel, LinePropertiesAreReadAndWritten) {
  StandIn standIn("line-properties", "");
  Connect(standIn);
  IDispatch* modelSpace = Get(document, L"ModelSpace");
  ASSERT_NE(modelSpace, nullptr);
  Arg end = Arg::Point(2500, 100, 0), start = Arg::Point(0, 100, 0);
  Result line;
  ASSERT_EQ(Call(modelSpace, L"AddLine", DISPATCH_METHOD, &line.value, {&end, &start}), S_OK);
  IDispatch* object = line.value.pdispVal;
  EXPECT_EQ(IntegerOf(object, L"Color"), 256);
  EXPECT_EQ(TextOf(object, L"Linetype"), L"ByLayer");
  EXPECT_EQ(IntegerOf(object, L"Lineweight"), -1);
  Arg red = Arg::I4(1), continuous(L"continuous"), weight = Arg::I4(30);
  EXPECT_EQ(Call(object, L"Color", DISPATCH_PROPERTYPUT, nullptr, {&red}), S_OK);
  EXPECT_EQ(Call(object, L"Linetype", DISPATCH_PROPERTYPUT, nullptr, {&continuous}), S_OK);
  EXPECT_EQ(Call(object, L"Lineweight", DISPATCH_PROPERTYPUT, nullptr, {&weight}), S_OK);
  EXPECT_EQ(IntegerOf(object, L"Color"), 1);
  EXPECT_EQ(TextOf(object, L"Linetype"), L"Continuous");
  EXPECT_EQ(IntegerOf(object, L"Lineweight"), 30);
  Arg badColor = Arg::I4(257), badType(L"DASHED"), badWeight = Arg::I4(31);
  EXPECT_LT(Call(object, L"Color", DISPATCH_PROPERTYPUT, nullptr, {&badColor}), 0);
  EXPECT_LT(Call(object, L"Linetype", DISPATCH_PROPERTYPUT, nullptr, {&badType}), 0);
  EXPECT_LT(Call(object, L"Lineweight", DISPATCH_PROPERTYPUT, nullptr, {&badWeight}), 0);
  EXPECT_EQ(IntegerOf(object, L"Color"), 1) << "a refused put changes nothing";
  modelSpace->Release();
  Disconnect();
  ASSERT_TRUE(standIn.Quit());
  std::string state = standIn.Output(L"state.json");
  EXPECT_NE(state.find("\"color\": 1, \"linetype\": \"CONTINUOUS\", \"lineweight\": 30"), std::string::npos) << state;
  std::string dxf = standIn.Output(L"drawing.dxf");
  size_t at = dxf.find("AcDbLine");
  ASSERT_NE(at, std::string::npos);
  std::string entity = dxf.substr(dxf.rfind("LINE\n", at), at - dxf.rfind("LINE\n", at));
  EXPECT_NE(entity.find("62\n1\n"), std::string::npos) << entity;
  EXPECT_NE(entity.find("6\nCONTINUOUS\n"), std::string::npos) << entity;
  EXPECT_NE(entity.find("370\n30\n"), std::string::npos) << entity;
}

// Undo turned off: UNDOCTL 0, a mark opens nothing and U undoes nothing.
TEST_F(ObjectModel, UndoControlNone) {
  StandIn standIn("undo-none", "", L"--undo-control none");
  Connect(standIn);
  EXPECT_EQ(VariableOf(document, L"UNDOCTL"), 0);
  IDispatch* modelSpace = Get(document, L"ModelSpace");
  ASSERT_NE(modelSpace, nullptr);
  ASSERT_EQ(Call(document, L"StartUndoMark", DISPATCH_METHOD, nullptr), S_OK);
  EXPECT_EQ(VariableOf(document, L"UNDOCTL"), 0);
  Arg end = Arg::Point(2500, 100, 0), start = Arg::Point(0, 100, 0), u(L"_u ");
  Result line;
  ASSERT_EQ(Call(modelSpace, L"AddLine", DISPATCH_METHOD, &line.value, {&end, &start}), S_OK);
  ASSERT_EQ(Call(document, L"EndUndoMark", DISPATCH_METHOD, nullptr), S_OK);
  ASSERT_EQ(Call(document, L"SendCommand", DISPATCH_METHOD, nullptr, {&u}), S_OK);
  Pump(300);
  EXPECT_EQ(CountOf(modelSpace), 2) << "U undid nothing";
  modelSpace->Release();
  Disconnect();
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
