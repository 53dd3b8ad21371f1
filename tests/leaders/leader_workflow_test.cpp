// The second button's workflow against fake automation objects: what is sent,
// how the wait polls, what the leaders get, and that everything is released.

#include "area_labels.h"
#include "command_wait.h"
#include "handle_log_file.h"
#include "leader_routine.h"
#include "leader_workflow.h"

#include "app/log_pane.h"
#include "fake_automation.h"
#include "log_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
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
const wchar_t kPrompt[] = L"\r\n①か②のボタンを押してください。\r\n";
const wchar_t kTimeOut[] =
    L"警告: コマンドの終了を検出できませんでした（タイムアウト）。現時点までのログを基に処理を続行します。\r\n";

// ---- Sleeps, counted instead of slept -----------------------------------------

std::vector<DWORD> g_sleeps;
void RecordSleep(DWORD milliseconds) { g_sleeps.push_back(milliseconds); }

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

const wchar_t kConnectionLost[] = L"エラー: AutoCADとの接続が切れました。処理を中断します。\r\n";

// The path the routine text writes to, as its literal holds it.
std::wstring PathInRoutine(const std::wstring& routine) {
  const std::wstring open = L"(setq log_path \"";
  size_t start = routine.find(open);
  if (start == std::wstring::npos) return L"";
  start += open.size();
  return routine.substr(start, routine.find(L'"', start) - start);
}

// ---- A fake AutoCAD drawing -------------------------------------------------

// The document with its layers, and the entities a test names by handle.
// The log lines a test gives are written when the command is started, to the
// path the routine text names, as the routine would write them.
class LeaderRun : public ::testing::Test {
 protected:
  void SetUp() override {
    g_sleeps.clear();
    realSleep_ = g_commandWaitSleep;
    g_commandWaitSleep = RecordSleep;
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
    layer_->On(L"Color", DISPATCH_PROPERTYPUT, Returns(S_OK));
    doc_->On(L"Regen", DISPATCH_METHOD, Returns(S_OK));
    doc_->On(L"SendCommand", DISPATCH_METHOD, [this](const FakeCall& call, VARIANT*) {
      if (call.arguments.size() == 1 && call.arguments[0].type == VT_BSTR) {
        const std::wstring& text = call.arguments[0].text;
        if (sent_.empty()) {
          routinePath_ = PathInRoutine(text);
          paneAtFirstSend_ = PaneText();
          logSizeAtSend_ = FileSize(WithBackslashes(routinePath_));
        }
        sent_.push_back(text);
        if (text == L"RunContinuousEarthworkLeader\n" && writeLog_) {
          WriteFile(routinePath_, logBytes_, L"ab");  // the routine appends
        }
      }
      return S_OK;
    });
    doc_->On(L"GetVariable", DISPATCH_METHOD, InTurn({ReturnsI2(1), ReturnsI2(0)}));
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
    g_tempPathQuery = GetTempPathW;
    g_modulePathQuery = GetModuleFileNameW;
    if (!routinePath_.empty()) DeleteFileW(routinePath_.c_str());
    RemoveDirectoryW(g_tempDirectory.c_str());
    // Leave no quit request behind for the next test.
    MSG message;
    while (PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
    }
  }

  FakeObject* Boundary(const std::wstring& handle, FakeHandler objectId) {
    FakeObject* boundary = world_.Make(L"boundary" + handle);
    boundary->On(L"ObjectID", DISPATCH_PROPERTYGET, std::move(objectId));
    entities_[handle] = boundary;
    return boundary;
  }
  FakeObject* Leader(const std::wstring& handle) {
    FakeObject* leader = world_.Make(L"leader" + handle);
    leader->On(L"TextString", DISPATCH_PROPERTYPUT, Returns(S_OK));
    entities_[handle] = leader;
    return leader;
  }
  void Log(const std::string& bytes) {
    writeLog_ = true;
    logBytes_ = bytes;
  }

