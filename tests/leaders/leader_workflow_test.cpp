// The second button's workflow against fake automation objects: what is sent
// and in which order, how the wait follows the routine's lines in the handle
// log (sleeps counted on a fake clock), what the leaders get, the undo mark, and
// that everything is released.

#include "area_labels.h"
#include "busy_retry.h"
#include "command_wait.h"
#include "handle_log_file.h"
#include "leader_routine.h"
#include "leader_workflow.h"

#include "app/log_pane.h"
#include "fake_automation.h"
#include "log_capture.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

const wchar_t kStartMessage[] =
    L"\r\n②ボタンがクリックされました。\r\n"
    L"１点目：盛土区分の引き出し線を引きたい、囲まれた範囲の内側をクリックしてください。\r\n"
    L"２点目：文字を表示させたい点をクリックしてください。\r\n"
    L"（繰り返し実行できます。作図が終わったらESCキーで終了してください）\r\n";
const wchar_t kLabelsSet[] = L"面積連動フィールド文字を設定・再描画しました。\r\n";
const wchar_t kNoTargets[] = L"再描画しました。(面積フィールドの対象は見つかりませんでした)\r\n";
const wchar_t kLabelsSetNotRedrawn[] = L"面積連動フィールド文字を設定しました。\r\n";
const wchar_t kNoTargetsNotRedrawn[] = L"面積フィールドの対象は見つかりませんでした。\r\n";
const wchar_t kNotRedrawn[] =
    L"警告: 図面を再描画できませんでした。表示が古いときは、AutoCADでREGENを実行してください。\r\n";
const wchar_t kMarkLeftOpen[] = L"警告: AutoCADが応答しないため、元に戻す操作のまとまりを閉じられませんでした。\r\n";
const wchar_t kPrompt[] = L"\r\n①～③のボタンを押してください。\r\n";
const wchar_t kTimeOut[] =
    L"警告: コマンドの終了を検出できませんでした（タイムアウト）。現時点までのログを基に処理を続行します。\r\n";
const wchar_t kConnectionLost[] = L"エラー: AutoCADとの接続が切れました。処理を中断します。\r\n";
const wchar_t kEscapes[] = L"\x1b\x1b";
const wchar_t kStartCommand[] = L"RunContinuousEarthworkLeader\n";
// What a run sends up to its command's start: the two Esc, the routine's texts, the start.
const size_t kSentPerRun = BuildLeaderRoutineTexts(L"").size() + 2;

std::wstring PartialWarning(int count) {
  return L"警告: " + std::to_wstring(count) + L"件の引出線に面積の文字を設定できませんでした。\r\n";
}
std::wstring TempWarning(int count) {
  return L"警告: 文字が「TEMP」のままの引出線が" + std::to_wstring(count) + L"件あります。AutoCADで確認してください。\r\n";
}
std::wstring LogLostWarning(const std::wstring& path) {
  return L"警告: 作業用ファイル（" + path + L"）が途中で削除または変更されたため、それ以降の引出線は記録されていません。\r\n";
}

// ---- The fake clock: sleeps counted, not slept --------------------------------

std::vector<DWORD> g_sleeps;
DWORD g_now = 0;                          // milliseconds of sleeps so far
std::function<void()> g_afterEachSleep;  // the routine's side, moved on by the clock
ULONGLONG FakeClock() { return g_now; }
void RecordSleep(DWORD milliseconds) {
  g_sleeps.push_back(milliseconds);
  g_now += milliseconds;
  if (g_afterEachSleep) g_afterEachSleep();
}

// ---- The log path: a directory of this test process --------------------------

std::wstring g_tempDirectory;
DWORD WINAPI TestTempPath(DWORD length, LPWSTR buffer) {
  wcsncpy(buffer, g_tempDirectory.c_str(), length);
  return static_cast<DWORD>(g_tempDirectory.size());
}
DWORD WINAPI NoTempPath(DWORD, LPWSTR) { return 0; }
std::wstring g_quotedTempDirectory;
DWORD WINAPI QuotedTempPath(DWORD length, LPWSTR buffer) {
  wcsncpy(buffer, g_quotedTempDirectory.c_str(), length);
  return static_cast<DWORD>(g_quotedTempDirectory.size());
}
DWORD WINAPI NoModulePath(HMODULE, LPWSTR, DWORD) { return 0; }
std::wstring g_modulePath;
DWORD WINAPI TestModulePath(HMODULE, LPWSTR buffer, DWORD length) {
  wcsncpy(buffer, g_modulePath.c_str(), length);
  return static_cast<DWORD>(g_modulePath.size());
}

