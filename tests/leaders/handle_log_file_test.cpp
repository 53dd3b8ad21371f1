// The handle log on disk: fixture files read back through ReadHandleLog, the
// log as another program changes it, and the path as ResolveHandleLogPath forms
// it from the platform's answers.

#include "handle_log_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;  // "...\0..."s keeps the NUL bytes

// Fixture files go to the temporary directory, named after this test process.
std::wstring FixturePath(const std::wstring& name) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  return std::wstring(temp) + L"leaders_log_test_" + std::to_wstring(GetCurrentProcessId()) + L"_" + name;
}

// Writes `bytes` exactly as given (binary), so line ends stay what the case says.
std::wstring WriteFixture(const std::wstring& name, const std::string& bytes) {
  std::wstring path = FixturePath(name);
  FILE* file = _wfopen(path.c_str(), L"wb");
  EXPECT_NE(file, nullptr);
  if (file) {
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
  return path;
}

struct Expected {
  std::wstring boundary;
  std::wstring leader;
  const wchar_t* label;
};

std::vector<Expected> RecordsOf(const HandleLogWatch& watch) {
  std::vector<Expected> records;
  for (const HandleLogRecord& record : watch.records) {
    const wchar_t* label = record.classLabel == kClassLabelUnder2500    ? kClassLabelUnder2500
                           : record.classLabel == kClassLabel2500To4000 ? kClassLabel2500To4000
                           : record.classLabel == kClassLabelOver4000   ? kClassLabelOver4000
                                                                        : nullptr;
    records.push_back({record.boundaryHandle, record.leaderHandle, label});
  }
  return records;
}

std::vector<Expected> ReadAll(const std::wstring& path, LogLook& look) {
  HandleLogWatch watch;
  look = ReadHandleLog(path, watch);
  return RecordsOf(watch);
}

// Prefixes as AutoLISP makes them from the routine's literals: the octal
// escapes became bytes, the markers stayed ASCII.
const std::string kPrefix1 = "\x90\xb8\x90\x01\xe5\x9c\x9f\x88\x80(2.5m\x6c\x5c) A=";
const std::string kPrefix2 = "\x90\xb8\x90\x01\xe5\x9c\x9f\x88\x81(2.5m\x48\x57" "4.0m\x6c\x5c) A=";
const std::string kPrefix3 = "\x90\xb8\x90\x01\xe5\x9c\x9f\x88\x82(4.0m\x48\x57) A=";

TEST(ReadHandleLog, FixtureFilesGiveTheirRecords) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<Expected> records;
  };
  const Case cases[] = {
      {"one line of each class",
       "2A4,2B0," + kPrefix1 + "\n2C1,2C9," + kPrefix2 + "\n2D0,2D8," + kPrefix3 + "\n",
       {{L"2A4", L"2B0", kClassLabelUnder2500},
        {L"2C1", L"2C9", kClassLabel2500To4000},
        {L"2D0", L"2D8", kClassLabelOver4000}}},
      {"two fields only", "2A4,2B0\n", {{L"2A4", L"2B0", kClassLabelUnder2500}}},
      {"four or more fields", "2A4,2B0,none,4.0m\n2A5,2B1,4.0m,2.5m,x\n",
       {{L"2A4", L"2B0", kClassLabelUnder2500}, {L"2A5", L"2B1", kClassLabelOver4000}}},
      {"one field, leading comma, empty second field passed over",
       "2A4\n,2B0,4.0m\n2A5,,4.0m\n2A6,2B6,4.0m\n", {{L"2A6", L"2B6", kClassLabelOver4000}}},
      {"CR LF line ends", "2A4,2B0," + kPrefix3 + "\r\n2A5,2B5\r\n",
       {{L"2A4", L"2B0", kClassLabelOver4000}, {L"2A5", L"2B5", kClassLabelUnder2500}}},
      {"spaces kept", " 2A4 , 2B0,4.0m\n", {{L" 2A4 ", L" 2B0", kClassLabelOver4000}}},
      {"empty lines between records", "\n2A4,2B0,4.0m\n\n\r\n\n2A5,2B5,2.5m\n\n",
       {{L"2A4", L"2B0", kClassLabelOver4000}, {L"2A5", L"2B5", kClassLabelUnder2500}}},
      {"a last line without its line end is still being written", "2A4,2B0\n2A5,2B5," + kPrefix2,
       {{L"2A4", L"2B0", kClassLabelUnder2500}}},
      {"the command's marker lines are no records", "#start\r\n2A4,2B0,4.0m\r\n#end\r\n",
       {{L"2A4", L"2B0", kClassLabelOver4000}}},
      {"bytes above 127 become the characters of the same value", "\x90\xff,\xe5\x9c\x9f,4.0m\n",
       {{L"\u0090\u00ff", L"\u00e5\u009c\u009f", kClassLabelOver4000}}},
      {"empty file", "", {}},
      {"UTF-8 byte-order mark at the start skipped", "\xEF\xBB\xBF" "2A4,2B0,4.0m\n2A5,2B5\n",
       {{L"2A4", L"2B0", kClassLabelOver4000}, {L"2A5", L"2B5", kClassLabelUnder2500}}},
      {"byte-order mark alone", "\xEF\xBB\xBF", {}},
      {"byte-order mark elsewhere stays in the field", "2A4,2B0\n\xEF\xBB\xBF" "2A5,2B5\n",
       {{L"2A4", L"2B0", kClassLabelUnder2500}, {L"\u00ef\u00bb\u00bf" L"2A5", L"2B5", kClassLabelUnder2500}}},
      {"first bytes of a mark only", "\xEF\xBB" "2A4,2B0\n", {{L"\u00ef\u00bb" L"2A4", L"2B0", kClassLabelUnder2500}}},
      {"NUL in a field passes the record over, the next still read",
       "2A4,2\0B0,4.0m\n2A5\0,2B5\n2A6,2B6,4.0\0m\n2A7,2B7\n"s,
       {{L"2A7", L"2B7", kClassLabelUnder2500}}},
      {"NUL after a third comma is not looked at", "2A4,2B0,4.0m,\0\n"s,
       {{L"2A4", L"2B0", kClassLabelOver4000}}},
      {"line of 4096 bytes read, of 4097 passed over",
       "2A4,2B0," + std::string(4096 - 8, 'x') + "\n2A5,2B5," + std::string(4097 - 8, 'x') + "\n2A6,2B6\n",
       {{L"2A4", L"2B0", kClassLabelUnder2500}, {L"2A6", L"2B6", kClassLabelUnder2500}}},
      {"long line with CR LF: the CR is not counted", "2A4,2B0," + std::string(4096 - 8, 'x') + "\r\n",
       {{L"2A4", L"2B0", kClassLabelUnder2500}}},
      {"very long last line without a line end", "2A4,2B0\n2A5,2B5," + std::string(100000, '4'),
       {{L"2A4", L"2B0", kClassLabelUnder2500}}},
  };
  int index = 0;
  for (const Case& c : cases) {
    std::wstring path = WriteFixture(L"case" + std::to_wstring(index++) + L".txt", c.bytes);
    LogLook look = LogLook::Gone;
    std::vector<Expected> records = ReadAll(path, look);
    EXPECT_EQ(look, LogLook::Read) << c.name;
    ASSERT_EQ(records.size(), c.records.size()) << c.name;
    for (size_t i = 0; i < records.size(); ++i) {
      EXPECT_EQ(records[i].boundary, c.records[i].boundary) << c.name << " record " << i;
      EXPECT_EQ(records[i].leader, c.records[i].leader) << c.name << " record " << i;
      EXPECT_EQ(records[i].label, c.records[i].label) << c.name << " record " << i;
    }
    DeleteFileW(path.c_str());
  }
}