  std::wstring PaneText() const { return ::PaneText(pane_); }

  // The transcript without the layer set-up and without the polling.
  std::vector<std::wstring> LabelCalls() const {
    std::vector<std::wstring> lines;
    for (const std::wstring& line : world_.Lines()) {
      if (line.rfind(L"doc.HandleToObject", 0) == 0 || line.find(L".ObjectID") != std::wstring::npos ||
          line.find(L".TextString") != std::wstring::npos || line.rfind(L"doc.Regen", 0) == 0) {
        lines.push_back(line);
      }
    }
    return lines;
  }

  size_t Queries() const { return world_.CallsOf(L"doc", L"GetVariable").size(); }

  void (*realSleep_)(DWORD) = nullptr;
  FakeWorld world_;
  FakeObject* doc_ = nullptr;
  FakeObject* layers_ = nullptr;
  FakeObject* layer_ = nullptr;
  std::map<std::wstring, FakeObject*> entities_;
  HWND pane_ = nullptr;
  std::vector<std::wstring> sent_;
  std::wstring routinePath_;
  long long logSizeAtSend_ = -2;  // -1: no file at the first SendCommand
  std::wstring paneAtLayers_;
  std::wstring paneAtFirstSend_;
  bool writeLog_ = false;
  std::string logBytes_;
};

std::wstring FieldText(const std::wstring& label, const std::wstring& id) {
  return label + L"%<\\AcObjProp Object(%<\\_ObjId " + id + L">%).Area \\f \"%lu2%pr1%ct8[1e-006]\">%m2";
}

std::wstring PutLine(const std::wstring& leader, const std::wstring& text) {
  return leader + L".TextString put(BSTR \"" + text + L"\") named(-3)";
}

// ---- The whole run ----------------------------------------------------------

TEST_F(LeaderRun, WholeSequenceFromLayersToTheClosingPrompt) {
  Boundary(L"2A4", ReturnsI8(2128546176));
  Leader(L"2B0");
  Log("2A4,2B0,\x90(2.5m\x48\x57" "4.0m) A=\n");
  doc_->On(L"GetVariable", DISPATCH_METHOD,
           InTurn({ReturnsI4(0), ReturnsI4(0), ReturnsI2(1), ReturnsI2(1), ReturnsI2(0)}));

  RunLeaderClassification(doc_);

  std::vector<std::wstring> lines = world_.Lines();
  ASSERT_EQ(lines.size(), 1u + 4 * 2 + 2 + 5 + 2 + 1 + 1 + 1);
  EXPECT_EQ(lines[0], L"doc.Layers get()");
  EXPECT_EQ(lines[1], L"layers.Add method(BSTR \"AREA_UNDER_2500\")");
  EXPECT_EQ(lines[2], L"layer.Color put(I2 1) named(-3)");
  EXPECT_EQ(lines[7], L"layers.Add method(BSTR \"AREA_LINE\")");
  // The routine first, then the command's name; nothing in between.
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(lines[9].rfind(L"doc.SendCommand method(BSTR \"(defun c:RunContinuousEarthworkLeader", 0), 0u);
  EXPECT_EQ(sent_[0], BuildLeaderRoutineText(routinePath_));
  EXPECT_EQ(lines[10], L"doc.SendCommand method(BSTR \"RunContinuousEarthworkLeader\n\")");
  for (int i = 11; i < 16; ++i) EXPECT_EQ(lines[i], L"doc.GetVariable method(BSTR \"CMDACTIVE\")");
  EXPECT_EQ(lines[16], L"doc.HandleToObject method(BSTR \"2A4\")");
  EXPECT_EQ(lines[17], L"doc.HandleToObject method(BSTR \"2B0\")");
  EXPECT_EQ(lines[18], L"boundary2A4.ObjectID get()");
  EXPECT_EQ(lines[19], PutLine(L"leader2B0", FieldText(kClassLabel2500To4000, L"2128546176")));
  EXPECT_EQ(lines[20], L"doc.Regen method(I4 1)");
  EXPECT_EQ(g_sleeps, (std::vector<DWORD>{100, 100, 50}));
  // A result is asked for exactly where one is read, and arrives initialised.
  for (const FakeCall& call : world_.calls) {
    bool readsResult = call.kind == DISPATCH_PROPERTYGET || call.member == L"Add" ||
                       call.member == L"GetVariable" || call.member == L"HandleToObject";
    EXPECT_EQ(call.resultGiven, readsResult) << DescribeCall(call);
    if (call.resultGiven) {
      EXPECT_EQ(call.resultTypeOnEntry, VT_EMPTY) << DescribeCall(call);
    }
  }

  // The path: the process's temporary directory, slashes forward, old log gone.
  EXPECT_EQ(routinePath_, PathInRoutine(sent_[0]));
  std::wstring expectedPath = g_tempDirectory + L"earthwork_handles.txt";
  for (wchar_t& c : expectedPath) {
    if (c == L'\\') c = L'/';
  }
  EXPECT_EQ(routinePath_, expectedPath);
  EXPECT_EQ(logSizeAtSend_, 0) << "the tool made the log, empty, before anything was sent";
  EXPECT_FALSE(FileExists(routinePath_)) << "the log is deleted after reading";

  EXPECT_EQ(paneAtLayers_, L"") << "the layers come first";
  EXPECT_EQ(paneAtFirstSend_, kStartMessage) << "the start message comes before anything is sent";
  EXPECT_EQ(PaneText(), std::wstring(kStartMessage) + kLabelsSet + kPrompt);
  EXPECT_EQ(world_.Leaks(), L"");
}

