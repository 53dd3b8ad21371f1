// Button ③'s workflow against fake automation objects: what it reads from model
// space (each property once), what it leaves alone, the sheet it writes, the log
// pane, and every reference and BSTR given back on every path. The sheet goes to
// a scratch folder of the test's own; nothing is opened.
#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/log_pane.h"
#include "cad/connect.h"
#include "cad/invoke.h"
#include "fake_automation.h"
#include "log_capture.h"
#include "quantities/quantity_workflow.h"

namespace {

using Lines = std::vector<std::wstring>;

const wchar_t kStart[] = L"③ボタンがクリックされました。";
const wchar_t kNext[] = L"①～③のボタンを押してください。";
const wchar_t kPitch[] = L"測点間の距離は No.1 = 20m として求めています（No.N+D は N×20m + D）。";
const wchar_t kSheetName[] = L"site_土量集計.csv";

// One model-space entity of the fake drawing.
struct Entity {
  std::wstring objectName;
  std::wstring layer;             // polylines
  double area = 0;
  std::vector<double> low, high;  // its extents
  bool closed = true;
  std::wstring text;              // TEXT and MTEXT
  std::vector<double> insertion;
};

Entity Polyline(const wchar_t* layer, double area, double x0, double y0, double x1, double y1) {
  Entity e;
  e.objectName = L"AcDbPolyline";
  e.layer = layer;
  e.area = area;
  e.low = {x0, y0, 0};
  e.high = {x1, y1, 0};
  return e;
}

Entity Text(const wchar_t* objectName, const wchar_t* text, double x, double y) {
  Entity e;
  e.objectName = objectName;
  e.text = text;
  e.insertion = {x, y, 0};
  return e;
}

Entity Other(const wchar_t* objectName) {
  Entity e;
  e.objectName = objectName;
  return e;
}

std::wstring ScratchFolder(const wchar_t* name) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring folder = std::wstring(temp) + L"brevolt-quantities-" + name + L"-" +
                        std::to_wstring(GetCurrentProcessId());
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

// The names of the files in `folder`.
std::vector<std::wstring> FilesIn(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  return names;
}

void RemoveFolder(const std::wstring& folder) {
  for (const std::wstring& name : FilesIn(folder)) {
    std::wstring path = folder + L"\\" + name;
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
  }
  RemoveDirectoryW(folder.c_str());
}

std::string ReadBytes(const std::wstring& path) {
  std::string bytes;
  FILE* file = _wfopen(path.c_str(), L"rb");
  if (!file) return bytes;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
  fclose(file);
  return bytes;
}

void WriteBytes(const std::wstring& path, const std::string& bytes) {
  FILE* file = _wfopen(path.c_str(), L"wb");
  ASSERT_NE(file, nullptr);
  fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
}

// UTF-8 of a wide text, for comparing with the sheet's bytes.
std::string Utf8(const std::wstring& text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0,
                                 nullptr, nullptr);
  std::string out(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], size, nullptr,
                      nullptr);
  return out;
}

void FixedTime(SYSTEMTIME* now) {
  *now = {};
  now->wYear = 2026;
  now->wMonth = 12;
  now->wDay = 19;
  now->wHour = 7;
  now->wMinute = 5;
}

std::vector<std::wstring> g_opened;
bool g_openSucceeds = true;
bool RecordOpen(const std::wstring& path) {
  g_opened.push_back(path);
  return g_openSucceeds;
}

std::wstring g_documents;
std::wstring FakeDocuments() { return g_documents; }

class MakeQuantitySheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_logPane = CreateTestLogPane();
    ASSERT_NE(g_logPane, nullptr);
    realTime = g_quantityLocalTime;
    realOpen = g_quantityOpenSheet;
    realDocuments = g_quantityDocumentsFolder;
    g_quantityLocalTime = FixedTime;
    g_quantityOpenSheet = RecordOpen;
    g_quantityDocumentsFolder = FakeDocuments;
    g_opened.clear();
    g_openSucceeds = true;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string testName = test->name();
    folder = ScratchFolder(std::wstring(testName.begin(), testName.end()).c_str());
    g_documents = ScratchFolder((std::wstring(testName.begin(), testName.end()) + L"-documents").c_str());
    doc->On(L"GetVariable", DispatchMethod, ReturnsI2(4));
    doc->On(L"Name", DispatchPropertyGet, ReturnsText(L"site.dwg"));
    doc->On(L"Path", DispatchPropertyGet, ReturnsText(folder));
    doc->On(L"ModelSpace", DispatchPropertyGet, ReturnsObject(space));
  }
  void TearDown() override {
    g_quantityLocalTime = realTime;
    g_quantityOpenSheet = realOpen;
    g_quantityDocumentsFolder = realDocuments;
    DestroyWindow(g_logPane);
    g_logPane = nullptr;
    RemoveFolder(folder);
    RemoveFolder(g_documents);
  }

  // Model space holding `entities`, each a fake answering its members.
  void Draw(const std::vector<Entity>& entities) {
    std::vector<FakeObject*> made;
    for (size_t i = 0; i < entities.size(); ++i) {
      const Entity& e = entities[i];
      FakeObject* object = world.Make(L"e" + std::to_wstring(i));
      object->On(L"ObjectName", DispatchPropertyGet, ReturnsText(e.objectName));
      if (e.objectName == L"AcDbPolyline") {
        object->On(L"Layer", DispatchPropertyGet, ReturnsText(e.layer));
        object->On(L"Closed", DispatchPropertyGet, ReturnsBool(e.closed));
        object->On(L"Area", DispatchPropertyGet, ReturnsR8(e.area));
        object->On(L"GetBoundingBox", DispatchMethod, FillsBoundingBox(e.low, e.high));
        object->On(L"Coordinates", DispatchPropertyGet,
                   ReturnsReals({e.low[0], e.low[1], e.high[0], e.low[1], e.high[0], e.high[1]}));
      } else if (e.objectName == L"AcDbText" || e.objectName == L"AcDbMText") {
        object->On(L"TextString", DispatchPropertyGet, ReturnsText(e.text));
        object->On(L"InsertionPoint", DispatchPropertyGet, ReturnsReals(e.insertion));
        object->On(L"Layer", DispatchPropertyGet, ReturnsText(L"TEXT"));
      } else {
        object->On(L"Layer", DispatchPropertyGet, ReturnsText(L"0"));
      }
      made.push_back(object);
    }
    entityObjects = made;
    space->On(L"Count", DispatchPropertyGet, ReturnsI4(static_cast<long>(made.size())));
    space->On(L"Item", DispatchMethod, [made](const FakeCall& call, VARIANT* result) {
      long index = static_cast<long>(call.arguments.at(0).integer);
      if (index < 0 || index >= static_cast<long>(made.size())) return E_INVALIDARG;
      return ReturnsObject(made[index])(call, result);
    });
  }

  // A sheet that could not be replaced: the error names it, nothing claims how the sheet
  // counted (the drawing's band classified twice), the older table is whole, no temporary
  // file is left and nothing is opened.
  void ExpectSheetRefusedAndLeftWhole() {
    const Lines log = Log();
    ASSERT_FALSE(log.empty());
    for (const std::wstring& line : log) {
      EXPECT_EQ(line.find(L"1回だけ集計しました"), std::wstring::npos) << line;
    }
    EXPECT_EQ(log.back(), L"エラー: 集計表を保存できませんでした（" + Target() +
                              L"）。Excel などで開いている場合は閉じてから、もう一度押してください。");
    EXPECT_EQ(ReadBytes(Target()), "older table");
    EXPECT_EQ(FilesIn(folder), (std::vector<std::wstring>{kSheetName})) << "no temporary file left";
    EXPECT_TRUE(g_opened.empty());
    EXPECT_EQ(world.Leaks(), L"");
  }

  std::wstring Target() const { return folder + L"\\" + kSheetName; }

  // The log after the banner-less pane's first empty line.
  Lines Log() const { return PaneLines(g_logPane); }

  FakeWorld world;
  FakeObject* doc = world.Make(L"doc");
  FakeObject* space = world.Make(L"space");
  std::vector<FakeObject*> entityObjects;
  std::wstring folder;
  void (*realTime)(SYSTEMTIME*) = nullptr;
  bool (*realOpen)(const std::wstring&) = nullptr;
  std::wstring (*realDocuments)() = nullptr;
};