std::wstring WithBackslashes(std::wstring path) {
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

bool FileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void WriteFile(const std::wstring& path, const std::string& bytes, const wchar_t* mode = L"wb") {
  FILE* file = _wfopen(path.c_str(), mode);
  ASSERT_NE(file, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// The file's size, or -1 when there is none.
long long FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
  return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::wstring WithForwardSlashes(std::wstring path) {
  for (wchar_t& c : path) {
    if (c == L'\\') c = L'/';
  }
  return path;
}


// The path the routine text writes to, as its literal holds it.
std::wstring PathInRoutine(const std::wstring& routine) {
  const std::wstring open = L"(setq log_path \"";
  size_t start = routine.find(open);
  if (start == std::wstring::npos) return L"";
  start += open.size();
  return routine.substr(start, routine.find(L'"', start) - start);
}

// ---- A fake AutoCAD drawing -------------------------------------------------

// The routine's side of a run, as a test scripts it on the fake clock, counted
// from the command's start: when it writes "#start" with its records, and when
// "#end".
struct RoutineScript {
  long startAt = 0;          // -1: the command never starts
  long endAt = 0;            // -1: it runs on until Esc
  std::string records;       // written right after "#start"
  bool endsOnEscape = true;  // Esc while it runs makes its handler write "#end"
};

// The document with its layers, and the entities a test names by handle.
class LeaderRun : public ::testing::Test {
 protected:
  void SetUp() override {
    g_sleeps.clear();
    g_now = 0;
    g_afterEachSleep = [this] { MoveRoutineOn(); };
    realSleep_ = g_commandWaitSleep;
    g_commandWaitSleep = RecordSleep;
    g_busyRetryClock = FakeClock;
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    g_tempDirectory = std::wstring(temp) + L"leaders_run_test_" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    CreateDirectoryW(g_tempDirectory.c_str(), nullptr);
    g_tempPathQuery = TestTempPath;
    g_modulePathQuery = GetModuleFileNameW;

    pane_ = CreateTestLogPane();
    ASSERT_NE(pane_, nullptr);
    g_logPane = pane_;

    doc_ = world_.Make(L"doc");
    layers_ = world_.Make(L"layers");
    layer_ = world_.Make(L"layer");
    doc_->On(L"Layers", DISPATCH_PROPERTYGET, [this](const FakeCall& call, VARIANT* result) {
      paneAtLayers_ = PaneText();
      return ReturnsObject(layers_)(call, result);
    });
    layers_->On(L"Add", DISPATCH_METHOD, ReturnsObject(layer_));
    for (const wchar_t* flag : {L"Color", L"LayerOn", L"Freeze", L"Lock"}) {
      layer_->On(flag, DISPATCH_PROPERTYPUT, Returns(S_OK));
    }
    layers_->On(L"Item", DISPATCH_METHOD, Returns(E_INVALIDARG));  // none of the layers yet
    layer_->On(L"Lock", DISPATCH_PROPERTYGET, ReturnsBool(false));
    doc_->On(L"ActiveSpace", DISPATCH_PROPERTYGET, ReturnsI4(1));  // model space
    doc_->On(L"ActiveLayer", DISPATCH_PROPERTYGET, ReturnsObject(layer_));
    app_ = world_.Make(L"app");
    doc_->On(L"Application", DISPATCH_PROPERTYGET, ReturnsObject(app_));
    app_->On(L"HWND", DISPATCH_PROPERTYGET, ReturnsI4(0));  // no window to bring forward
    doc_->On(L"StartUndoMark", DISPATCH_METHOD, MarksUndo(S_OK));
    doc_->On(L"EndUndoMark", DISPATCH_METHOD, [this](const FakeCall&, VARIANT*) {
      undoControl_ &= ~8;
      return S_OK;
    });
    doc_->On(L"Regen", DISPATCH_METHOD, Returns(S_OK));
    doc_->On(L"SendCommand", DISPATCH_METHOD, [this](const FakeCall& call, VARIANT*) {
      if (call.arguments.size() == 1 && call.arguments[0].type == VT_BSTR) Received(call.arguments[0].text);
      return S_OK;
    });
    doc_->On(L"GetVariable", DISPATCH_METHOD, [this](const FakeCall& call, VARIANT* result) {
      const std::wstring& name = call.arguments.at(0).text;
      if (name == L"INSUNITS") return insunits_(call, result);
      if (name == L"UNDOCTL") return ReturnsI2(static_cast<short>(undoControl_))(call, result);
      return liveness_(call, result);
    });
    doc_->On(L"HandleToObject", DISPATCH_METHOD, [this](const FakeCall& call, VARIANT* result) {
      auto found = entities_.find(call.arguments.at(0).text);
      if (found == entities_.end()) return HRESULT(E_FAIL);  // an erased or unknown handle
      return ReturnsObject(found->second)(call, result);
    });
  }

  void TearDown() override {
    g_logPane = nullptr;
    DestroyWindow(pane_);
    g_commandWaitSleep = realSleep_;
    g_busyRetryClock = realClock_;
    g_afterEachSleep = nullptr;
    g_tempPathQuery = GetTempPathW;
    g_modulePathQuery = GetModuleFileNameW;
    if (!routinePath_.empty()) DeleteFileW(WithBackslashes(routinePath_).c_str());
    RemoveDirectoryW(g_tempDirectory.c_str());
    // Leave no quit request behind for the next test.
    MSG message;
    while (PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
  }

  // StartUndoMark answered with `answer`; one that succeeds opens a group (UNDOCTL bit 8).
  FakeHandler MarksUndo(HRESULT answer) {
    return [this, answer](const FakeCall&, VARIANT*) {
      if (SUCCEEDED(answer)) undoControl_ |= 8;
      return answer;
    };
  }

  // A text given to SendCommand, as AutoCAD and the routine take it.
  void Received(const std::wstring& text) {
    if (text != kEscapes && paneAtFirstSend_.empty()) paneAtFirstSend_ = PaneText();
    if (text != kEscapes && routinePath_.empty() && !PathInRoutine(text).empty()) {
      routinePath_ = PathInRoutine(text);
      logSizeAtSend_ = FileSize(WithBackslashes(routinePath_));
    }
    sent_.push_back(text);
    if (text == kStartCommand) {
      commandSentAt_ = static_cast<long>(g_now);
      MoveRoutineOn();
    } else if (text == kEscapes && wroteStart_ && !wroteEnd_ && routine_.endsOnEscape) {
      WriteMarker("#end\r\n");
    }
  }

  // The routine's lines due by now on the fake clock.
  void MoveRoutineOn() {
    if (commandSentAt_ < 0) return;
    const long since = static_cast<long>(g_now) - commandSentAt_;
    if (!wroteStart_ && routine_.startAt >= 0 && since >= routine_.startAt) {
      WriteMarker("#start\r\n" + routine_.records);
      wroteStart_ = true;
    }
    if (wroteStart_ && !wroteEnd_ && routine_.endAt >= 0 && since >= routine_.endAt) WriteMarker("#end\r\n");
    if (otherHand_) otherHand_(since);
  }

  void WriteMarker(const std::string& bytes) {
    if (bytes.rfind("#end", 0) == 0) wroteEnd_ = true;
    // The routine writes only while its log is there (findfile finds files alone).
    DWORD attributes = GetFileAttributesW(routinePath_.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      WriteFile(routinePath_, bytes, L"ab");
    }
  }

  FakeObject* Boundary(const std::wstring& handle, FakeHandler objectId) {
    FakeObject* boundary = world_.Make(L"boundary" + handle);
    boundary->On(L"ObjectID", DISPATCH_PROPERTYGET, std::move(objectId));
    entities_[handle] = boundary;
    return boundary;
  }
  FakeObject* Leader(const std::wstring& handle, const std::wstring& text = L"TEMP") {
    FakeObject* leader = world_.Make(L"leader" + handle);
    leader->On(L"ObjectName", DISPATCH_PROPERTYGET, ReturnsText(L"AcDbMLeader"));
    leader->On(L"TextString", DISPATCH_PROPERTYGET, ReturnsText(text));
    leader->On(L"TextString", DISPATCH_PROPERTYPUT, Returns(S_OK));
    entities_[handle] = leader;
    return leader;
  }
  // A command that starts and ends at once, having written these records.
  void Log(const std::string& records) { routine_.records = records; }

  std::wstring PaneText() const { return ::PaneText(pane_); }

  // The transcript without the layer set-up, the checks and the liveness queries.
  std::vector<std::wstring> LabelCalls() const {
    std::vector<std::wstring> lines;
    for (const std::wstring& line : world_.Lines()) {
      if (line.rfind(L"doc.HandleToObject", 0) == 0 || line.find(L".ObjectID") != std::wstring::npos ||
          line.find(L".TextString") != std::wstring::npos || line.find(L".ObjectName") != std::wstring::npos ||
          line.rfind(L"doc.Regen", 0) == 0) {
        lines.push_back(line);
      }
    }
    return lines;
  }

  size_t Queries() const {
    size_t count = 0;
    for (const FakeCall& call : world_.CallsOf(L"doc", L"GetVariable")) {
      if (call.arguments.at(0).text == L"CMDACTIVE") ++count;
    }
    return count;
  }
  size_t CallCount(const wchar_t* member) const { return world_.CallsOf(L"doc", member).size(); }

  void (*realSleep_)(DWORD) = nullptr;
  ULONGLONG (*realClock_)() = g_busyRetryClock;
  FakeWorld world_;
  FakeObject* doc_ = nullptr;
  FakeObject* layers_ = nullptr;
  FakeObject* layer_ = nullptr;
  FakeObject* app_ = nullptr;
  long undoControl_ = 1;  // UNDOCTL: undo on; StartUndoMark sets bit 8, EndUndoMark clears it
  std::map<std::wstring, FakeObject*> entities_;
  HWND pane_ = nullptr;
  FakeHandler insunits_ = ReturnsI2(4);
  FakeHandler liveness_ = ReturnsI2(0);
  RoutineScript routine_;
  std::function<void(long since)> otherHand_;  // what else happens, by the command's clock
  long commandSentAt_ = -1;
  bool wroteStart_ = false;
  bool wroteEnd_ = false;
  std::vector<std::wstring> sent_;
  std::wstring routinePath_;
  long long logSizeAtSend_ = -2;  // -1: no file when the routine was sent
  std::wstring paneAtLayers_;
  std::wstring paneAtFirstSend_;
};

std::wstring FieldText(const std::wstring& label, const std::wstring& id) {
  return label + L"%<\\AcObjProp Object(%<\\_ObjId " + id + L">%).Area \\f \"%lu2%pr1%ct8[1e-006]\">%m2";
}

std::wstring PutLine(const std::wstring& leader, const std::wstring& text) {
  return leader + L".TextString put(BSTR \"" + text + L"\") named(-3)";
}

// The calls made on one record whose leader gets its label.
std::vector<std::wstring> LabelledRecordCalls(const std::wstring& boundary, const std::wstring& leader,
                                              const std::wstring& text) {
  return {L"doc.HandleToObject method(BSTR \"" + boundary + L"\")",
          L"doc.HandleToObject method(BSTR \"" + leader + L"\")",
          L"leader" + leader + L".ObjectName get()",
          L"leader" + leader + L".TextString get()",
          L"boundary" + boundary + L".ObjectID get()",
          PutLine(L"leader" + leader, text)};
}

std::vector<std::wstring> Joined(std::vector<std::vector<std::wstring>> parts) {
  std::vector<std::wstring> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// ---- The whole run ----------------------------------------------------------

const std::wstring kEscapeLine = L"doc.SendCommand method(BSTR \"\x1b\x1b\")";
const std::wstring kUndoControlLine = L"doc.GetVariable method(BSTR \"UNDOCTL\")";

// The two Esc and the checks before a run, which change nothing, as the fakes
// record them.
std::vector<std::wstring> EscapeAndCheckCalls() {
  return {kEscapeLine, L"doc.ActiveSpace get()", L"doc.ActiveLayer get()", L"layer.Lock get()",
          L"doc.GetVariable method(BSTR \"INSUNITS\")"};
}

// The area layers of a drawing that has none of them: each looked for, added and coloured.
std::vector<std::wstring> LayerCalls() {
  std::vector<std::wstring> lines = {L"doc.Layers get()"};
  const wchar_t* const names[] = {L"AREA_UNDER_2500", L"AREA_2500_4000", L"AREA_OVER_4000", L"AREA_LINE"};
  const int colours[] = {1, 2, 3, 7};
  for (int i = 0; i < 4; ++i) {
    lines.push_back(std::wstring(L"layers.Item method(BSTR \"") + names[i] + L"\")");
    lines.push_back(std::wstring(L"layers.Add method(BSTR \"") + names[i] + L"\")");
    lines.push_back(L"layer.Color put(I2 " + std::to_wstring(colours[i]) + L") named(-3)");
  }
  return lines;
}
const std::wstring kLivenessLine = L"doc.GetVariable method(BSTR \"CMDACTIVE\")";

TEST_F(LeaderRun, WholeSequenceFromLayersToTheClosingPrompt) {
  Boundary(L"2A4", ReturnsI8(2128546176));
  Leader(L"2B0");
  Log("2A4,2B0,\x90(2.5m\x48\x57" "4.0m) A=\r\n");
  routine_.endAt = 2500;  // the person works for 2.5 s, then presses Esc

  RunLeaderClassification(doc_);

  std::vector<std::wstring> expected = EscapeAndCheckCalls();
  expected.push_back(kUndoControlLine);
  expected.push_back(L"doc.StartUndoMark method()");
  for (const std::wstring& line : LayerCalls()) expected.push_back(line);
  for (const std::wstring& text : BuildLeaderRoutineTexts(routinePath_)) {
    expected.push_back(L"doc.SendCommand method(BSTR \"" + text + L"\")");
  }
  expected.push_back(L"doc.SendCommand method(BSTR \"RunContinuousEarthworkLeader\n\")");
  expected.push_back(L"doc.Application get()");  // AutoCAD in front for the picks
  expected.push_back(L"app.HWND get()");
  for (int i = 0; i < 3; ++i) expected.push_back(kLivenessLine);  // at 0, 1 and 2 s of the end phase
  for (const std::wstring& line :
       LabelledRecordCalls(L"2A4", L"2B0", FieldText(kClassLabel2500To4000, L"2128546176"))) {
    expected.push_back(line);
  }
  expected.push_back(L"doc.Regen method(I4 1)");
  expected.push_back(kUndoControlLine);
  expected.push_back(L"doc.EndUndoMark method()");
  EXPECT_EQ(world_.Lines(), expected);
  EXPECT_EQ(g_sleeps, std::vector<DWORD>(50, 50)) << "no start-phase sleep: #start came at once";
  // A result is asked for exactly where one is read, and arrives initialised.
  for (const FakeCall& call : world_.calls) {
    bool readsResult = call.kind == DISPATCH_PROPERTYGET || call.member == L"Add" || call.member == L"Item" ||
                       call.member == L"GetVariable" || call.member == L"HandleToObject";
    EXPECT_EQ(call.resultGiven, readsResult) << DescribeCall(call);
    if (call.resultGiven) {
      EXPECT_EQ(call.resultTypeOnEntry, VT_EMPTY) << DescribeCall(call);
    }
  }

  // The path: the process's temporary directory, slashes forward, old log gone.
  EXPECT_EQ(routinePath_, WithForwardSlashes(g_tempDirectory + L"earthwork_handles.txt"));
  EXPECT_EQ(logSizeAtSend_, 0) << "the tool made the log, empty, before the routine was sent";
  EXPECT_FALSE(FileExists(routinePath_)) << "the log is deleted after reading";

  EXPECT_EQ(paneAtLayers_, kStartMessage) << "the layers come after the checks";
  EXPECT_EQ(paneAtFirstSend_, kStartMessage) << "the start message comes before anything is sent";
  EXPECT_EQ(PaneText(), std::wstring(kStartMessage) + kLabelsSet + kPrompt);
  EXPECT_EQ(world_.Leaks(), L"");
}

TEST_F(LeaderRun, OldLogIsDeletedAfterTheEscapesAndBeforeTheRoutine) {
  std::wstring path = g_tempDirectory + L"earthwork_handles.txt";
  WriteFile(path, "2A4,2B0,4.0m\n");
  long long sizeAtEscape = -2;
  doc_->On(L"SendCommand", DISPATCH_METHOD, [&](const FakeCall& call, VARIANT*) {
    if (call.arguments.at(0).text == kEscapes && sizeAtEscape == -2) sizeAtEscape = FileSize(path);
    Received(call.arguments.at(0).text);
    return S_OK;
  });
  Boundary(L"2A4", ReturnsI8(7));
  Leader(L"2B0");

  RunLeaderClassification(doc_);

  EXPECT_EQ(sizeAtEscape, 13) << "a command still running from an earlier run ends into the old log";
  EXPECT_EQ(logSizeAtSend_, 0) << "the old lines are gone";
  EXPECT_EQ(LabelCalls(), std::vector<std::wstring>{L"doc.Regen method(I4 1)"});
  EXPECT_EQ(PaneText(), std::wstring(kStartMessage) + kNoTargets + kPrompt);
  EXPECT_EQ(world_.Leaks(), L"");
}

TEST_F(LeaderRun, AbsentDocumentDoesNothing) {
  RunLeaderClassification(nullptr);
  EXPECT_TRUE(world_.calls.empty());
  EXPECT_TRUE(world_.lookups.empty());
  EXPECT_EQ(PaneText(), L"");
  EXPECT_TRUE(g_sleeps.empty());
}

TEST_F(LeaderRun, EachClassGetsItsLabelAndTheBoundarysId) {
  Boundary(L"A1", ReturnsI8(-5));
  Boundary(L"A2", ReturnsI8(140737488355328LL));
  Boundary(L"A3", ReturnsI4(-2147483647 - 1));  // a 32-bit id, widened with its sign
  Leader(L"B1");
  Leader(L"B2");
  Leader(L"B3");
  Log("A1,B1,\x90(2.5m\x6c) A=\nA2,B2,(2.5m\x48\x57" "4.0m) A=\r\nA3,B3,(4.0m\x48) A=\n");

  RunLeaderClassification(doc_);

  EXPECT_EQ(LabelCalls(), Joined({
                              LabelledRecordCalls(L"A1", L"B1", FieldText(kClassLabelUnder2500, L"-5")),
                              LabelledRecordCalls(L"A2", L"B2", FieldText(kClassLabel2500To4000, L"140737488355328")),
                              LabelledRecordCalls(L"A3", L"B3", FieldText(kClassLabelOver4000, L"-2147483648")),
                              {L"doc.Regen method(I4 1)"},
                          }));
  EXPECT_EQ(PaneText(), std::wstring(kStartMessage) + kLabelsSet + kPrompt);
  EXPECT_EQ(world_.Leaks(), L"");
}

// An existing class layer that had to be unlocked is said once, after the start
// message and inside the undo mark, before the routine is sent.
TEST_F(LeaderRun, ChangedClassLayerIsSaidOnceInsideTheMark) {
  FakeObject* existing = world_.Make(L"existing");
  layers_->On(L"Item", DISPATCH_METHOD, [&](const FakeCall& call, VARIANT* result) {
    if (call.arguments.at(0).text != L"AREA_2500_4000") return HRESULT(E_INVALIDARG);
    return ReturnsObject(existing)(call, result);
  });
  existing->On(L"Color", DISPATCH_PROPERTYGET, ReturnsI2(2));
  existing->On(L"LayerOn", DISPATCH_PROPERTYGET, ReturnsBool(true));
  existing->On(L"Freeze", DISPATCH_PROPERTYGET, ReturnsBool(false));
  existing->On(L"Lock", DISPATCH_PROPERTYGET, ReturnsBool(true));
  existing->On(L"Lock", DISPATCH_PROPERTYPUT, Returns(S_OK));

  RunLeaderClassification(doc_);

  const std::wstring note = L"注意: 画層の設定を戻しました（AREA_2500_4000: ロック解除）。\r\n";
  EXPECT_EQ(PaneText(), std::wstring(kStartMessage) + note + kNoTargets + kPrompt);
  EXPECT_EQ(paneAtFirstSend_, std::wstring(kStartMessage) + note) << "the note comes before the routine";
  std::vector<std::wstring> order;
  for (const FakeCall& call : world_.calls) {
    if (call.member == L"StartUndoMark" || (call.object == L"existing" && call.kind == DISPATCH_PROPERTYPUT) ||
        (call.member == L"SendCommand" && call.arguments.at(0).text != kEscapes)) {
      order.push_back(call.member);
    }
  }
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order[0], L"StartUndoMark");
  EXPECT_EQ(order[1], L"Lock");
  EXPECT_EQ(order[2], L"SendCommand");
  EXPECT_EQ(world_.Leaks(), L"");
}

// The id of a field comes from Utility.GetObjectIdString(boundary, False), as 64-bit
// AutoCAD gives it; only when that gives no decimal id is ObjectID read.
TEST_F(LeaderRun, FieldIdComesFromGetObjectIdStringFirst) {
  FakeObject* utility = world_.Make(L"utility");
  doc_->On(L"Utility", DISPATCH_PROPERTYGET, ReturnsObject(utility));
  struct Case {
    const char* name;
    FakeHandler idString;
    std::wstring id;
    bool objectIdRead;
  };
  const Case cases[] = {
      {"a decimal id", ReturnsText(L"2814749767106560"), L"2814749767106560", false},
      {"a negative id", ReturnsText(L"-42"), L"-42", false},
      {"refused", Returns(E_FAIL), L"7", true},
      {"not decimal", ReturnsText(L"1F0"), L"7", true},
      {"out of range", ReturnsText(L"99999999999999999999"), L"7", true},
      {"empty", ReturnsText(L""), L"7", true},
  };
  for (const Case& c : cases) {
    utility->On(L"GetObjectIdString", DISPATCH_METHOD, c.idString);
    Boundary(L"A1", ReturnsI8(7));
    Leader(L"B1");
    SetWindowTextW(pane_, L"");
    routinePath_.clear();
    commandSentAt_ = -1;
    wroteStart_ = wroteEnd_ = false;
    world_.calls.clear();
    Log("A1,B1,4.0m\r\n");

    RunLeaderClassification(doc_);

    std::vector<FakeCall> asked = world_.CallsOf(L"utility", L"GetObjectIdString");
    ASSERT_EQ(asked.size(), 1u) << c.name;
    ASSERT_EQ(asked[0].arguments.size(), 2u) << c.name;
    EXPECT_EQ(asked[0].arguments[0].type, VT_BOOL) << c.name;
    EXPECT_EQ(asked[0].arguments[0].integer, 0) << c.name << ": decimal, not hexadecimal";
    EXPECT_EQ(asked[0].arguments[1].object, static_cast<IDispatch*>(entities_[L"A1"])) << c.name;
    EXPECT_EQ(world_.CallsOf(L"boundaryA1", L"ObjectID").size(), c.objectIdRead ? 1u : 0u) << c.name;
    std::vector<FakeCall> texts = world_.CallsOf(L"leaderB1", L"TextString");
    ASSERT_EQ(texts.size(), 2u) << c.name;
    EXPECT_EQ(texts[1].arguments.at(0).text, FieldText(kClassLabelOver4000, c.id)) << c.name;
  }
  EXPECT_EQ(world_.Leaks(), L"");
}

// Records that cannot be labelled are counted after the closing message, whether
// or not another record was labelled.
TEST_F(LeaderRun, RecordsNotLabelledAreCountedInTheWarning) {
  struct Case {
    const char* name;
    std::string records;
    const wchar_t* closing;
    int notLabelled;
    int leftTemp;  // leaders still reading "TEMP"
  };
  const Case cases[] = {
      {"the only leader erased", "A1,B9,4.0m\r\n", kNoTargets, 1, 0},
      {"one of two leaders erased", "A1,B9,4.0m\r\nA1,B1,4.0m\r\n", kLabelsSet, 1, 0},
      {"a leader no longer reading TEMP", "A1,B2,4.0m\r\n", kNoTargets, 1, 0},
      {"the put refused: that leader still reads TEMP", "A1,B3,4.0m\r\nA1,B1,4.0m\r\n", kLabelsSet, 1, 1},
      {"the same leader refused twice is one TEMP", "A1,B3,4.0m\r\nA1,b3,2.5m\r\n", kNoTargets, 2, 1},
      {"two records for one leader: the first labels it", "A1,B1,4.0m\r\nA1,b1,2.5m\r\n", kLabelsSet, 1, 0},
      {"unusable lines are no records", "A1\r\n,B1\r\nA1,B1,4.0m\r\n", kLabelsSet, 0, 0},
  };
  Boundary(L"A1", ReturnsI8(11));
  for (const Case& c : cases) {
    FakeObject* b1 = Leader(L"B1");
    entities_[L"b1"] = b1;
    Leader(L"B2", L"盛土③(4.0m以上) A=5.0m2");
    FakeObject* b3 = Leader(L"B3");
    b3->On(L"TextString", DISPATCH_PROPERTYPUT, Returns(E_FAIL));
    entities_[L"b3"] = b3;
    SetWindowTextW(pane_, L"");
    routinePath_.clear();
    commandSentAt_ = -1;
    wroteStart_ = wroteEnd_ = false;
    Log(c.records);

    RunLeaderClassification(doc_);

    std::wstring expected = std::wstring(kStartMessage) + c.closing;
    if (c.notLabelled > 0) expected += PartialWarning(c.notLabelled);
    if (c.leftTemp > 0) expected += TempWarning(c.leftTemp);
    EXPECT_EQ(PaneText(), expected + kPrompt) << c.name;
    EXPECT_FALSE(FileExists(routinePath_)) << c.name;
  }
  EXPECT_EQ(world_.Leaks(), L"") << "every object obtained is released";
}

// A foreign line naming a leader labelled already: that leader keeps its first
// label; only multileaders still showing "TEMP" are written.
TEST_F(LeaderRun, LeaderAlreadyLabelledIsNotWrittenAgain) {
  Boundary(L"A1", ReturnsI8(1));
  Boundary(L"A2", ReturnsI8(2));
  FakeObject* leader = Leader(L"B1");
  leader->On(L"TextString", DISPATCH_PROPERTYGET,
             InTurn({ReturnsText(L"TEMP"), ReturnsText(L"盛土③(4.0m以上) A=0.0m2")}));
  FakeObject* line = world_.Make(L"line");
  line->On(L"ObjectName", DISPATCH_PROPERTYGET, ReturnsText(L"AcDbLine"));
  entities_[L"C1"] = line;
  Log("A1,B1,4.0m\r\nA2,B1,2.5m\r\nA2,C1,2.5m\r\n");

  RunLeaderClassification(doc_);

  std::vector<FakeCall> puts = world_.CallsOf(L"leaderB1", L"TextString");
  ASSERT_EQ(puts.size(), 2u) << "one get and one put";
  EXPECT_EQ(puts[1].arguments.at(0).text, FieldText(kClassLabelOver4000, L"1"));
  EXPECT_TRUE(world_.CallsOf(L"line", L"TextString").empty()) << "no text asked of or given to a line";
  EXPECT_EQ(PaneText(), std::wstring(kStartMessage) + kLabelsSet + PartialWarning(2) + kPrompt);
  EXPECT_EQ(world_.Leaks(), L"");
}

// ---- Before anything is sent: the checks, the undo mark -----------------------

// Refused with nothing changed: only the two Esc sent, no layer touched (a locked
// AREA_* layer stays locked), no undo mark.
TEST_F(LeaderRun, LockedCurrentLayerSendsOnlyTheEscapes) {
  layer_->On(L"Lock", DISPATCH_PROPERTYGET, ReturnsBool(true));
  RunLeaderClassification(doc_);
  EXPECT_EQ(sent_, std::vector<std::wstring>{kEscapes});
  EXPECT_EQ(CallCount(L"Layers"), 0u);
  EXPECT_TRUE(world_.CallsOf(L"layer", L"Lock").size() == 1u) << "read, never put";
  EXPECT_EQ(CallCount(L"StartUndoMark"), 0u);
  EXPECT_EQ(PaneText(), std::wstring(kStartMessage) +
                            L"エラー: 現在の画層がロックされているため作図できません。ロックを解除するか現在の画層を変更してから、もう一度押してください。\r\n");
  EXPECT_FALSE(FileExists(g_tempDirectory + L"earthwork_handles.txt")) << "no log made";
  EXPECT_EQ(world_.Leaks(), L"");
}

TEST_F(LeaderRun, DrawingInMetresIsWarnedOfAndTheRunGoesOn) {
  insunits_ = ReturnsI2(6);
  Boundary(L"A1", ReturnsI8(3));
  Leader(L"B1");
  Log("A1,B1,4.0m\r\n");
  RunLeaderClassification(doc_);
  EXPECT_EQ(PaneText(), std::wstring(kStartMessage) +
                            L"警告: 図面の単位がミリメートルではありません（INSUNITS=6）。幅の区分（2500/4000）と面積は、1単位を1mmとして求めます。\r\n" +
                            kLabelsSet + kPrompt);
  EXPECT_EQ(world_.Leaks(), L"");
}

// The undo mark: opened after the escapes and the log, before the routine; closed
// last on every way out while AutoCAD is there; never closed when it did not open.
struct UndoCase {
  const char* name;
  HRESULT startMark;
  RoutineScript routine;
  bool close;  // the window is closed during the wait
  bool endMarkCalled;
};

class UndoMarkRun : public LeaderRun, public ::testing::WithParamInterface<UndoCase> {};

TEST_P(UndoMarkRun, SpansTheRunOnEveryWayOut) {
  const UndoCase& c = GetParam();
  doc_->On(L"StartUndoMark", DISPATCH_METHOD, MarksUndo(c.startMark));
  Boundary(L"A1", ReturnsI8(3));
  Leader(L"B1");
  routine_ = c.routine;
  if (c.close) {
    liveness_ = [](const FakeCall& call, VARIANT* result) {
      PostQuitMessage(0);
      return ReturnsI2(0)(call, result);
    };
  }

  RunLeaderClassification(doc_);

  std::vector<std::wstring> members;
  for (const FakeCall& call : world_.calls) {
    if (call.object != L"doc" || call.member == L"GetVariable" || call.member == L"HandleToObject" ||
        call.member == L"Layers" || call.member == L"ActiveLayer" || call.member == L"ActiveSpace" ||
        call.member == L"Application") {
      continue;
    }
    if (call.member == L"SendCommand") {
      const std::wstring& text = call.arguments.at(0).text;
      members.push_back(text == kEscapes ? L"Esc" : text == kStartCommand ? L"start" : L"routine");
    } else {
      members.push_back(call.member);
    }
  }
  std::vector<std::wstring> expected = {L"Esc", L"StartUndoMark"};
  expected.insert(expected.end(), BuildLeaderRoutineTexts(L"").size(), L"routine");
  expected.push_back(L"start");
  if (c.routine.startAt < 0) expected.push_back(L"Esc");  // nothing of the run goes on
  if (c.close) expected.push_back(L"Esc");                // the command is ended
  if (c.routine.startAt >= 0) expected.push_back(L"Regen");
  if (c.endMarkCalled) expected.push_back(L"EndUndoMark");
  EXPECT_EQ(members, expected);
  EXPECT_EQ(world_.CallsOf(L"leaderB1", L"TextString").size(), c.routine.startAt >= 0 ? 2u : 0u);
  EXPECT_FALSE(FileExists(routinePath_));
  EXPECT_EQ(world_.Leaks(), L"");
}

INSTANTIATE_TEST_SUITE_P(
    WaysOut, UndoMarkRun,
    ::testing::Values(UndoCase{"labels written", S_OK, {0, 0, "A1,B1,4.0m\r\n", true}, false, true},
                      UndoCase{"the command never starts", S_OK, {-1, -1, "", true}, false, true},
                      UndoCase{"the window closed", S_OK, {0, -1, "A1,B1,4.0m\r\n", true}, true, true},
                      UndoCase{"a mark that does not open is no error", E_FAIL, {0, 0, "A1,B1,4.0m\r\n", true},
                               false, false}));

TEST_F(LeaderRun, LogWithoutRecordsFindsNoTargets) {
  RunLeaderClassification(doc_);
  EXPECT_FALSE(FileExists(routinePath_));
  EXPECT_EQ(LabelCalls(), std::vector<std::wstring>{L"doc.Regen method(I4 1)"});
  EXPECT_EQ(PaneText(), std::wstring(kStartMessage) + kNoTargets + kPrompt);
  EXPECT_EQ(world_.Leaks(), L"");
}

// A regeneration that did not happen is not reported as one.
TEST_F(LeaderRun, FailingRegenIsNotReportedAsARedraw) {
  doc_->On(L"Regen", DISPATCH_METHOD, Returns(E_FAIL));
  RunLeaderClassification(doc_);
  EXPECT_EQ(PaneText(), std::wstring(kStartMessage) + kNoTargetsNotRedrawn + kNotRedrawn + kPrompt);
  EXPECT_EQ(CallCount(L"EndUndoMark"), 1u);
  EXPECT_EQ(world_.Leaks(), L"");
}

// A document whose HandleToObject gives, in turn, "boundary" and "leader", or
// what a case puts in their place (a null handler keeps the object).
struct RecordFakes {
  FakeObject* doc;
  FakeObject* boundary;
  FakeObject* leader;
};

RecordFakes MakeRecordFakes(FakeWorld& world, FakeHandler boundaryLookup, FakeHandler leaderLookup,
                            FakeHandler objectId, FakeHandler textPut) {
  RecordFakes fakes = {world.Make(L"doc"), world.Make(L"boundary"), world.Make(L"leader")};
  fakes.boundary->On(L"ObjectID", DISPATCH_PROPERTYGET, objectId);
  fakes.leader->On(L"TextString", DISPATCH_PROPERTYPUT, textPut);
  fakes.leader->On(L"ObjectName", DISPATCH_PROPERTYGET, ReturnsText(L"AcDbMLeader"));
  fakes.leader->On(L"TextString", DISPATCH_PROPERTYGET, ReturnsText(L"TEMP"));
  fakes.doc->On(L"HandleToObject", DISPATCH_METHOD,
                InTurn({boundaryLookup ? boundaryLookup : ReturnsObject(fakes.boundary),
                        leaderLookup ? leaderLookup : ReturnsObject(fakes.leader)}));
  return fakes;
}

// An allowance for refused calls with nothing left: a refusal is given up at once.
BusyRetry SpentRetry() {
  BusyRetry retry;
  retry.spentMs = kRunEndBusyLimitMs;
  return retry;
}

// One record "A1,B1" against a document whose boundary lookup or id read goes
// wrong: without a boundary the record is passed over; with the leader read as
// "TEMP" and no id, the leader is left reading "TEMP".
TEST(ApplyAreaLabel, UnusableBoundaryLeavesTheLeaderUnlabelled) {
  struct Case {
    const char* name;
    FakeHandler boundaryLookup;  // null: the boundary object
    FakeHandler objectId;
    bool idRead;                 // the boundary's ObjectID is asked for
  };
  const Case cases[] = {
      {"ObjectID read fails", nullptr, Returns(E_FAIL), true},
      {"ObjectID as text", nullptr, ReturnsText(L"42"), true},
      {"ObjectID as a 16-bit integer", nullptr, ReturnsI2(42), true},
      {"ObjectID as a real", nullptr, [](const FakeCall&, VARIANT* result) {
         if (result) {
           result->vt = VT_R8;
           result->dblVal = 42;
         }
         return HRESULT(S_OK);
       }, true},
      {"ObjectID refused as busy, nothing left to wait", nullptr, Returns(RPC_E_CALL_REJECTED), true},
      {"boundary lookup gives nothing", Returns(S_OK), ReturnsI8(1), false},
      {"boundary lookup gives a null object", ReturnsNullObject(), ReturnsI8(1), false},
      {"boundary lookup gives text", ReturnsText(L"2A4"), ReturnsI8(1), false},
  };
  for (const Case& c : cases) {
    FakeWorld world;
    RecordFakes fakes = MakeRecordFakes(world, c.boundaryLookup, nullptr, c.objectId, Returns(S_OK));
    HandleLogRecord record{L"A1", L"B1", kClassLabelOver4000};
    BusyRetry retry = SpentRetry();
    EXPECT_EQ(ApplyAreaLabel(fakes.doc, record, retry), c.idRead ? LabelOutcome::LeftTemp : LabelOutcome::PassedOver)
        << c.name;
    std::vector<std::wstring> expected = {L"doc.HandleToObject method(BSTR \"A1\")",
                                          L"doc.HandleToObject method(BSTR \"B1\")"};
    if (c.idRead) {
      expected.push_back(L"leader.ObjectName get()");
      expected.push_back(L"leader.TextString get()");
      expected.push_back(L"boundary.ObjectID get()");
    }
    EXPECT_EQ(world.Lines(), expected) << c.name;
    EXPECT_EQ(world.Leaks(), L"") << c.name;
  }
}

TEST_F(LeaderRun, FailedBoundaryLookupSkipsTheLeaderLookup) {
  Leader(L"B1");
  HandleLogRecord record{L"A1", L"B1", kClassLabelOver4000};
  BusyRetry retry;
  EXPECT_EQ(ApplyAreaLabel(doc_, record, retry), LabelOutcome::PassedOver);
  EXPECT_EQ(world_.Lines(), std::vector<std::wstring>{L"doc.HandleToObject method(BSTR \"A1\")"});
  EXPECT_EQ(world_.Leaks(), L"");
}

// Only a multileader still showing the routine's "TEMP" is the routine's and
// unlabelled: anything else is passed over before the boundary is asked anything.
TEST(ApplyAreaLabel, OnlyAPlaceholderMultileaderIsLabelled) {
  struct Case {
    const char* name;
    FakeHandler objectName;
    FakeHandler text;
    LabelOutcome outcome;
    size_t calls;
  };
  const Case cases[] = {
      {"a multileader reading TEMP", ReturnsText(L"AcDbMLeader"), ReturnsText(L"TEMP"), LabelOutcome::Labelled, 6},
      {"a multileader labelled already", ReturnsText(L"AcDbMLeader"), ReturnsText(L"盛土③(4.0m以上) A=1.0m2"),
       LabelOutcome::PassedOver, 4},
      {"a multileader reading temp", ReturnsText(L"AcDbMLeader"), ReturnsText(L"temp"), LabelOutcome::PassedOver, 4},
      {"its text unreadable", ReturnsText(L"AcDbMLeader"), Returns(E_FAIL), LabelOutcome::PassedOver, 4},
      {"its text not a string", ReturnsText(L"AcDbMLeader"), ReturnsI2(0), LabelOutcome::PassedOver, 4},
      {"its text finds AutoCAD gone", ReturnsText(L"AcDbMLeader"), Returns(RPC_E_DISCONNECTED),
       LabelOutcome::ServerGone, 4},
      {"a text entity reading TEMP", ReturnsText(L"AcDbMText"), ReturnsText(L"TEMP"), LabelOutcome::PassedOver, 3},
      {"its kind unreadable", Returns(E_FAIL), ReturnsText(L"TEMP"), LabelOutcome::PassedOver, 3},
  };
  for (const Case& c : cases) {
    FakeWorld world;
    RecordFakes fakes = MakeRecordFakes(world, nullptr, nullptr, ReturnsI8(3), Returns(S_OK));
    fakes.leader->On(L"ObjectName", DISPATCH_PROPERTYGET, c.objectName);
    fakes.leader->On(L"TextString", DISPATCH_PROPERTYGET, c.text);
    HandleLogRecord record{L"A1", L"B1", kClassLabelOver4000};
    BusyRetry retry = SpentRetry();
    EXPECT_EQ(ApplyAreaLabel(fakes.doc, record, retry), c.outcome) << c.name;
    EXPECT_EQ(world.calls.size(), c.calls) << c.name;
    EXPECT_EQ(world.Leaks(), L"") << c.name;
  }
}

// A record counts only when its text reached the leader.
TEST(ApplyAreaLabel, TextPutDecidesWhetherTheRecordCounts) {
  struct Case {
    const char* name;
    HRESULT put;
    LabelOutcome outcome;
  };
  const Case cases[] = {
      {"put succeeds", S_OK, LabelOutcome::Labelled},
      {"put succeeds with S_FALSE", S_FALSE, LabelOutcome::Labelled},
      {"put fails", E_FAIL, LabelOutcome::LeftTemp},
      {"put raises an exception", DISP_E_EXCEPTION, LabelOutcome::LeftTemp},
      {"put refused as busy, nothing left to wait", RPC_E_CALL_REJECTED, LabelOutcome::LeftTemp},
      {"put finds AutoCAD gone", RPC_E_DISCONNECTED, LabelOutcome::ServerGone},
  };
  for (const Case& c : cases) {
    FakeWorld world;
    RecordFakes fakes = MakeRecordFakes(world, nullptr, nullptr, ReturnsI8(3), Returns(c.put));
    HandleLogRecord record{L"A1", L"B1", kClassLabelOver4000};
    BusyRetry retry = SpentRetry();
    EXPECT_EQ(ApplyAreaLabel(fakes.doc, record, retry), c.outcome) << c.name;
    EXPECT_EQ(world.CallsOf(L"leader", L"TextString").size(), 2u) << c.name << ": its get and its put";
    EXPECT_EQ(world.Leaks(), L"") << c.name;
  }
}

// AutoCAD gone at any of the record's calls: no further call is made.
TEST(ApplyAreaLabel, ServerGoneAtAnyStepIsReported) {
  struct Case {
    const char* name;
    FakeHandler boundaryLookup;  // null: the boundary object
    FakeHandler leaderLookup;    // null: the leader object
    FakeHandler objectId;
    size_t calls;
  };
  const HRESULT gone = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);
  const Case cases[] = {
      {"boundary lookup", Returns(gone), nullptr, ReturnsI8(1), 1},
      {"leader lookup", nullptr, Returns(gone), ReturnsI8(1), 2},
      {"ObjectID read", nullptr, nullptr, Returns(gone), 5},
  };
  for (const Case& c : cases) {
    FakeWorld world;
    RecordFakes fakes =
        MakeRecordFakes(world, c.boundaryLookup, c.leaderLookup, c.objectId, Returns(S_OK));
    HandleLogRecord record{L"A1", L"B1", kClassLabelOver4000};
    BusyRetry retry;
    EXPECT_EQ(ApplyAreaLabel(fakes.doc, record, retry), LabelOutcome::ServerGone) << c.name;
    EXPECT_EQ(world.calls.size(), c.calls) << c.name;
    EXPECT_EQ(world.Leaks(), L"") << c.name;
  }
}


// ---- The wait, on the fake clock ---------------------------------------------

struct WaitCase {
  const char* name;
  RoutineScript routine;
  FakeHandler liveness;          // null: AutoCAD answers
  WaitOutcome outcome;
  std::vector<DWORD> sleeps;
  size_t queries;                // liveness queries
};

std::vector<DWORD> Sleeps(std::vector<std::pair<size_t, DWORD>> runs) {
  std::vector<DWORD> sleeps;
  for (auto& run : runs) sleeps.insert(sleeps.end(), run.first, run.second);
  return sleeps;
}

class WaitRun : public LeaderRun, public ::testing::WithParamInterface<WaitCase> {};

// The wait alone, the command sent at 0 ms: its outcome, its sleeps and its queries.
TEST_P(WaitRun, OutcomeSleepsAndQueries) {
  const WaitCase& c = GetParam();
  routinePath_ = WithForwardSlashes(g_tempDirectory + L"earthwork_handles.txt");
  ASSERT_TRUE(CreateEmptyHandleLog(routinePath_));
  routine_ = c.routine;
  if (c.liveness) liveness_ = c.liveness;
  Received(kStartCommand);

  HandleLogWatch watch;
  QuitRequest quit;
  EXPECT_EQ(WaitForLeaderCommand(doc_, routinePath_, watch, quit), c.outcome);
  EXPECT_EQ(g_sleeps, c.sleeps);
  EXPECT_EQ(Queries(), c.queries);
  EXPECT_FALSE(quit.seen);
  EXPECT_EQ(PaneText(), L"");
  EXPECT_EQ(world_.Leaks(), L"");
}

const HRESULT kGone = HRESULT_FROM_WIN32(RPC_S_SERVER_UNAVAILABLE);

INSTANTIATE_TEST_SUITE_P(
    Outcomes, WaitRun,
    ::testing::Values(
        WaitCase{"started and ended at once: no sleep, no query", {0, 0, "", true}, nullptr, WaitOutcome::Ended, {}, 0},
        WaitCase{"started after 2 s, ended 1.5 s later", {2000, 3500, "", true}, nullptr, WaitOutcome::Ended,
                 Sleeps({{20, 100}, {30, 50}}), 4},
        WaitCase{"never started: 50 sleeps, then the log is looked at once more", {-1, -1, "", true}, nullptr,
                 WaitOutcome::NotStarted, Sleeps({{50, 100}}), 5},
        WaitCase{"started at the limit itself", {5000, 5000, "", true}, nullptr, WaitOutcome::Ended,
                 Sleeps({{50, 100}}), 5},
        WaitCase{"started after the limit", {5100, 5100, "", true}, nullptr, WaitOutcome::NotStarted,
                 Sleeps({{50, 100}}), 5},
        WaitCase{"a refused query is no news", {0, 1500, "", true}, Returns(RPC_E_CALL_REJECTED),
                 WaitOutcome::Ended, Sleeps({{30, 50}}), 2},
        WaitCase{"a failed query is no news", {0, 1500, "", true}, Returns(E_FAIL), WaitOutcome::Ended,
                 Sleeps({{30, 50}}), 2},
        WaitCase{"gone at the first query of the start phase", {-1, -1, "", true}, Returns(kGone),
                 WaitOutcome::ServerGone, {}, 1},
        WaitCase{"gone a second into the end phase", {0, -1, "", true},
                 InTurn({ReturnsI2(0), Returns(RPC_E_DISCONNECTED)}), WaitOutcome::ServerGone,
                 Sleeps({{20, 50}}), 2}));

// The person never ends the command: 36000 end-phase sleeps, one warning, labels
// from the log as it stands; the command is left running (it ends at the
// person's next pick, finding the log gone).
TEST_F(LeaderRun, TimeOutWarnsOnceAndLabelsFromTheLogAsItStands) {
  Boundary(L"A1", ReturnsI8(9));
  Leader(L"B1");
  Log("A1,B1,4.0m\r\n");
  routine_.endAt = -1;

  RunLeaderClassification(doc_);

  EXPECT_EQ(g_sleeps, std::vector<DWORD>(36000, 50));
  EXPECT_EQ(Queries(), 1800u) << "one a second";
  EXPECT_EQ(PaneText(), std::wstring(kStartMessage) + kTimeOut + kLabelsSet + kPrompt);
  EXPECT_EQ(world_.CallsOf(L"leaderB1", L"TextString").size(), 2u);
  EXPECT_EQ(sent_.size(), kSentPerRun) << "no Esc after the command was started";
  EXPECT_FALSE(FileExists(routinePath_));
  EXPECT_EQ(CallCount(L"EndUndoMark"), 1u);
  EXPECT_EQ(world_.Leaks(), L"");
}

// No "#start" within 5 s: the error with the path, two Esc, the log deleted, the
// prompt; nothing is read or labelled.
TEST_F(LeaderRun, CommandThatNeverStartsEndsTheRunWithTheError) {
  routine_.startAt = -1;
  RunLeaderClassification(doc_);
  EXPECT_EQ(sent_.size(), kSentPerRun + 1);
  EXPECT_EQ(sent_.back(), kEscapes);
  EXPECT_EQ(g_sleeps, std::vector<DWORD>(50, 100));
  EXPECT_EQ(CallCount(L"Regen"), 0u);
  EXPECT_EQ(CallCount(L"HandleToObject"), 0u);
  EXPECT_FALSE(FileExists(routinePath_));
  EXPECT_EQ(PaneText(), std::wstring(kStartMessage) +
                            L"エラー: AutoCADでコマンドが開始されなかったか、ハンドルログに書き込めませんでした（" +
                            routinePath_ + L"）。処理を中断します。\r\n" + kPrompt);
  EXPECT_EQ(world_.Leaks(), L"");
}

// AutoCAD gone when the command never started, at the Esc or at the closing of
// the mark: the error, then the connection-lost line, then the prompt.
TEST_F(LeaderRun, CommandThatNeverStartsWithAutoCadGoneSaysTheConnectionIsLost) {
  const HRESULT gone = RPC_E_DISCONNECTED;
  for (bool goneAtEscape : {true, false}) {
    SetWindowTextW(pane_, L"");
    routinePath_.clear();
    commandSentAt_ = -1;
    sent_.clear();
    undoControl_ = 1;
    routine_.startAt = -1;
    doc_->On(L"SendCommand", DISPATCH_METHOD, [&](const FakeCall& call, VARIANT*) {
      Received(call.arguments.at(0).text);
      return goneAtEscape && commandSentAt_ >= 0 && sent_.back() == kEscapes ? gone : S_OK;
    });
    doc_->On(L"EndUndoMark", DISPATCH_METHOD, Returns(goneAtEscape ? S_OK : gone));

    RunLeaderClassification(doc_);

    EXPECT_EQ(sent_.back(), kEscapes) << goneAtEscape;
    EXPECT_EQ(CallCount(L"EndUndoMark"), goneAtEscape ? 0u : 1u) << goneAtEscape;
    EXPECT_FALSE(FileExists(routinePath_)) << goneAtEscape;
    EXPECT_EQ(PaneText(), std::wstring(kStartMessage) +
                              L"エラー: AutoCADでコマンドが開始されなかったか、ハンドルログに書き込めませんでした（" +
                              routinePath_ + L"）。処理を中断します。\r\n" + kConnectionLost + kPrompt)
        << goneAtEscape;
    world_.calls.clear();
  }
  EXPECT_EQ(world_.Leaks(), L"");
}

// The routine's last text not taken (refused as busy past the allowance, or
// failed): a routine defined in part would start and never write its "#end", so
// its command's name is never sent and the run ends as a command that never
// started: the error, two Esc, the log deleted, the mark closed, the prompt.
TEST_F(LeaderRun, RoutineTextNotTakenEndsTheRunBeforeTheCommand) {
  for (HRESULT answer : {HRESULT(RPC_E_CALL_REJECTED), HRESULT(E_FAIL)}) {
    SetWindowTextW(pane_, L"");
    routinePath_.clear();
    sent_.clear();
    undoControl_ = 1;
    g_sleeps.clear();
    world_.calls.clear();
    size_t routineTexts = 0;
    std::wstring refused;  // the routine's last text, refused whenever it comes
    doc_->On(L"SendCommand", DISPATCH_METHOD, [&](const FakeCall& call, VARIANT*) {
      const std::wstring& text = call.arguments.at(0).text;
      if (text != kEscapes && refused.empty() && ++routineTexts == kSentPerRun - 2) refused = text;
      if (routinePath_.empty()) routinePath_ = PathInRoutine(text);  // whichever text names it
      if (text == refused) return answer;
      Received(text);
      return S_OK;
    });

    RunLeaderClassification(doc_);

    EXPECT_EQ(std::count(sent_.begin(), sent_.end(), std::wstring(kStartCommand)), 0) << answer;
    EXPECT_EQ(sent_.back(), kEscapes) << answer;
    const size_t tries = answer == RPC_E_CALL_REJECTED ? 301u : 1u;  // busy: tried for 30 s
    // The Esc, the texts before, the last one's tries, the Esc.
    EXPECT_EQ(CallCount(L"SendCommand"), 1u + (kSentPerRun - 3) + tries + 1u) << answer;
    EXPECT_EQ(CallCount(L"EndUndoMark"), 1u) << answer;
    EXPECT_EQ(CallCount(L"HandleToObject"), 0u) << answer;
    ASSERT_FALSE(routinePath_.empty());
    EXPECT_FALSE(FileExists(routinePath_)) << answer;
    EXPECT_EQ(PaneText(), std::wstring(kStartMessage) +
                              L"エラー: AutoCADでコマンドが開始されなかったか、ハンドルログに書き込めませんでした（" +
                              routinePath_ + L"）。処理を中断します。\r\n" + kPrompt)
        << answer;
  }
  EXPECT_EQ(world_.Leaks(), L"");
}

// A routine text refused as busy for a while is sent again until it is taken,
// and the run goes on as usual.
TEST_F(LeaderRun, RoutineTextRefusedForAWhileIsSentAgain) {
  int refusals = 0;
  doc_->On(L"SendCommand", DISPATCH_METHOD, [&](const FakeCall& call, VARIANT*) {
    const std::wstring& text = call.arguments.at(0).text;
    if (text != kEscapes && sent_.size() == 2 && refusals < 2) {
      ++refusals;
      return HRESULT(RPC_E_CALL_REJECTED);
    }
    Received(text);
    return S_OK;
  });

  RunLeaderClassification(doc_);

  EXPECT_EQ(refusals, 2);
  EXPECT_EQ(sent_.size(), kSentPerRun);
  EXPECT_EQ(std::count(sent_.begin(), sent_.end(), std::wstring(kStartCommand)), 1);
  EXPECT_EQ(PaneText().find(L"エラー"), std::wstring::npos) << PaneText();
  EXPECT_EQ(world_.Leaks(), L"");
}

// The window closed during the wait: the pump takes the quit, two Esc end the
// command (whose handler writes "#end"), its records are labelled, the log is
// deleted, and the quit is posted again. A log another hand deletes after the
// close is warned of, as during the wait.
TEST_F(LeaderRun, CloseDuringTheWaitEndsTheCommandAndLabelsItsRecords) {
  struct Case {
    const char* name;
    bool endsOnEscape;
    std::vector<DWORD> sleepsAfterClose;
    bool deletedAtEscape;
  };
  const Case cases[] = {
      {"the command writes #end at once", true, {}, false},
      {"no #end comes: 2 s of sleeps at most", false, std::vector<DWORD>(40, 50), false},
      {"the log deleted at the Esc: gone at two looks", false, {50}, true},
  };
  for (const Case& c : cases) {
    SetWindowTextW(pane_, L"");
    routinePath_.clear();
    commandSentAt_ = -1;
    wroteStart_ = wroteEnd_ = false;
    sent_.clear();
    g_sleeps.clear();
    Boundary(L"A1", ReturnsI8(9));
    Leader(L"B1");
    routine_ = RoutineScript{0, -1, "A1,B1,4.0m\r\n", c.endsOnEscape};
    liveness_ = InTurn({ReturnsI2(0), [](const FakeCall& call, VARIANT* result) {
                          PostQuitMessage(3);
                          return ReturnsI2(0)(call, result);
                        }});
    doc_->On(L"SendCommand", DISPATCH_METHOD, [&](const FakeCall& call, VARIANT*) {
      const std::wstring& text = call.arguments.at(0).text;
      Received(text);
      if (c.deletedAtEscape && text == kEscapes && commandSentAt_ >= 0) DeleteFileW(routinePath_.c_str());
      return S_OK;
    });

    RunLeaderClassification(doc_);

    std::vector<DWORD> sleeps(21, 50);  // the quit comes with the second query, at 1 s
    sleeps.insert(sleeps.end(), c.sleepsAfterClose.begin(), c.sleepsAfterClose.end());
    EXPECT_EQ(g_sleeps, sleeps) << c.name;
    ASSERT_EQ(sent_.size(), kSentPerRun + 1) << c.name;
    EXPECT_EQ(sent_.back(), kEscapes) << c.name;
    EXPECT_EQ(PutLine(L"leaderB1", FieldText(kClassLabelOver4000, L"9")), LabelCalls().at(5)) << c.name;
    EXPECT_FALSE(FileExists(routinePath_)) << c.name;
    const std::wstring warning = c.deletedAtEscape ? LogLostWarning(routinePath_) : L"";
    EXPECT_EQ(PaneText(), std::wstring(kStartMessage) + warning + kLabelsSet + kPrompt) << c.name;
    MSG message;
    ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << c.name;
    EXPECT_EQ(message.wParam, 3u) << c.name;
    world_.calls.clear();
  }
  EXPECT_EQ(world_.Leaks(), L"");
}

LRESULT CALLBACK MainLikeProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// The user closes the main window while the command runs: the close is
// dispatched by the wait's pump, the pane goes with the window, and the run
// still ends the command, labels, deletes the log and regenerates before the
// quit goes on.
TEST_F(LeaderRun, ClosingTheWindowDuringTheWaitFinishesTheRunAndQuits) {
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = MainLikeProcedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"LeadersMainLike";
  RegisterClassW(&windowClass);
  HWND window = CreateWindowExW(0, L"LeadersMainLike", L"", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200,
                                nullptr, nullptr, windowClass.hInstance, nullptr);
  ASSERT_NE(window, nullptr);
  HWND pane = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | ES_MULTILINE | ES_READONLY, 0, 0, 200, 100,
                              window, nullptr, nullptr, nullptr);
  ASSERT_NE(pane, nullptr);
  g_logPane = pane;
  Boundary(L"A1", ReturnsI8(9));
  Leader(L"B1");
  Log("A1,B1,4.0m\r\n");
  routine_.endAt = -1;
  liveness_ = [window](const FakeCall& call, VARIANT* result) {
    PostMessageW(window, WM_CLOSE, 0, 0);
    return ReturnsI2(0)(call, result);
  };

  RunLeaderClassification(doc_);

  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(IsWindow(pane));
  EXPECT_EQ(sent_.back(), kEscapes);
  EXPECT_EQ(world_.CallsOf(L"leaderB1", L"TextString").size(), 2u);
  EXPECT_EQ(CallCount(L"Regen"), 1u);
  EXPECT_EQ(CallCount(L"EndUndoMark"), 1u);
  EXPECT_FALSE(FileExists(routinePath_));
  MSG message;
  ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(message.wParam, 0u);
  EXPECT_EQ(world_.Leaks(), L"");
}

// AutoCAD goes away during the wait or the labelling: the connection-lost line
// stands in for the closing message, the log is still deleted, the prompt
// follows, and no call is made after the one that found it gone (no EndUndoMark).
TEST_F(LeaderRun, ServerGoneEndsTheRunWithTheConnectionLostLine) {
  struct Case {
    const char* name;
    FakeHandler liveness;
    FakeHandler leaderLookup;  // of B1; null: the leader
    FakeHandler regen;
    long startAt;
    const wchar_t* lastCall;
  };
  const HRESULT gone = RPC_E_DISCONNECTED;
  const Case cases[] = {
      {"gone in the start phase", Returns(gone), nullptr, Returns(S_OK), -1, L"GetVariable"},
      {"gone in the end phase", InTurn({ReturnsI2(0), Returns(HRESULT_FROM_WIN32(RPC_S_CALL_FAILED))}), nullptr,
       Returns(S_OK), 0, L"GetVariable"},
      {"gone at the first record", ReturnsI2(0), Returns(gone), Returns(S_OK), 0, L"HandleToObject"},
      {"gone at the regeneration", ReturnsI2(0), nullptr, Returns(gone), 0, L"Regen"},
      {"gone at the undo mark", ReturnsI2(0), nullptr, Returns(S_OK), 0, L"StartUndoMark"},
  };
  for (const Case& c : cases) {
    SetWindowTextW(pane_, L"");
    routinePath_.clear();
    commandSentAt_ = -1;
    wroteStart_ = wroteEnd_ = false;
    sent_.clear();
    world_.calls.clear();
    Boundary(L"A1", ReturnsI8(9));
    Boundary(L"A2", ReturnsI8(8));
    Leader(L"B2");
    FakeObject* b1 = Leader(L"B1");
    doc_->On(L"HandleToObject", DISPATCH_METHOD, [&](const FakeCall& call, VARIANT* result) {
      const std::wstring& handle = call.arguments.at(0).text;
      if (handle == L"B1" && c.leaderLookup) return c.leaderLookup(call, result);
      return ReturnsObject(handle == L"B1" ? b1 : entities_.at(handle))(call, result);
    });
    doc_->On(L"StartUndoMark", DISPATCH_METHOD,
             c.lastCall == std::wstring(L"StartUndoMark") ? Returns(gone) : Returns(S_OK));
    doc_->On(L"Regen", DISPATCH_METHOD, c.regen);
    liveness_ = c.liveness;
    routine_ = RoutineScript{c.startAt, -1, "A1,B1,4.0m\r\nA2,B2,4.0m\r\n", true};
    if (c.startAt >= 0 && c.lastCall != std::wstring(L"GetVariable")) routine_.endAt = 0;

    RunLeaderClassification(doc_);

    ASSERT_FALSE(world_.calls.empty()) << c.name;
    EXPECT_EQ(world_.calls.back().member, c.lastCall) << c.name;
    EXPECT_EQ(PaneText(), std::wstring(kStartMessage) + kConnectionLost + kPrompt) << c.name;
    EXPECT_FALSE(FileExists(g_tempDirectory + L"earthwork_handles.txt")) << c.name << ": the log is deleted";
  }
  EXPECT_EQ(world_.Leaks(), L"");
}

int g_probeMessages = 0;
LRESULT CALLBACK ProbeProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_APP) {
    ++g_probeMessages;
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// A window of this thread that counts the WM_APP messages dispatched to it.
HWND MakeProbeWindow() {
  WNDCLASSW windowClass = {};
  windowClass.lpfnWndProc = ProbeProcedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"LeadersPumpProbe";
  RegisterClassW(&windowClass);
  return CreateWindowExW(0, L"LeadersPumpProbe", L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                         windowClass.hInstance, nullptr);
}

TEST_F(LeaderRun, PumpDispatchesEveryPendingMessage) {
  HWND probe = MakeProbeWindow();
  ASSERT_NE(probe, nullptr);
  g_probeMessages = 0;
  for (int i = 0; i < 3; ++i) PostMessageW(probe, WM_APP, 0, 0);
  PostThreadMessageW(GetCurrentThreadId(), WM_APP + 1, 0, 0);
  QuitRequest quit;
  EXPECT_TRUE(PumpPendingMessages(quit));
  EXPECT_EQ(g_probeMessages, 3);
  MSG message;
  EXPECT_FALSE(PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE)) << "the queue is drained";
  EXPECT_FALSE(quit.seen);

  // The quit comes after the messages posted before it, which are still dispatched.
  PostMessageW(probe, WM_APP, 0, 0);
  PostQuitMessage(5);
  EXPECT_FALSE(PumpPendingMessages(quit));
  EXPECT_EQ(g_probeMessages, 4);
  EXPECT_TRUE(quit.seen);
  EXPECT_EQ(quit.exitCode, 5);
  EXPECT_FALSE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE)) << "taken, not left";
  DestroyWindow(probe);
}