TEST_F(LeaderRun, OldLogIsDeletedBeforeAnythingIsSent) {
  std::wstring path = g_tempDirectory + L"earthwork_handles.txt";
  WriteFile(path, "2A4,2B0,4.0m\n");
  Boundary(L"2A4", ReturnsI8(7));
  Leader(L"2B0");

  RunLeaderClassification(doc_);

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

  EXPECT_EQ(LabelCalls(), (std::vector<std::wstring>{
                              L"doc.HandleToObject method(BSTR \"A1\")",
                              L"doc.HandleToObject method(BSTR \"B1\")",
                              L"boundaryA1.ObjectID get()",
                              PutLine(L"leaderB1", FieldText(kClassLabelUnder2500, L"-5")),
                              L"doc.HandleToObject method(BSTR \"A2\")",
                              L"doc.HandleToObject method(BSTR \"B2\")",
                              L"boundaryA2.ObjectID get()",
                              PutLine(L"leaderB2", FieldText(kClassLabel2500To4000, L"140737488355328")),
                              L"doc.HandleToObject method(BSTR \"A3\")",
                              L"doc.HandleToObject method(BSTR \"B3\")",
                              L"boundaryA3.ObjectID get()",
                              PutLine(L"leaderB3", FieldText(kClassLabelOver4000, L"-2147483648")),
                              L"doc.Regen method(I4 1)",
                          }));
  EXPECT_EQ(PaneText(), std::wstring(kStartMessage) + kLabelsSet + kPrompt);
  EXPECT_EQ(world_.Leaks(), L"");
}

TEST_F(LeaderRun, ErasedLeaderIsPassedOverAndNothingClaimed) {
  Boundary(L"A1", ReturnsI8(11));
  Log("A1,B9,4.0m\n");  // B9 no longer names an object

  RunLeaderClassification(doc_);

  EXPECT_EQ(LabelCalls(), (std::vector<std::wstring>{
                              L"doc.HandleToObject method(BSTR \"A1\")",
                              L"doc.HandleToObject method(BSTR \"B9\")",
                              L"doc.Regen method(I4 1)",
                          }));
  EXPECT_EQ(PaneText(), std::wstring(kStartMessage) + kNoTargets + kPrompt);
  EXPECT_FALSE(FileExists(routinePath_));
  EXPECT_EQ(world_.Leaks(), L"") << "the boundary obtained is released";
}