// Two stations 10 m apart, three bands, one band labelled twice, and what a
// drawing holds besides: a polyline on another layer, an open polyline on a
// class layer, a line, a text that names no station.
std::vector<Entity> TwoStations() {
  return {
      Text(L"AcDbText", L"No.1", -12000, 0),
      Polyline(L"AREA_UNDER_2500", 2345000, 0, -1000, 2000, 1000),   // No.1: 2.35 (2.345 half up)
      Polyline(L"area_over_4000", 6000000, 3000, -1000, 8000, 1000),  // No.1: 6.00, layer in lower case
      Polyline(L"AREA_UNDER_2500", 2345000, 0, -1000, 2000, 1000),   // the first again
      Polyline(L"FILL", 99000000, 0, -2000, 9000, 2000),
      [] {
        Entity open = Polyline(L"AREA_2500_4000", 1000000, 0, -500, 100, 500);
        open.closed = false;
        return open;
      }(),
      Other(L"AcDbLine"),
      Text(L"AcDbText", L"拡幅盛土", -12000, -1000),
      Text(L"AcDbMText", L"{\\fMS Gothic|b0;\\H700;Ｎｏ．１＋１０}", -12000, -12000),
      Polyline(L"AREA_2500_4000", 3000000, 0, -13000, 3000, -11000),  // No.1+10: 3.00
  };
}

TEST_F(MakeQuantitySheetTest, WritesTheSheetBesideTheDrawingAndListsEachStation) {
  Draw(TwoStations());
  MakeQuantitySheet(doc);

  EXPECT_EQ(Log(), (Lines{
                       L"",
                       kStart,
                       L"注意: 同じ範囲が重ねて分類されています（1件）。1回だけ集計しました。",
                       L"土量集計表を保存しました: " + Target() + L"（測点 2 件、範囲 3 件）",
                       kPitch,
                       L"No.1: 盛土① 2.35 m2 / 盛土② 0.00 m2 / 盛土③ 6.00 m2（範囲 2 件）",
                       L"No.1+10: 盛土① 0.00 m2 / 盛土② 3.00 m2 / 盛土③ 0.00 m2（範囲 1 件）",
                       L"",
                       kNext,
                   }));

  std::wstring expected =
      L"図面,site.dwg\r\n"
      L"作成日時,2026-12-19 07:05\r\n"
      L"測点間隔 20m (No.1 = 20m)\r\n"
      L"面積は図面の単位を mm として求めています\r\n";
  std::string bytes = ReadBytes(Target());
  ASSERT_GT(bytes.size(), 3u);
  EXPECT_EQ(bytes.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(bytes.substr(3, Utf8(expected).size()), Utf8(expected));
  EXPECT_NE(bytes.find(Utf8(L"\r\nNo.1,20.00,,2.35,,,0.00,,,6.00,,,\r\n")), std::string::npos);
  // 10 m: (2.35 + 0) / 2 = 1.175 -> 11.75 -> 11.8; (0 + 3) / 2 x 10 = 15.0; 30.0.
  EXPECT_NE(bytes.find(Utf8(L"\r\nNo.1+10,30.00,10.00,0.00,1.175,11.8,3.00,1.500,15.0,0.00,3.000,30.0,56.8\r\n")),
            std::string::npos);
  EXPECT_NE(bytes.find(Utf8(L"\r\n合計,,,,,11.8,,,15.0,,,30.0,56.8\r\n")), std::string::npos);
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "\r\n");

  // Only the sheet is left in the folder, and it was opened.
  EXPECT_EQ(FilesIn(folder), (std::vector<std::wstring>{kSheetName}));
  EXPECT_EQ(g_opened, (std::vector<std::wstring>{Target()}));

  // Nothing in the drawing changes: no command, no layer, no undo mark, no put.
  for (const FakeCall& call : world.calls) {
    EXPECT_NE(call.kind, DISPATCH_PROPERTYPUT) << DescribeCall(call);
    EXPECT_TRUE(call.member != L"SendCommand" && call.member != L"Layers" && call.member != L"StartUndoMark" &&
                call.member != L"Delete")
        << DescribeCall(call);
  }
  // Each entity's properties are read once, and only those its kind needs.
  std::map<std::wstring, int> reads;
  for (const FakeCall& call : world.calls) ++reads[DescribeCall(call)];
  for (const auto& read : reads) EXPECT_EQ(read.second, 1) << read.first;
  EXPECT_EQ(world.CallsOf(L"e4", L"Closed").size(), 0u) << "a polyline on another layer is left at its layer";
  EXPECT_EQ(world.CallsOf(L"e5", L"Area").size(), 0u) << "an open polyline is no band";
  EXPECT_EQ(world.CallsOf(L"e6", L"Layer").size(), 0u) << "a line is left at its name";
  EXPECT_EQ(world.CallsOf(L"e7", L"InsertionPoint").size(), 0u) << "a text naming no station is left at its text";
  EXPECT_EQ(world.CallsOf(L"e1", L"Coordinates").size(), 0u) << "the extents come from GetBoundingBox";
  EXPECT_EQ(world.Leaks(), L"");
}