// ---- Another hand on the log ---------------------------------------------------

// The log deleted, or a folder put in its place, a second into the end phase:
// the wait ends at the second look that finds it so, two Esc end the command,
// the record read before is labelled, and the warning names the log. A folder
// is not the tool's to remove.
TEST_F(LeaderRun, LogTakenAwayDuringTheEndPhaseEndsTheWait) {
  const char* const ways[] = {"deleted", "a folder in its place"};
  for (const char* way : ways) {
    SetWindowTextW(pane_, L"");
    routinePath_.clear();
    commandSentAt_ = -1;
    wroteStart_ = wroteEnd_ = false;
    sent_.clear();
    g_sleeps.clear();
    g_now = 0;
    world_.calls.clear();
    Boundary(L"A1", ReturnsI8(9));
    Leader(L"B1");
    routine_ = RoutineScript{0, -1, "A1,B1,4.0m\r\n", true};
    const bool folder = std::string(way) != "deleted";
    bool done = false;
    otherHand_ = [&](long since) {
      if (since < 1000 || done) return;
      done = true;
      DeleteFileW(routinePath_.c_str());
      if (folder) CreateDirectoryW(routinePath_.c_str(), nullptr);
    };

    RunLeaderClassification(doc_);

    EXPECT_EQ(g_sleeps, std::vector<DWORD>(21, 50)) << way << ": gone at the looks at 1000 and 1050 ms";
    ASSERT_EQ(sent_.size(), kSentPerRun + 1) << way;
    EXPECT_EQ(sent_.back(), kEscapes) << way;
    EXPECT_EQ(world_.CallsOf(L"leaderB1", L"TextString").back().arguments.at(0).text,
              FieldText(kClassLabelOver4000, L"9"))
        << way;
    EXPECT_EQ(PaneText(), std::wstring(kStartMessage) + LogLostWarning(routinePath_) + kLabelsSet + kPrompt) << way;
    EXPECT_EQ(CallCount(L"EndUndoMark"), 1u) << way;
    DWORD attributes = GetFileAttributesW(routinePath_.c_str());
    if (folder) {
      EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) << way;
      RemoveDirectoryW(routinePath_.c_str());
    } else {
      EXPECT_EQ(attributes, INVALID_FILE_ATTRIBUTES) << way;
    }
  }
  otherHand_ = nullptr;
  EXPECT_EQ(world_.Leaks(), L"");
}