TEST_F(LeaderRun, TwoRecordsForOneLeaderAreWrittenInFileOrder) {
  Boundary(L"A1", ReturnsI8(1));
  Boundary(L"A2", ReturnsI8(2));
  Leader(L"B1");
  Log("A1,B1,4.0m\nA2,B1,2.5m\n");

  RunLeaderClassification(doc_);

  std::vector<FakeCall> puts = world_.CallsOf(L"leaderB1", L"TextString");
  ASSERT_EQ(puts.size(), 2u);
  EXPECT_EQ(puts[0].arguments.at(0).text, FieldText(kClassLabelOver4000, L"1"));
  EXPECT_EQ(puts[1].arguments.at(0).text, FieldText(kClassLabelUnder2500, L"2"));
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
  fakes.doc->On(L"HandleToObject", DISPATCH_METHOD,
                InTurn({boundaryLookup ? boundaryLookup : ReturnsObject(fakes.boundary),
                        leaderLookup ? leaderLookup : ReturnsObject(fakes.leader)}));
  return fakes;
}

// One record "A1,B1" against a document whose boundary lookup or id read goes wrong.
TEST(ApplyAreaLabel, UnusableBoundaryPassesTheRecordOver) {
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
      {"boundary lookup gives nothing", Returns(S_OK), ReturnsI8(1), false},
      {"boundary lookup gives a null object", ReturnsNullObject(), ReturnsI8(1), false},
      {"boundary lookup gives text", ReturnsText(L"2A4"), ReturnsI8(1), false},
  };
  for (const Case& c : cases) {
    FakeWorld world;
    RecordFakes fakes = MakeRecordFakes(world, c.boundaryLookup, nullptr, c.objectId, Returns(S_OK));
    HandleLogRecord record{L"A1", L"B1", kClassLabelOver4000};
    EXPECT_EQ(ApplyAreaLabel(fakes.doc, record), LabelOutcome::PassedOver) << c.name;
    std::vector<std::wstring> expected = {L"doc.HandleToObject method(BSTR \"A1\")",
                                          L"doc.HandleToObject method(BSTR \"B1\")"};
    if (c.idRead) expected.push_back(L"boundary.ObjectID get()");
    EXPECT_EQ(world.Lines(), expected) << c.name;
    EXPECT_EQ(world.Leaks(), L"") << c.name;
  }
}

TEST_F(LeaderRun, FailedBoundaryLookupSkipsTheLeaderLookup) {
  Leader(L"B1");
  HandleLogRecord record{L"A1", L"B1", kClassLabelOver4000};
  EXPECT_EQ(ApplyAreaLabel(doc_, record), LabelOutcome::PassedOver);
  EXPECT_EQ(world_.Lines(), std::vector<std::wstring>{L"doc.HandleToObject method(BSTR \"A1\")"});
  EXPECT_EQ(world_.Leaks(), L"");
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
      {"put fails", E_FAIL, LabelOutcome::PassedOver},
      {"put raises an exception", DISP_E_EXCEPTION, LabelOutcome::PassedOver},
      {"put refused as busy", RPC_E_CALL_REJECTED, LabelOutcome::PassedOver},
      {"put finds AutoCAD gone", RPC_E_DISCONNECTED, LabelOutcome::ServerGone},
  };
  for (const Case& c : cases) {
    FakeWorld world;
    RecordFakes fakes = MakeRecordFakes(world, nullptr, nullptr, ReturnsI8(3), Returns(c.put));
    HandleLogRecord record{L"A1", L"B1", kClassLabelOver4000};
    EXPECT_EQ(ApplyAreaLabel(fakes.doc, record), c.outcome) << c.name;
    EXPECT_EQ(world.CallsOf(L"leader", L"TextString").size(), 1u) << c.name;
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
      {"ObjectID read", nullptr, nullptr, Returns(gone), 3},
  };
  for (const Case& c : cases) {
    FakeWorld world;
    RecordFakes fakes =
        MakeRecordFakes(world, c.boundaryLookup, c.leaderLookup, c.objectId, Returns(S_OK));
    HandleLogRecord record{L"A1", L"B1", kClassLabelOver4000};
    EXPECT_EQ(ApplyAreaLabel(fakes.doc, record), LabelOutcome::ServerGone) << c.name;
    EXPECT_EQ(world.calls.size(), c.calls) << c.name;
    EXPECT_EQ(world.Leaks(), L"") << c.name;
  }
}