TEST_F(MakeQuantitySheetTest, RefusesATableThatCannotBeMade) {
  const struct {
    const char* what;
    std::vector<Entity> entities;
    std::wstring line;
  } cases[] = {
      {"two names reading the same",
       {Text(L"AcDbText", L"No.2", 0, 0), Text(L"AcDbMText", L"\\A1;ＮＯ．２", 0, 5000),
        Polyline(L"AREA_UNDER_2500", 1e6, 0, 0, 1, 1)},
       L"エラー: 同じ測点名が複数あります（No.2）。測点名の文字を確かめてから、もう一度押してください。"},
      {"no station name",
       {Text(L"AcDbText", L"No.1 拡幅", 0, 0), Polyline(L"AREA_UNDER_2500", 1e6, 0, 0, 1, 1)},
       L"エラー: 測点名の文字（No.1 や No.1+10.0 など）が図面に見つかりませんでした。"},
      {"no band",
       {Text(L"AcDbText", L"No.1", 0, 0), Polyline(L"FILL", 1e6, 0, 0, 1, 1)},
       L"エラー: 盛土区分の範囲が見つかりませんでした。先に②で範囲と引出線を作成してください。"},
  };
  for (const auto& c : cases) {
    SendMessageW(g_logPane, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
    Draw(c.entities);
    MakeQuantitySheet(doc);
    EXPECT_EQ(Log(), (Lines{L"", kStart, c.line})) << c.what;
    EXPECT_EQ(FilesIn(folder), std::vector<std::wstring>{}) << c.what;
    EXPECT_TRUE(g_opened.empty()) << c.what;
  }
  EXPECT_EQ(world.Leaks(), L"");
}

TEST_F(MakeQuantitySheetTest, AReadOnlySheetIsLeftWholeAndTheRunSaysSo) {
  Draw(TwoStations());
  WriteBytes(Target(), "older table");
  ASSERT_TRUE(SetFileAttributesW(Target().c_str(), FILE_ATTRIBUTE_READONLY));
  MakeQuantitySheet(doc);
  ExpectSheetRefusedAndLeftWhole();
}

// Held open as Excel holds a sheet it shows (no sharing for deleting): the
// temporary file is written, its move over the sheet fails, and it is removed.
TEST_F(MakeQuantitySheetTest, ASheetHeldOpenIsLeftWholeAndTheTemporaryFileRemoved) {
  Draw(TwoStations());
  WriteBytes(Target(), "older table");
  HANDLE held = CreateFileW(Target().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  MakeQuantitySheet(doc);
  CloseHandle(held);
  ExpectSheetRefusedAndLeftWhole();
}

TEST_F(MakeQuantitySheetTest, AnOlderSheetIsReplaced) {
  Draw(TwoStations());
  WriteBytes(Target(), "older table");
  MakeQuantitySheet(doc);
  EXPECT_EQ(ReadBytes(Target()).substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_EQ(FilesIn(folder), (std::vector<std::wstring>{kSheetName}));
}

TEST_F(MakeQuantitySheetTest, ADrawingNeverSavedGoesToDocuments) {
  doc->On(L"Name", DispatchPropertyGet, ReturnsText(L"Drawing1.dwg"));
  doc->On(L"Path", DispatchPropertyGet, ReturnsText(L""));
  Draw(TwoStations());
  MakeQuantitySheet(doc);
  const std::wstring target = g_documents + L"\\Drawing1_土量集計.csv";
  EXPECT_EQ(FilesIn(g_documents), (std::vector<std::wstring>{L"Drawing1_土量集計.csv"}));
  EXPECT_EQ(FilesIn(folder), std::vector<std::wstring>{});
  EXPECT_EQ(g_opened, (std::vector<std::wstring>{target}));
  EXPECT_NE(ReadBytes(target).find("Drawing1.dwg"), std::string::npos);
  EXPECT_EQ(world.Leaks(), L"");
}

TEST_F(MakeQuantitySheetTest, NoDocumentsFolderForADrawingNeverSavedIsASaveError) {
  doc->On(L"Name", DispatchPropertyGet, ReturnsText(L"Drawing1.dwg"));
  doc->On(L"Path", DispatchPropertyGet, ReturnsText(L""));
  const std::wstring documents = g_documents;
  g_documents.clear();
  Draw(TwoStations());
  MakeQuantitySheet(doc);
  g_documents = documents;
  const Lines log = Log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), L"エラー: 集計表を保存できませんでした（Drawing1_土量集計.csv）。"
                        L"Excel などで開いている場合は閉じてから、もう一度押してください。");
  EXPECT_TRUE(g_opened.empty());
  EXPECT_EQ(world.Leaks(), L"");
}

TEST_F(MakeQuantitySheetTest, ASheetThatCannotBeOpenedIsNamedWithItsPlace) {
  g_openSucceeds = false;
  Draw(TwoStations());
  MakeQuantitySheet(doc);
  const Lines log = Log();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[log.size() - 3], L"集計表を開けませんでした。ファイルの場所: " + Target());
  EXPECT_EQ(log.back(), kNext);
  EXPECT_EQ(FilesIn(folder), (std::vector<std::wstring>{kSheetName}));
}