// What a look says of a log that is not there to read.
TEST(ReadHandleLog, NoFileAFolderOrALockedFile) {
  HandleLogWatch watch;
  std::wstring path = FixturePath(L"absent.txt");
  DeleteFileW(path.c_str());
  EXPECT_EQ(ReadHandleLog(path, watch), LogLook::Gone) << "no file";
  EXPECT_EQ(ReadHandleLog(FixturePath(L"no_folder\\log.txt"), watch), LogLook::Gone) << "no folder";

  ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
  EXPECT_EQ(ReadHandleLog(path, watch), LogLook::Gone) << "a folder in the log's place";
  RemoveDirectoryW(path.c_str());

  path = WriteFixture(L"locked.txt", "A1,B1\n");
  HANDLE holder = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
  EXPECT_EQ(ReadHandleLog(path, watch), LogLook::Locked) << "held without sharing";
  CloseHandle(holder);
  EXPECT_EQ(ReadHandleLog(path, watch), LogLook::Read);
  EXPECT_EQ(watch.records.size(), 1u);
  DeleteFileW(path.c_str());
}

// Another program's hand on the log between two looks: cut to nothing, cut and
// written again past the old length, or written again with the same length.
// Each time the file is read from its start; no record is kept twice.
TEST(ReadHandleLog, FileCutShortOrRewrittenIsReadFromItsStart) {
  struct Case {
    const char* name;
    std::string first;   // the file at the first look
    std::string second;  // at the second look
    std::vector<std::wstring> leaders;
    bool ended;
  };
  const Case cases[] = {
      {"grown", "#start\nA1,B1\n", "#start\nA1,B1\nA2,B2\n#end\n", {L"B1", L"B2"}, true},
      {"cut to nothing, then the command's end", "#start\nA1,B1\nA2,B2\n", "#end\n", {L"B1", L"B2"}, true},
      {"cut, then written past the old length", "#start\nA1,B1\n",
       "A1,B1\nA3,B3,4.0m\nA4,B4,4.0m\nA5,B5,4.0m\n#end\n", {L"B1", L"B3", L"B4", L"B5"}, true},
      {"rewritten with the same length", "#start\nA1,B1\n", "#start\nA7,B7\n", {L"B1", L"B7"}, false},
      {"cut inside a line", "#start\nA1,B1\nA2,B2,4.0", "#start\nA1,B1\nA2,B2,4.0m\n", {L"B1", L"B2"}, false},
  };
  int index = 0;
  for (const Case& c : cases) {
    std::wstring path = WriteFixture(L"cut" + std::to_wstring(index++) + L".txt", c.first);
    HandleLogWatch watch;
    EXPECT_EQ(ReadHandleLog(path, watch), LogLook::Read) << c.name;
    // Written in place (the file stays, as under an editor that truncates it).
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, TRUNCATE_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << c.name;
    DWORD written = 0;
    WriteFile(file, c.second.data(), static_cast<DWORD>(c.second.size()), &written, nullptr);
    CloseHandle(file);
    EXPECT_EQ(ReadHandleLog(path, watch), LogLook::Read) << c.name;
    std::vector<std::wstring> leaders;
    for (const HandleLogRecord& record : watch.records) leaders.push_back(record.leaderHandle);
    EXPECT_EQ(leaders, c.leaders) << c.name;
    EXPECT_EQ(watch.ended, c.ended) << c.name;
    EXPECT_EQ(watch.bytesSeen, c.second.size()) << c.name;
    DeleteFileW(path.c_str());
  }
}