TEST_F(LeaderRun, RunWhoseOnlyPutFailsFindsNoTargets) {
  Boundary(L"A1", ReturnsI8(3));
  Leader(L"B1")->On(L"TextString", DISPATCH_PROPERTYPUT, Returns(E_FAIL));
  Log("A1,B1,4.0m\n");
  RunLeaderClassification(doc_);
  EXPECT_EQ(world_.CallsOf(L"leaderB1", L"TextString").size(), 1u);
  EXPECT_EQ(PaneText(), std::wstring(kStartMessage) + kNoTargets + kPrompt);
  EXPECT_FALSE(FileExists(routinePath_));
  EXPECT_EQ(world_.Leaks(), L"");
}

TEST_F(LeaderRun, EmptyLogIsClosedAndDeleted) {
  Log("");
  RunLeaderClassification(doc_);
  EXPECT_FALSE(FileExists(routinePath_));
  EXPECT_EQ(LabelCalls(), std::vector<std::wstring>{L"doc.Regen method(I4 1)"});
  EXPECT_EQ(PaneText(), std::wstring(kStartMessage) + kNoTargets + kPrompt);
  EXPECT_EQ(world_.Leaks(), L"");
}

TEST_F(LeaderRun, FailingRegenStillReportsTheRedraw) {
  doc_->On(L"Regen", DISPATCH_METHOD, Returns(E_FAIL));
  RunLeaderClassification(doc_);
  EXPECT_EQ(PaneText(), std::wstring(kStartMessage) + kNoTargets + kPrompt);
  EXPECT_EQ(world_.Leaks(), L"");
}