TEST_F(MakeQuantitySheetTest, WarnsOfOtherUnitsAndGoesOn) {
  doc->On(L"GetVariable", DispatchMethod, ReturnsI2(6));
  Draw(TwoStations());
  MakeQuantitySheet(doc);
  const Lines log = Log();
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[2], L"警告: 図面の単位がミリメートルではありません（INSUNITS=6）。"
                    L"幅の区分（2500/4000）と面積は、1単位を1mmとして求めます。");
  EXPECT_EQ(FilesIn(folder), (std::vector<std::wstring>{kSheetName}));
}

TEST_F(MakeQuantitySheetTest, ExtentsFromTheVerticesWhenTheBoxCannotBeRead) {
  Draw({Text(L"AcDbText", L"No.1", 0, 0), Text(L"AcDbText", L"No.2", 0, -20000),
        Polyline(L"AREA_UNDER_2500", 1e6, 0, -21000, 1000, -19000)});
  entityObjects[2]->On(L"GetBoundingBox", DispatchMethod, Returns(E_FAIL));
  MakeQuantitySheet(doc);
  const Lines log = Log();
  // The band goes to No.2, whose text its vertices lie beside.
  EXPECT_NE(std::find(log.begin(), log.end(),
                      L"No.2: 盛土① 1.00 m2 / 盛土② 0.00 m2 / 盛土③ 0.00 m2（範囲 1 件）"),
            log.end());
  EXPECT_EQ(world.CallsOf(L"e2", L"Coordinates").size(), 1u);
  EXPECT_EQ(world.Leaks(), L"");
}