// The log cut to nothing a second into the end phase: the record read before
// is kept, the routine's next record and its "#end" are read from the start of
// the shortened file, and the run ends as usual.
TEST_F(LeaderRun, LogCutShortDuringTheEndPhaseIsReadAgain) {
  Boundary(L"A1", ReturnsI8(9));
  Boundary(L"A2", ReturnsI8(8));
  Leader(L"B1");
  Leader(L"B2");
  routine_ = RoutineScript{0, 3000, "A1,B1,4.0m\r\n", true};
  int step = 0;
  otherHand_ = [&](long since) {
    if (step == 0 && since >= 1000) {
      WriteFile(routinePath_, "");  // emptied in place
      ++step;
    } else if (step == 1 && since >= 2000) {
      WriteMarker("A2,B2,2.5m\r\n");
      ++step;
    }
  };

  RunLeaderClassification(doc_);
  otherHand_ = nullptr;

  EXPECT_EQ(g_sleeps, std::vector<DWORD>(60, 50)) << "the #end at 3 s is seen";
  EXPECT_EQ(world_.CallsOf(L"leaderB1", L"TextString").size(), 2u);
  EXPECT_EQ(world_.CallsOf(L"leaderB2", L"TextString").size(), 2u);
  EXPECT_EQ(PaneText(), std::wstring(kStartMessage) + kLabelsSet + kPrompt);
  EXPECT_EQ(sent_.size(), kSentPerRun) << "no Esc: the command ended itself";
  EXPECT_FALSE(FileExists(routinePath_));
  EXPECT_EQ(world_.Leaks(), L"");
}