// AutoCAD goes away during the wait or the labelling: the connection-lost line
// stands in for the closing message, the log is still deleted, the prompt follows.
TEST_F(LeaderRun, ServerGoneEndsTheRunWithTheConnectionLostLine) {
  struct Case {
    const char* name;
    std::vector<FakeHandler> queries;
    FakeHandler secondLookup;  // HandleToObject of the first record's leader
    FakeHandler regen;
    std::vector<std::wstring> labelCalls;
  };
  const HRESULT gone = RPC_E_DISCONNECTED;
  const std::wstring lookA1 = L"doc.HandleToObject method(BSTR \"A1\")";
  const std::wstring lookB1 = L"doc.HandleToObject method(BSTR \"B1\")";
  const Case cases[] = {
      {"gone in the start phase", {ReturnsI2(0), Returns(gone)}, nullptr, Returns(S_OK), {}},
      {"gone in the end phase", {ReturnsI2(1), Returns(HRESULT_FROM_WIN32(RPC_S_CALL_FAILED))}, nullptr,
       Returns(S_OK), {}},
      {"gone at the first record: the second is not tried", {ReturnsI2(1), ReturnsI2(0)}, Returns(gone),
       Returns(S_OK), {lookA1, lookB1}},
      {"gone at the regeneration", {ReturnsI2(1), ReturnsI2(0)}, nullptr, Returns(gone),
       {lookA1, lookB1, L"boundaryA1.ObjectID get()",
        PutLine(L"leaderB1", FieldText(kClassLabelOver4000, L"9")),
        L"doc.HandleToObject method(BSTR \"A2\")", L"doc.HandleToObject method(BSTR \"B2\")",
        L"boundaryA2.ObjectID get()", PutLine(L"leaderB2", FieldText(kClassLabelOver4000, L"8")),
        L"doc.Regen method(I4 1)"}},
  };
  for (const Case& c : cases) {
    FakeWorld world;
    FakeObject* doc = world.Make(L"doc");
    FakeObject* layers = world.Make(L"layers");
    FakeObject* layer = world.Make(L"layer");
    doc->On(L"Layers", DISPATCH_PROPERTYGET, ReturnsObject(layers));
    layers->On(L"Add", DISPATCH_METHOD, ReturnsObject(layer));
    layer->On(L"Color", DISPATCH_PROPERTYPUT, Returns(S_OK));
    std::map<std::wstring, FakeObject*> entities;
    int id = 9;
    for (const wchar_t* handle : {L"A1", L"A2"}) {
      entities[handle] = world.Make(std::wstring(L"boundary") + handle);
      entities[handle]->On(L"ObjectID", DISPATCH_PROPERTYGET, ReturnsI8(id--));
    }
    for (const wchar_t* handle : {L"B1", L"B2"}) {
      entities[handle] = world.Make(std::wstring(L"leader") + handle);
      entities[handle]->On(L"TextString", DISPATCH_PROPERTYPUT, Returns(S_OK));
    }
    std::wstring path;
    doc->On(L"SendCommand", DISPATCH_METHOD, [&path](const FakeCall& call, VARIANT*) {
      const std::wstring& text = call.arguments.at(0).text;
      if (path.empty()) path = PathInRoutine(text);
      if (text == L"RunContinuousEarthworkLeader\n") WriteFile(path, "A1,B1,4.0m\nA2,B2,4.0m\n", L"ab");
      return HRESULT(S_OK);
    });
    doc->On(L"GetVariable", DISPATCH_METHOD, InTurn(c.queries));
    doc->On(L"HandleToObject", DISPATCH_METHOD, [&](const FakeCall& call, VARIANT* result) {
      const std::wstring& handle = call.arguments.at(0).text;
      if (handle == L"B1" && c.secondLookup) return c.secondLookup(call, result);
      return ReturnsObject(entities.at(handle))(call, result);
    });
    doc->On(L"Regen", DISPATCH_METHOD, c.regen);
    SetWindowTextW(pane_, L"");

    RunLeaderClassification(doc);

    std::vector<std::wstring> labelCalls;
    for (const std::wstring& line : world.Lines()) {
      if (line.rfind(L"doc.HandleToObject", 0) == 0 || line.find(L".ObjectID") != std::wstring::npos ||
          line.find(L".TextString") != std::wstring::npos || line.rfind(L"doc.Regen", 0) == 0) {
        labelCalls.push_back(line);
      }
    }
    EXPECT_EQ(labelCalls, c.labelCalls) << c.name;
    EXPECT_EQ(PaneText(), std::wstring(kStartMessage) + kConnectionLost + kPrompt) << c.name;
    EXPECT_FALSE(path.empty()) << c.name;
    EXPECT_FALSE(FileExists(path)) << c.name << ": the log is deleted";
    EXPECT_EQ(world.Leaks(), L"") << c.name;
  }
}

// ---- The wait ---------------------------------------------------------------

TEST_F(LeaderRun, CommandThatNeverShowsMakesFiftyQueriesThenReadsTheLog) {
  doc_->On(L"GetVariable", DISPATCH_METHOD, ReturnsI4(0));
  RunLeaderClassification(doc_);
  EXPECT_EQ(Queries(), 51u) << "50 in the start phase, 1 in the end phase";
  EXPECT_EQ(g_sleeps, std::vector<DWORD>(50, 100));
  EXPECT_EQ(PaneText(), std::wstring(kStartMessage) + kNoTargets + kPrompt) << "no warning";
  EXPECT_EQ(world_.Leaks(), L"");
}