// The wait reads the marker lines and records while the routine holds the file open for
// appending, a piece at a time, and sees a line only once it is whole.
TEST(ReadHandleLog, ReadsBesideTheWriterWholeLinesOnly) {
  std::wstring path = FixturePath(L"markers.txt");
  DeleteFileW(path.c_str());
  HandleLogWatch watch;
  ReadHandleLog(path, watch);  // no file yet
  EXPECT_FALSE(watch.started);
  EXPECT_EQ(watch.bytesSeen, 0u);

  HANDLE writer = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  auto append = [writer](const std::string& bytes) {
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(writer, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
  };
  append("#sta");
  EXPECT_EQ(ReadHandleLog(path, watch), LogLook::Read) << "beside the writer";
  EXPECT_FALSE(watch.started) << "half a line";
  append("rt\r\n2A4,2B0,4.0m\r\n#e");
  ReadHandleLog(path, watch);
  EXPECT_TRUE(watch.started);
  ASSERT_EQ(watch.records.size(), 1u) << "the record is kept as soon as its line is whole";
  EXPECT_FALSE(watch.ended);
  append("nd\r\n");
  ReadHandleLog(path, watch);
  EXPECT_TRUE(watch.ended);
  EXPECT_EQ(watch.bytesSeen, 28u) << "each byte read once";
  CloseHandle(writer);
  EXPECT_TRUE(DeleteFileW(path.c_str())) << "the reads left the file free";
}

// ---- The path from injected platform answers ----------------------------------

struct PathAnswers {
  DWORD tempLength;
  std::wstring tempText;
  DWORD moduleLength;
  std::wstring moduleText;
  DWORD tempBufferGiven;
  DWORD moduleBufferGiven;
  int moduleQueries;
  HMODULE moduleAsked;
};
PathAnswers g_answers;

DWORD WINAPI FakeTempPath(DWORD length, LPWSTR buffer) {
  g_answers.tempBufferGiven = length;
  if (!g_answers.tempText.empty()) wcsncpy(buffer, g_answers.tempText.c_str(), length);
  return g_answers.tempLength;
}

DWORD WINAPI FakeModulePath(HMODULE module, LPWSTR buffer, DWORD length) {
  ++g_answers.moduleQueries;
  g_answers.moduleAsked = module;
  g_answers.moduleBufferGiven = length;
  if (!g_answers.moduleText.empty()) wcsncpy(buffer, g_answers.moduleText.c_str(), length);
  return g_answers.moduleLength;
}

struct HookedQueries {
  HookedQueries() {
    g_tempPathQuery = FakeTempPath;
    g_modulePathQuery = FakeModulePath;
  }
  ~HookedQueries() {
    g_tempPathQuery = GetTempPathW;
    g_modulePathQuery = GetModuleFileNameW;
  }
};

std::wstring DirectoryOfLength(size_t length) {
  std::wstring directory = L"C:\\T\\";
  directory += std::wstring(length - directory.size() - 1, L'a');
  return directory + L"\\";
}

TEST(ResolveHandleLogPath, FromTheTemporaryDirectoryOrBesideTheModule) {
  const std::wstring dir259 = DirectoryOfLength(259);
  struct Case {
    const char* name;
    DWORD tempLength;
    std::wstring tempText;
    DWORD moduleLength;
    std::wstring moduleText;
    std::wstring path;
    int moduleQueries;
  };
  const Case cases[] = {
      {"temporary directory", 31, L"C:\\Users\\u\\AppData\\Local\\Temp\\", 0, L"",
       L"C:/Users/u/AppData/Local/Temp/earthwork_handles.txt", 0},
      {"259 characters used", 259, dir259, 0, L"",
       L"C:/T/" + std::wstring(253, L'a') + L"/earthwork_handles.txt", 0},
      {"260 needed: beside the module", 260, L"", 14, L"C:\\Tools\\x.exe",
       L"C:/Tools/temp_earthwork_handles.txt", 1},
      {"failed: beside the module", 0, L"", 14, L"C:\\Tools\\x.exe",
       L"C:/Tools/temp_earthwork_handles.txt", 1},
      {"neither", 0, L"", 0, L"", L"", 1},
      {"module path cut short", 0, L"", 260, L"C:\\Tools\\x.exe", L"", 1},
      {"quote in the temporary directory: beside the module", 8, L"C:\\a\"b\\", 14, L"C:\\Tools\\x.exe",
       L"C:/Tools/temp_earthwork_handles.txt", 1},
      {"quote in both: no path", 8, L"C:\\a\"b\\", 10, L"C:\\a|\\x.exe", L"", 1},
  };
  HookedQueries hooked;
  for (const Case& c : cases) {
    g_answers = PathAnswers{c.tempLength, c.tempText, c.moduleLength, c.moduleText, 0, 0, 0,
                            reinterpret_cast<HMODULE>(1)};
    EXPECT_EQ(ResolveHandleLogPath(), c.path) << c.name;
    EXPECT_EQ(g_answers.tempBufferGiven, 260u) << c.name;
    EXPECT_EQ(g_answers.moduleQueries, c.moduleQueries) << c.name;
    if (c.moduleQueries) {
      EXPECT_EQ(g_answers.moduleBufferGiven, 260u) << c.name;
      EXPECT_EQ(g_answers.moduleAsked, nullptr) << c.name;
    }
  }
}

TEST(ResolveHandleLogPath, RealTemporaryDirectoryWithForwardSlashes) {
  wchar_t temp[260] = {};
  DWORD length = GetTempPathW(260, temp);
  ASSERT_GT(length, 0u);
  ASSERT_LT(length, 260u);
  std::wstring expected = std::wstring(temp) + L"earthwork_handles.txt";
  for (wchar_t& c : expected) {
    if (c == L'\\') c = L'/';
  }
  std::wstring path = ResolveHandleLogPath();
  EXPECT_EQ(path, expected);
  EXPECT_EQ(path.find(L'\\'), std::wstring::npos);
}

}  // namespace