// ---- AutoCAD busy at the end -----------------------------------------------------

// AutoCAD refuses every call for 6.5 s from the command's start, which ends
// after 1 s: the labels, the regeneration and the closing of the undo mark are
// tried again every 100 ms, the window's messages dispatched in between, and the
// run ends as if AutoCAD had never been busy.
TEST_F(LeaderRun, BusyAutoCadAtTheEndIsWaitedFor) {
  g_probeMessages = 0;
  HWND probe = MakeProbeWindow();
  Boundary(L"A1", ReturnsI8(9));
  Boundary(L"A2", ReturnsI8(8));
  Leader(L"B1");
  Leader(L"B2");
  routine_ = RoutineScript{0, 1000, "A1,B1,4.0m\r\nA2,B2,2.5m\r\n", true};
  int probesAtFirstAnswer = -1;
  auto busyUntil = [&](FakeHandler answer) -> FakeHandler {
    return [&, answer](const FakeCall& call, VARIANT* result) {
      if (g_now < 6500) {
        PostMessageW(probe, WM_APP, 0, 0);
        return HRESULT(RPC_E_CALL_REJECTED);
      }
      if (probesAtFirstAnswer < 0) probesAtFirstAnswer = g_probeMessages;
      return answer(call, result);
    };
  };
  FakeHandler lookup = [this](const FakeCall& call, VARIANT* result) {
    return ReturnsObject(entities_.at(call.arguments.at(0).text))(call, result);
  };
  doc_->On(L"HandleToObject", DISPATCH_METHOD, busyUntil(lookup));
  doc_->On(L"Regen", DISPATCH_METHOD, busyUntil(Returns(S_OK)));
  doc_->On(L"EndUndoMark", DISPATCH_METHOD, busyUntil(Returns(S_OK)));

  RunLeaderClassification(doc_);

  std::vector<DWORD> sleeps(20, 50);
  sleeps.insert(sleeps.end(), 55, 100);  // from 1 s to 6.5 s
  EXPECT_EQ(g_sleeps, sleeps);
  EXPECT_GT(probesAtFirstAnswer, 0) << "the window's messages were dispatched while AutoCAD refused";
  EXPECT_EQ(world_.CallsOf(L"leaderB1", L"TextString").size(), 2u);
  EXPECT_EQ(world_.CallsOf(L"leaderB2", L"TextString").size(), 2u);
  std::vector<FakeCall> marks = world_.CallsOf(L"doc", L"EndUndoMark");
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks.back().answer, S_OK);
  EXPECT_EQ(PaneText(), std::wstring(kStartMessage) + kLabelsSet + kPrompt);
  DestroyWindow(probe);
  EXPECT_EQ(world_.Leaks(), L"");
}