TEST_F(LeaderRun, WaitPhasesCountTheirOwnSleeps) {
  struct Case {
    const char* name;
    std::vector<FakeHandler> answers;
    size_t queries;
    std::vector<DWORD> sleeps;
    WaitOutcome outcome;
  };
  std::vector<DWORD> fortyNineThenEnd(49, 100);
  const WaitOutcome over = WaitOutcome::Over;
  const WaitOutcome gone = WaitOutcome::ServerGone;
  const Case cases[] = {
      {"active at the first query: no start sleep", {ReturnsI2(1), ReturnsI2(0)}, 2, {}, over},
      {"active at the 50th query", {}, 51, fortyNineThenEnd, over},
      {"ends after three end-phase sleeps",
       {ReturnsI2(0), ReturnsI2(1), ReturnsI4(1), ReturnsI2(1), ReturnsI2(1), ReturnsI4(0)},
       6, {100, 50, 50, 50}, over},
      {"a failed query in the end phase ends it", {ReturnsI2(1), Returns(E_FAIL)}, 2, {}, over},
      {"a cancelled query in the end phase ends it", {ReturnsI2(1), Returns(RPC_E_CALL_CANCELED)}, 2, {}, over},
      {"refused in the start phase: the command is running",
       {Returns(RPC_E_CALL_REJECTED), ReturnsI2(1), ReturnsI2(0)}, 3, {50}, over},
      {"refused in the end phase: still running",
       {ReturnsI2(1), Returns(RPC_E_CALL_REJECTED), Returns(RPC_E_SERVERCALL_RETRYLATER), ReturnsI2(0)},
       4, {50, 50}, over},
      {"gone in the start phase", {ReturnsI2(0), Returns(RPC_E_SERVER_DIED)}, 2, {100}, gone},
      {"gone in the end phase", {ReturnsI2(1), ReturnsI2(1), Returns(HRESULT_FROM_WIN32(RPC_S_CALL_FAILED))},
       3, {50}, gone},
  };
  for (const Case& c : cases) {
    std::vector<FakeHandler> answers = c.answers;
    if (answers.empty()) {
      answers.assign(49, ReturnsI4(0));
      answers.push_back(ReturnsI2(1));
      answers.push_back(ReturnsI2(0));
    }
    doc_->On(L"GetVariable", DISPATCH_METHOD, InTurn(answers));
    size_t before = Queries();
    g_sleeps.clear();
    QuitRequest quit;
    EXPECT_EQ(WaitForLeaderCommand(doc_, quit), c.outcome) << c.name;
    EXPECT_EQ(Queries() - before, c.queries) << c.name;
    EXPECT_EQ(g_sleeps, c.sleeps) << c.name;
    EXPECT_FALSE(quit.seen) << c.name;
  }
  EXPECT_EQ(PaneText(), L"");
  EXPECT_EQ(world_.Leaks(), L"");
}

// The user never ends the command: 36000 end-phase sleeps, one warning, and
// labels from the log as it stands.
TEST_F(LeaderRun, TimeOutWarnsOnceAndLabelsFromTheLogAsItStands) {
  Boundary(L"A1", ReturnsI8(9));
  Leader(L"B1");
  Log("A1,B1,4.0m\n");
  doc_->On(L"GetVariable", DISPATCH_METHOD, ReturnsI2(1));

  RunLeaderClassification(doc_);

  EXPECT_EQ(Queries(), 1u + 36000u);
  EXPECT_EQ(g_sleeps.size(), 36000u);
  EXPECT_EQ(g_sleeps.front(), 50u);
  EXPECT_EQ(PaneText(), std::wstring(kStartMessage) + kTimeOut + kLabelsSet + kPrompt);
  EXPECT_EQ(world_.CallsOf(L"leaderB1", L"TextString").size(), 1u);
  EXPECT_EQ(world_.Leaks(), L"");
}