TEST_F(MakeQuantitySheetTest, ABandWithoutItsAreaMakesNoTable) {
  Draw(TwoStations());
  entityObjects[1]->On(L"Area", DispatchPropertyGet, Returns(E_FAIL));
  MakeQuantitySheet(doc);
  EXPECT_EQ(Log(), (Lines{L"", kStart,
                          L"エラー: 読み取れない図形がありました（1件）。集計表は作成していません。もう一度押してください。"}));
  EXPECT_EQ(FilesIn(folder), std::vector<std::wstring>{});
  EXPECT_EQ(world.Leaks(), L"");
}

// A read refused (AutoCAD busy) or failed before the tool knows what an entity
// is may hide a band or a station name: left out, the sheet would be written
// with its figures wrong and called saved.
TEST_F(MakeQuantitySheetTest, AnEntityWhoseKindLayerOrTextCannotBeReadMakesNoTable) {
  const struct {
    const char* what;
    std::size_t entity;
    const wchar_t* member;
    HRESULT answer;
  } cases[] = {
      {"a band's object name", 1, L"ObjectName", RPC_E_CALL_REJECTED},
      {"a band's layer", 2, L"Layer", RPC_E_CALL_REJECTED},
      {"a band's layer, failed", 2, L"Layer", E_FAIL},
      {"a station text's text", 0, L"TextString", RPC_E_CALL_REJECTED},
      {"an MTEXT's text", 8, L"TextString", E_FAIL},
  };
  for (const auto& c : cases) {
    SendMessageW(g_logPane, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L""));
    Draw(TwoStations());
    entityObjects[c.entity]->On(c.member, DispatchPropertyGet, Returns(c.answer));
    MakeQuantitySheet(doc);
    EXPECT_EQ(Log(), (Lines{L"", kStart,
                            L"エラー: 読み取れない図形がありました（1件）。集計表は作成していません。もう一度押してください。"}))
        << c.what;
    EXPECT_EQ(FilesIn(folder), std::vector<std::wstring>{}) << c.what;
    EXPECT_TRUE(g_opened.empty()) << c.what;
  }
  EXPECT_EQ(world.Leaks(), L"");
}

TEST_F(MakeQuantitySheetTest, AutoCADGoneStopsTheRunThere) {
  Draw(TwoStations());
  entityObjects[3]->On(L"Layer", DispatchPropertyGet, Returns(RPC_E_DISCONNECTED));
  MakeQuantitySheet(doc);
  EXPECT_EQ(Log(), (Lines{L"", kStart, kConnectionLostText, L"", kNext}));
  EXPECT_EQ(FilesIn(folder), std::vector<std::wstring>{});
  EXPECT_TRUE(world.CallsOf(L"e4", L"ObjectName").empty()) << "no call after AutoCAD went away";
  EXPECT_EQ(world.Leaks(), L"");
}

TEST_F(MakeQuantitySheetTest, NullDocumentDoesNothing) {
  MakeQuantitySheet(nullptr);
  EXPECT_EQ(PaneText(g_logPane), L"");
  EXPECT_TRUE(world.calls.empty());
}

}  // namespace