// AutoCAD refuses everything at the end for longer than the allowance: 30 s of
// tries, then each later call is made once; the record is told as not labelled
// and its leader as still reading "TEMP", the redraw is not claimed, and the
// undo mark left open is said.
TEST_F(LeaderRun, BusyPastTheAllowanceIsReported) {
  Boundary(L"A1", ReturnsI8(9));
  Leader(L"B1");
  Log("A1,B1,4.0m\r\n");
  for (const wchar_t* member : {L"HandleToObject", L"Regen", L"EndUndoMark"}) {
    doc_->On(member, DISPATCH_METHOD, Returns(RPC_E_CALL_REJECTED));
  }

  RunLeaderClassification(doc_);

  EXPECT_EQ(g_sleeps, std::vector<DWORD>(300, 100));
  EXPECT_EQ(CallCount(L"HandleToObject"), 301u) << "the boundary's lookup, tried for 30 s";
  EXPECT_EQ(CallCount(L"Regen"), 1u);
  EXPECT_EQ(CallCount(L"EndUndoMark"), 1u);
  EXPECT_EQ(PaneText(), std::wstring(kStartMessage) + kNoTargetsNotRedrawn + PartialWarning(1) + TempWarning(1) +
                            kNotRedrawn + kMarkLeftOpen + kPrompt);
  EXPECT_EQ(world_.Leaks(), L"");
}