// An AutoCAD that refuses every query is still within the wait's limits.
TEST_F(LeaderRun, QueryRefusedForeverEndsAtTheTimeOut) {
  Boundary(L"A1", ReturnsI8(9));
  Leader(L"B1");
  Log("A1,B1,4.0m\n");
  doc_->On(L"GetVariable", DISPATCH_METHOD, Returns(RPC_E_CALL_REJECTED));

  RunLeaderClassification(doc_);

  EXPECT_EQ(Queries(), 1u + 36000u) << "the first refusal ends the start phase";
  EXPECT_EQ(g_sleeps, std::vector<DWORD>(36000, 50));
  EXPECT_EQ(PaneText(), std::wstring(kStartMessage) + kTimeOut + kLabelsSet + kPrompt);
  EXPECT_EQ(world_.Leaks(), L"");
}

// The window closed during the wait: the pump takes the quit, the run finishes
// at once with the log as it stands, and the quit is posted again.
TEST_F(LeaderRun, QuitDuringTheWaitEndsItAndIsPostedAgain) {
  Boundary(L"A1", ReturnsI8(9));
  Leader(L"B1");
  Log("A1,B1,4.0m\n");
  doc_->On(L"GetVariable", DISPATCH_METHOD, InTurn({ReturnsI2(1), ReturnsI2(1), [](const FakeCall& call, VARIANT* result) {
                                                      PostQuitMessage(3);
                                                      return ReturnsI2(1)(call, result);
                                                    }}));

  RunLeaderClassification(doc_);

  EXPECT_EQ(Queries(), 3u) << "no query after the quit was taken";
  EXPECT_EQ(g_sleeps, (std::vector<DWORD>{50, 50}));
  EXPECT_EQ(world_.CallsOf(L"leaderB1", L"TextString").size(), 1u);
  EXPECT_EQ(world_.CallsOf(L"doc", L"Regen").size(), 1u);
  EXPECT_FALSE(FileExists(routinePath_));
  EXPECT_EQ(PaneText(), std::wstring(kStartMessage) + kLabelsSet + kPrompt);
  MSG message;
  ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(message.wParam, 3u);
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

LRESULT CALLBACK MainLikeProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

// The user closes the main window while the command runs: the close is
// dispatched by the wait's pump, the pane goes with the window, and the run
// still labels, deletes the log and regenerates before the quit goes on.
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
  Log("A1,B1,4.0m\n");
  doc_->On(L"GetVariable", DISPATCH_METHOD, InTurn({ReturnsI2(1), [window](const FakeCall& call, VARIANT* result) {
                                                      PostMessageW(window, WM_CLOSE, 0, 0);
                                                      return ReturnsI2(1)(call, result);
                                                    }}));

  RunLeaderClassification(doc_);

  EXPECT_FALSE(IsWindow(window));
  EXPECT_FALSE(IsWindow(pane));
  EXPECT_EQ(Queries(), 2u);
  EXPECT_EQ(world_.CallsOf(L"leaderB1", L"TextString").size(), 1u);
  EXPECT_EQ(world_.CallsOf(L"doc", L"Regen").size(), 1u);
  EXPECT_FALSE(FileExists(routinePath_));
  MSG message;
  ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(message.wParam, 0u);
  EXPECT_EQ(world_.Leaks(), L"");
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
  EXPECT_EQ(world_.CallsOf(L"leaderB1", L"TextString").size(), 1u);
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
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[0], BuildLeaderRoutineText(routinePath_));
  EXPECT_EQ(world_.CallsOf(L"leaderB1", L"TextString").size(), 1u);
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

    EXPECT_TRUE(sent_.empty()) << c.name;
    for (size_t i = callsBefore; i < world_.calls.size(); ++i) {
      const std::wstring& member = world_.calls[i].member;
      EXPECT_TRUE(member == L"Layers" || member == L"Add" || member == L"Color") << c.name << ": " << DescribeCall(world_.calls[i]);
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
  EXPECT_EQ(world_.CallsOf(L"doc", L"GetVariable").size(), 0u);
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