// The allowance itself: a call refused for ever is tried for 30 s of sleeps,
// for 2 s once the window was closed; a call answered otherwise is made once;
// the time a refused call itself took counts too.
TEST_F(LeaderRun, RefusedCallsAreTriedWithinTheAllowance) {
  struct Case {
    const char* name;
    HRESULT answer;
    bool closed;
    DWORD callTakesMs;  // on the clock, per refused call
    size_t sleeps;
    int calls;
  };
  const Case cases[] = {
      {"refused for ever", RPC_E_CALL_REJECTED, false, 0, 300, 301},
      {"busy for ever (retry later)", RPC_E_SERVERCALL_RETRYLATER, false, 0, 300, 301},
      {"refused, the window closed", RPC_E_CALL_REJECTED, true, 0, 20, 21},
      {"each refusal held 10 s by the filter", RPC_E_CALL_REJECTED, false, 10000, 2, 3},
      {"another failure is no refusal", E_FAIL, false, 0, 0, 1},
  };
  for (const Case& c : cases) {
    g_sleeps.clear();
    QuitRequest quit;
    quit.seen = c.closed;
    BusyRetry retry;
    retry.quit = &quit;
    int calls = 0;
    HRESULT hr = CallWhenNotBusy(retry, [&] {
      ++calls;
      g_now += c.callTakesMs;
      return c.answer;
    });
    EXPECT_EQ(hr, c.answer) << c.name;
    EXPECT_EQ(g_sleeps, std::vector<DWORD>(c.sleeps, 100)) << c.name;
    EXPECT_EQ(calls, c.calls) << c.name;
    calls = 0;
    CallWhenNotBusy(retry, [&] {
      ++calls;
      return c.answer;
    });
    EXPECT_EQ(calls, 1) << c.name << ": the allowance is the run's, not the call's";
  }
}

// ---- Leaders left reading "TEMP" ---------------------------------------------------

// Model space before the run ends at handle 20 (a leader reading "TEMP" among
// the old entities); the run adds A1/B1 (labelled), A3/B3 (the boundary's id
// unreadable), a leader B5 reading "TEMP" that the log never named, and a line.
// B3 and B5 are told, once each; nothing at or below 20 is looked at.
TEST_F(LeaderRun, LeadersOfThisRunStillReadingTempAreCounted) {
  FakeObject* space = world_.Make(L"space");
  std::vector<FakeObject*> entities;
  std::map<std::wstring, std::wstring> texts;
  auto entity = [&](const std::wstring& handle, const std::wstring& kind) {
    FakeObject* object = world_.Make(L"entity" + handle);
    object->On(L"Handle", DISPATCH_PROPERTYGET, ReturnsText(handle));
    object->On(L"ObjectName", DISPATCH_PROPERTYGET, ReturnsText(kind));
    if (kind == L"AcDbMLeader") {
      texts[handle] = L"TEMP";
      object->On(L"TextString", DISPATCH_PROPERTYGET, [&texts, handle](const FakeCall& call, VARIANT* result) {
        return ReturnsText(texts[handle])(call, result);
      });
      object->On(L"TextString", DISPATCH_PROPERTYPUT, [&texts, handle](const FakeCall& call, VARIANT*) {
        texts[handle] = call.arguments.at(0).text;
        return HRESULT(S_OK);
      });
    }
    entities_[handle] = object;
    return object;
  };
  doc_->On(L"ModelSpace", DISPATCH_PROPERTYGET, ReturnsObject(space));
  space->On(L"Count", DISPATCH_PROPERTYGET, [&](const FakeCall& call, VARIANT* result) {
    return ReturnsI4(static_cast<long>(entities.size()))(call, result);
  });
  space->On(L"Item", DISPATCH_METHOD, [&](const FakeCall& call, VARIANT* result) {
    return ReturnsObject(entities.at(static_cast<size_t>(call.arguments.at(0).integer)))(call, result);
  });
  entities = {entity(L"1F", L"AcDbLine"), entity(L"20", L"AcDbMLeader")};
  routine_ = RoutineScript{0, 0, "A1,B1,4.0m\r\nA3,B3,4.0m\r\n", true};
  otherHand_ = [&](long) {
    if (entities.size() > 2) return;
    entities.push_back(entity(L"A1", L"AcDbPolyline"));
    entities.back()->On(L"ObjectID", DISPATCH_PROPERTYGET, ReturnsI8(9));
    entities.push_back(entity(L"B1", L"AcDbMLeader"));
    entities.push_back(entity(L"A3", L"AcDbPolyline"));
    entities.back()->On(L"ObjectID", DISPATCH_PROPERTYGET, Returns(E_FAIL));
    entities.push_back(entity(L"B3", L"AcDbMLeader"));
    entities.push_back(entity(L"B5", L"AcDbMLeader"));
    entities.push_back(entity(L"C4", L"AcDbLine"));
  };

  RunLeaderClassification(doc_);
  otherHand_ = nullptr;

  EXPECT_EQ(texts[L"B1"], FieldText(kClassLabelOver4000, L"9"));
  std::vector<long long> items;
  for (const FakeCall& call : world_.CallsOf(L"space", L"Item")) items.push_back(call.arguments.at(0).integer);
  EXPECT_EQ(items, (std::vector<long long>{1, 7, 6, 5, 4, 3, 2, 1})) << "the last one before the run, then down to it";
  EXPECT_TRUE(world_.CallsOf(L"entity20", L"TextString").empty()) << "an old leader is not this run's";
  EXPECT_EQ(PaneText(), std::wstring(kStartMessage) + kLabelsSet + PartialWarning(1) + TempWarning(2) + kPrompt);
  EXPECT_EQ(world_.Leaks(), L"");
}

// ---- The query --------------------------------------------------------------

TEST_F(LeaderRun, IsCommandActiveAnswers) {
  struct Case {
    const char* name;
    FakeHandler document;     // null: the document does not know GetVariable
    FakeHandler application;  // the document's "Application"
    FakeHandler appVariable;  // null: the application does not know GetVariable
    LONG answer;
    HRESULT hr;  // the failing call's HRESULT, S_OK when none failed
    std::vector<std::wstring> calls;
  };
  const std::wstring docQuery = L"doc.GetVariable method(BSTR \"CMDACTIVE\")";
  const std::wstring appRead = L"doc.Application get()";
  const std::wstring appQuery = L"app.GetVariable method(BSTR \"CMDACTIVE\")";
  const Case cases[] = {
      {"16-bit 1", ReturnsI2(1), nullptr, nullptr, 1, S_OK, {docQuery}},
      {"16-bit negative, widened with its sign", ReturnsI2(-2), nullptr, nullptr, -2, S_OK, {docQuery}},
      {"32-bit 0", ReturnsI4(0), nullptr, nullptr, 0, S_OK, {docQuery}},
      {"32-bit bits", ReturnsI4(33), nullptr, nullptr, 33, S_OK, {docQuery}},
      {"a string", ReturnsText(L"1"), nullptr, nullptr, 0, S_OK, {docQuery}},
      {"a 64-bit integer", ReturnsI8(1), nullptr, nullptr, 0, S_OK, {docQuery}},
      {"an empty result", Returns(S_OK), nullptr, nullptr, 0, S_OK, {docQuery}},
      {"a failed call, no fallback", Returns(E_FAIL), nullptr, nullptr, 0, E_FAIL, {docQuery}},
      {"refused as busy, no fallback", Returns(RPC_E_CALL_REJECTED), nullptr, nullptr, 0, RPC_E_CALL_REJECTED,
       {docQuery}},
      {"document lacks it: application refuses", nullptr, nullptr, Returns(RPC_E_SERVERCALL_RETRYLATER), 0,
       RPC_E_SERVERCALL_RETRYLATER, {appRead, appQuery}},
      {"a failed call with a result, no fallback",
       [](const FakeCall& call, VARIANT* result) {
         ReturnsI2(1)(call, result);
         return HRESULT(DISP_E_EXCEPTION);
       },
       nullptr, nullptr, 0, DISP_E_EXCEPTION, {docQuery}},
      {"document lacks it: application 16-bit 1", nullptr, nullptr, ReturnsI2(1), 1, S_OK, {appRead, appQuery}},
      {"document lacks it: application 32-bit 0", nullptr, nullptr, ReturnsI4(0), 0, S_OK, {appRead, appQuery}},
      {"document lacks it: application query fails", nullptr, nullptr, Returns(E_FAIL), 0, E_FAIL, {appRead, appQuery}},
      {"document lacks it: application lacks it too", nullptr, nullptr, nullptr, 0, DISP_E_UNKNOWNNAME, {appRead}},
      {"document lacks it: Application fails", nullptr, Returns(E_FAIL), ReturnsI2(1), 0, E_FAIL, {appRead}},
      {"document lacks it: Application is text", nullptr, ReturnsText(L"app"), ReturnsI2(1), 0, E_FAIL, {appRead}},
      {"document lacks it: Application is null", nullptr, ReturnsNullObject(), ReturnsI2(1), 0, E_FAIL, {appRead}},
  };
  for (const Case& c : cases) {
    FakeWorld world;
    FakeObject* doc = world.Make(L"doc");
    FakeObject* app = world.Make(L"app");
    if (c.document) doc->On(L"GetVariable", DISPATCH_METHOD, c.document);
    doc->On(L"Application", DISPATCH_PROPERTYGET, c.application ? c.application : ReturnsObject(app));
    if (c.appVariable) app->On(L"GetVariable", DISPATCH_METHOD, c.appVariable);
    HRESULT hr = E_UNEXPECTED;
    EXPECT_EQ(IsCommandActive(doc, &hr), c.answer) << c.name;
    EXPECT_EQ(hr, c.hr) << c.name;
    EXPECT_EQ(world.Lines(), c.calls) << c.name;
    EXPECT_EQ(world.Leaks(), L"") << c.name;
  }
  EXPECT_EQ(IsCommandActive(nullptr), 0);
}

// ---- The log path -----------------------------------------------------------

TEST_F(LeaderRun, FallsBackBesideTheModule) {
  g_tempPathQuery = NoTempPath;
  g_modulePath = g_tempDirectory + L"brevolt.exe";
  g_modulePathQuery = TestModulePath;
  Boundary(L"A1", ReturnsI8(4));
  Leader(L"B1");
  Log("A1,B1,4.0m\n");

  RunLeaderClassification(doc_);

  std::wstring expected = g_tempDirectory + L"temp_earthwork_handles.txt";
  for (wchar_t& c : expected) {
    if (c == L'\\') c = L'/';
  }
  EXPECT_EQ(routinePath_, expected);
  EXPECT_EQ(world_.CallsOf(L"leaderB1", L"TextString").size(), 2u);
  EXPECT_FALSE(FileExists(WithBackslashes(expected)));
  EXPECT_EQ(world_.Leaks(), L"");
}

// The temporary directory of a damaged environment: a path AutoLISP would read
// as code is not used; the log goes beside the executable.
TEST_F(LeaderRun, TemporaryPathWithAQuoteFallsBackBesideTheModule) {
  g_quotedTempDirectory = g_tempDirectory + L"x\")(alert \"hi\\";
  g_tempPathQuery = QuotedTempPath;
  g_modulePath = g_tempDirectory + L"brevolt.exe";
  g_modulePathQuery = TestModulePath;
  Boundary(L"A1", ReturnsI8(4));
  Leader(L"B1");
  Log("A1,B1,4.0m\n");

  RunLeaderClassification(doc_);

  EXPECT_EQ(routinePath_, WithForwardSlashes(g_tempDirectory + L"temp_earthwork_handles.txt"));
  const std::vector<std::wstring> texts = BuildLeaderRoutineTexts(routinePath_);
  ASSERT_EQ(sent_.size(), texts.size() + 2);
  EXPECT_EQ(std::vector<std::wstring>(sent_.begin() + 1, sent_.end() - 1), texts);
  EXPECT_EQ(world_.CallsOf(L"leaderB1", L"TextString").size(), 2u);
  EXPECT_EQ(world_.Leaks(), L"");
}

// An old log that stays, or a folder where no log can be made: the error line
// with the path, nothing sent, nothing labelled, no closing prompt.
TEST_F(LeaderRun, LogThatCannotBeMadeStopsBeforeAnythingIsSent) {
  enum class Setup { ReadOnlyOldLog, OldLogHeldOpen, MissingFolder };
  struct Case {
    const char* name;
    Setup setup;
  };
  const Case cases[] = {
      {"read-only old log", Setup::ReadOnlyOldLog},
      {"old log held open without delete sharing", Setup::OldLogHeldOpen},
      {"temporary folder missing", Setup::MissingFolder},
  };
  Boundary(L"2A4", ReturnsI8(7));
  Leader(L"2B0");
  const std::string stale = "2A4,2B0,4.0m\n";
  for (const Case& c : cases) {
    std::wstring directory = g_tempDirectory;
    if (c.setup == Setup::MissingFolder) directory += L"missing\\";
    g_tempDirectory.swap(directory);  // TestTempPath answers this
    const std::wstring path = g_tempDirectory + L"earthwork_handles.txt";
    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.setup != Setup::MissingFolder) {
      WriteFile(path, stale);
    }
    if (c.setup == Setup::ReadOnlyOldLog) {
      ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    }
    if (c.setup == Setup::OldLogHeldOpen) {
      held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      ASSERT_NE(held, INVALID_HANDLE_VALUE);
    }
    SetWindowTextW(pane_, L"");
    size_t callsBefore = world_.calls.size();

    RunLeaderClassification(doc_);

    EXPECT_EQ(sent_, std::vector<std::wstring>{kEscapes}) << c.name << ": only the escapes";
    sent_.clear();
    for (size_t i = callsBefore; i < world_.calls.size(); ++i) {
      const FakeCall& call = world_.calls[i];
      // The checks and the two Esc only: no layer made, no mark.
      EXPECT_TRUE((call.object == L"layer" && call.member == L"Lock" && call.kind == DISPATCH_PROPERTYGET) ||
                  call.member == L"ActiveSpace" || call.member == L"ActiveLayer" ||
                  call.member == L"GetVariable" || call.member == L"SendCommand")
          << c.name << ": " << DescribeCall(call);
    }
    EXPECT_EQ(PaneText(), std::wstring(kStartMessage) + L"エラー: ハンドルログを作成できませんでした（" +
                              WithForwardSlashes(path) + L"）。処理を中断します。\r\n")
        << c.name;
    EXPECT_TRUE(g_sleeps.empty()) << c.name;
    if (c.setup != Setup::MissingFolder) {
      EXPECT_EQ(FileSize(path), static_cast<long long>(stale.size())) << c.name << ": the old log is untouched";
    }
    if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
    g_tempDirectory.swap(directory);
  }
  EXPECT_EQ(world_.Leaks(), L"");
}

TEST_F(LeaderRun, NoPathAtAllStopsBeforeAnythingIsSent) {
  g_tempPathQuery = NoTempPath;
  g_modulePathQuery = NoModulePath;

  RunLeaderClassification(doc_);

  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(Queries(), 0u);
  EXPECT_EQ(world_.CallsOf(L"doc", L"Regen").size(), 0u);
  std::wstring text = PaneText();
  ASSERT_EQ(text.rfind(kStartMessage, 0), 0u);
  std::wstring rest = text.substr(std::wstring(kStartMessage).size());
  EXPECT_EQ(rest.rfind(L"エラー: ", 0), 0u) << "an error line";
  EXPECT_EQ(rest.find(L"\r\n"), rest.size() - 2) << "one line only, no closing prompt";
  EXPECT_TRUE(g_sleeps.empty());
  EXPECT_EQ(world_.Leaks(), L"");
}

}  // namespace
