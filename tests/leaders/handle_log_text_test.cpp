// The handle log's line cutting, prefix classification and path forming.

#include "handle_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;  // L"...\0..."s keeps the NUL

struct LineCase {
  const char* name;
  std::wstring line;
  bool usable;
  std::wstring boundary;
  std::wstring leader;
  const wchar_t* label;
};

TEST(HandleLogLine, CutsFieldsAtTheFirstThreeCommas) {
  const LineCase cases[] = {
      {"three fields", L"2A4,2B0,\\220(2.5m\\110\\1274.0m) A=", true, L"2A4", L"2B0", kClassLabel2500To4000},
      {"two fields only", L"2A4,2B0", true, L"2A4", L"2B0", kClassLabelUnder2500},
      {"trailing comma, empty prefix", L"2A4,2B0,", true, L"2A4", L"2B0", kClassLabelUnder2500},
      {"marker after a third comma unseen", L"2A4,2B0,x,4.0m", true, L"2A4", L"2B0", kClassLabelUnder2500},
      {"fourth field ignored", L"2A4,2B0,4.0m,2.5m", true, L"2A4", L"2B0", kClassLabelOver4000},
      {"spaces stay", L" 2A4, 2B0 ,4.0m", true, L" 2A4", L" 2B0 ", kClassLabelOver4000},
      {"non-ASCII bytes stay", L"\u00902A,\u00FF,(4.0m\u0088)", true, L"\u00902A", L"\u00FF", kClassLabelOver4000},
      {"a CR that is not a line end stays", L"2A4,2B0\r", true, L"2A4", L"2B0\r", kClassLabelUnder2500},
      {"empty line", L"", false, L"", L"", nullptr},
      {"the command's start line", L"#start", false, L"", L"", nullptr},
      {"the command's end line", L"#end", false, L"", L"", nullptr},
      {"one field only", L"2A4", false, L"", L"", nullptr},
      {"leading comma", L",2B0,4.0m", false, L"", L"", nullptr},
      {"empty second field", L"2A4,,4.0m", false, L"", L"", nullptr},
      {"first comma at the end", L"2A4,", false, L"", L"", nullptr},
      {"commas only", L",,", false, L"", L"", nullptr},
      {"NUL in the first field", L"2A\0" L"4,2B0,4.0m"s, false, L"", L"", nullptr},
      {"NUL in the second field", L"2A4,\0" L"2B0"s, false, L"", L"", nullptr},
      {"NUL in the prefix field", L"2A4,2B0,4.0m\0"s, false, L"", L"", nullptr},
      {"NUL after a third comma", L"2A4,2B0,4.0m,\0"s, true, L"2A4", L"2B0", kClassLabelOver4000},
  };
  for (const LineCase& c : cases) {
    HandleLogRecord record{L"old", L"old", L"old"};
    bool usable = ParseHandleLogLine(c.line, record);
    ASSERT_EQ(usable, c.usable) << c.name;
    if (!usable) continue;
    EXPECT_EQ(record.boundaryHandle, c.boundary) << c.name;
    EXPECT_EQ(record.leaderHandle, c.leader) << c.name;
    EXPECT_EQ(record.classLabel, c.label) << c.name;
  }
}

TEST(HandleLogLine, ClassFromMarkersAlone) {
  struct Case {
    std::wstring prefix;
    const wchar_t* label;
  } const cases[] = {
      {L"\\220\\270\\220\\1\u571F\\210\\200(2.5m\\154\\134) A=", kClassLabelUnder2500},
      {L"(2.5m\\110\\1274.0m\\154\\134) A=", kClassLabel2500To4000},
      {L"(4.0m\\110\\127) A=", kClassLabelOver4000},
      {L"4.0m then 2.5m", kClassLabel2500To4000},
      {L"2.5m4.0m", kClassLabel2500To4000},
      {L"4.0m", kClassLabelOver4000},
      {L"2.5m", kClassLabelUnder2500},
      {L"no marker", kClassLabelUnder2500},
      {L"", kClassLabelUnder2500},
      {L"4.0M", kClassLabelUnder2500},
      {L"2.5M 4.0m", kClassLabelOver4000},
      {L"4.0", kClassLabelUnder2500},
      {L"4,0m", kClassLabelUnder2500},
  };
  for (const Case& c : cases) EXPECT_STREQ(ClassifyPrefix(c.prefix), c.label) << c.prefix.size();
}

TEST(HandleLogLine, ClassLabelsAsTheLeadersShowThem) {
  EXPECT_EQ(std::wstring(kClassLabelUnder2500), L"盛土①(2.5m未満) A=");
  EXPECT_EQ(std::wstring(kClassLabel2500To4000), L"盛土②(2.5m以上4.0m未満) A=");
  EXPECT_EQ(std::wstring(kClassLabelOver4000), L"盛土③(4.0m以上) A=");
  EXPECT_EQ(std::wstring(kClassLabelUnder2500).size(), 14u);
  EXPECT_EQ(std::wstring(kClassLabel2500To4000).size(), 20u);
  EXPECT_EQ(std::wstring(kClassLabelOver4000).size(), 14u);
}

// A directory of `length` characters ending with a backslash.
std::wstring TempDirectoryOfLength(size_t length) {
  std::wstring directory = L"C:\\T\\";
  directory += std::wstring(length - directory.size() - 1, L'a');
  directory += L'\\';
  return directory;
}

TEST(HandleLogPath, TemporaryDirectoryWithForwardSlashes) {
  const std::wstring reported = L"C:\\Users\\u\\AppData\\Local\\Temp\\";
  EXPECT_EQ(HandleLogPathInTempDirectory(static_cast<unsigned long>(reported.size()), reported.c_str()),
            L"C:/Users/u/AppData/Local/Temp/earthwork_handles.txt");
  const std::wstring japanese = L"C:\\Users\\山田\\AppData\\Local\\Temp\\";
  EXPECT_EQ(HandleLogPathInTempDirectory(static_cast<unsigned long>(japanese.size()), japanese.c_str()),
            L"C:/Users/山田/AppData/Local/Temp/earthwork_handles.txt");
}

TEST(HandleLogPath, TemporaryDirectoryUsableUpTo259Characters) {
  struct Case {
    unsigned long reported;
    bool usable;
  } const cases[] = {{0, false}, {1, true}, {259, true}, {260, false}, {261, false}, {32767, false}};
  const std::wstring directory259 = TempDirectoryOfLength(259);
  ASSERT_EQ(directory259.size(), 259u);
  for (const Case& c : cases) {
    std::wstring path = HandleLogPathInTempDirectory(c.reported, directory259.c_str());
    EXPECT_EQ(!path.empty(), c.usable) << c.reported;
  }
  std::wstring path = HandleLogPathInTempDirectory(259, directory259.c_str());
  EXPECT_EQ(path.size(), 259u + 21u);
  EXPECT_EQ(path.find(L'\\'), std::wstring::npos);
  EXPECT_EQ(path.substr(0, 5), L"C:/T/");
  EXPECT_EQ(path.substr(258), L"/earthwork_handles.txt");
}

TEST(HandleLogPath, BesideTheModule) {
  struct Case {
    std::wstring module;
    std::wstring path;
  } const cases[] = {
      {L"C:\\Tools\\x.exe", L"C:/Tools/temp_earthwork_handles.txt"},
      {L"C:\\Program Files\\Brevolt\\brevolt.exe", L"C:/Program Files/Brevolt/temp_earthwork_handles.txt"},
      {L"C:/mixed\\dir/x.exe", L"C:/mixed/dir/temp_earthwork_handles.txt"},
      {L"\\\\server\\share\\x.exe", L"//server/share/temp_earthwork_handles.txt"},
      {L"x.exe", L"x.exe/temp_earthwork_handles.txt"},  // no separator: the whole text
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HandleLogPathBesideModule(static_cast<unsigned long>(c.module.size()), c.module.c_str()), c.path)
        << c.path;
  }
}

// A path that no Windows file path can be, which the routine's string literal
// would not hold either: not used, whichever directory it came from.
TEST(HandleLogPath, CharactersNoFilePathHasMakeThePathUnusable) {
  struct Case {
    std::wstring directory;  // ends with a separator
    bool usable;
  } const cases[] = {
      {L"C:\\Temp\\", true},
      {L"C:\\Program Files (x86)\\a;b,c'd&e#%!\\", true},
      {L"C:\\Users\\山田\\", true},
      {L"C:\\a\"b\\", false},
      {L"C:\\a<b\\", false},
      {L"C:\\a>b\\", false},
      {L"C:\\a|b\\", false},
      {L"C:\\a*b\\", false},
      {L"C:\\a?b\\", false},
      {L"C:\\a\tb\\", false},
      {L"C:\\a\nb\\", false},
      {L"C:\\a\x1f" L"b\\", false},
      {L"C:\\a\x7f" L"b\\", true},
  };
  for (const Case& c : cases) {
    const unsigned long length = static_cast<unsigned long>(c.directory.size());
    EXPECT_EQ(!HandleLogPathInTempDirectory(length, c.directory.c_str()).empty(), c.usable) << c.directory.size();
    const std::wstring module = c.directory + L"x.exe";
    EXPECT_EQ(!HandleLogPathBesideModule(static_cast<unsigned long>(module.size()), module.c_str()).empty(),
              c.usable)
        << c.directory.size();
  }
}

TEST(HandleLogPath, ModulePathNotHadOrCutShortGivesNoPath) {
  const std::wstring module = L"C:\\Tools\\x.exe";
  EXPECT_EQ(HandleLogPathBesideModule(0, module.c_str()), L"");
  EXPECT_EQ(HandleLogPathBesideModule(260, module.c_str()), L"");
  EXPECT_EQ(HandleLogPathBesideModule(259, module.c_str()), L"C:/Tools/temp_earthwork_handles.txt");
}

// The log as the wait reads it, in pieces: the marker lines count once they are whole.
TEST(HandleLogWatch, MarkersCountOnlyAsWholeLines) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // read one after the other
    bool started;
    bool ended;
  };
  const Case cases[] = {
      {"no file yet", {}, false, false},
      {"an empty log", {""}, false, false},
      {"#start only", {"#start\n"}, true, false},
      {"#start with CR LF", {"#start\r\n"}, true, false},
      {"#start half written", {"#sta"}, false, false},
      {"#start without its line feed yet", {"#start"}, false, false},
      {"#start finished in the next read", {"#sta", "rt", "\n"}, true, false},
      {"records, then #end half written", {"#start\n2A4,2B0,4.0m\n#en"}, true, false},
      {"#end", {"#start\n2A4,2B0,4.0m\n", "#end\n"}, true, true},
      {"#end without #start", {"#end\n"}, false, false},
      {"an older command's #end before #start", {"#end\n#start\n"}, true, false},
      {"an older command's #end, then this one's", {"#end\n#start\n", "#end\n"}, true, true},
      {"a record that merely begins like a marker", {"#start2,2B0\n#end,x\n"}, false, false},
      {"a long record between", {"#start\n" + std::string(5000, 'A') + ",B\n#end\r\n"}, true, true},
      {"markers in the middle of a line", {"2A4,#start\n"}, false, false},
      {"upper case is not a marker", {"#START\n#END\n"}, false, false},
  };
  for (const Case& c : cases) {
    HandleLogWatch watch;
    unsigned long long total = 0;
    for (const std::string& piece : c.pieces) {
      WatchHandleLogBytes(watch, piece.data(), piece.size());
      total += piece.size();
    }
    EXPECT_EQ(watch.started, c.started) << c.name;
    EXPECT_EQ(watch.ended, c.ended) << c.name;
    EXPECT_EQ(watch.bytesSeen, total) << c.name;
  }
}

// The records as the wait keeps them while the log grows: each whole line once,
// in the order read, whatever pieces the reads cut the bytes into.
TEST(HandleLogWatch, KeepsEachWholeRecordOnce) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::wstring> leaders;  // of the records kept, in order
  };
  const Case cases[] = {
      {"records between the markers", {"#start\r\nA1,B1,4.0m\r\nA2,B2\r\n#end\r\n"}, {L"B1", L"B2"}},
      {"a record cut between two reads", {"#start\nA1,B", "1,4.0m", "\r", "\n"}, {L"B1"}},
      {"a last record still being written is not kept", {"#start\nA1,B1\nA2,B2"}, {L"B1"}},
      {"the same line twice is one record", {"A1,B1,4.0m\n", "A1,B1,4.0m\n"}, {L"B1"}},
      {"two lines for one leader are two records", {"A1,B1,4.0m\nA2,B1,2.5m\n"}, {L"B1", L"B1"}},
      {"unusable lines are not kept", {"A1\n,B1\nA1,,x\n\nA3,B3\n"}, {L"B3"}},
      {"byte-order mark at the start, in pieces", {"\xEF", "\xBB\xBF" "A1,B1\n"}, {L"B1"}},
      {"4096 bytes kept, 4097 passed over, CR not counted",
       {"A1,B1," + std::string(4090, 'x') + "\r\nA2,B2," + std::string(4091, 'x') + "\nA3,B3\n"},
       {L"B1", L"B3"}},
      {"a long line passed over in pieces", {"A1,B1," + std::string(3000, 'x'), std::string(3000, 'x') + "\nA2,B2\n"},
       {L"B2"}},
  };
  for (const Case& c : cases) {
    HandleLogWatch watch;
    for (const std::string& piece : c.pieces) WatchHandleLogBytes(watch, piece.data(), piece.size());
    std::vector<std::wstring> leaders;
    for (const HandleLogRecord& record : watch.records) leaders.push_back(record.leaderHandle);
    EXPECT_EQ(leaders, c.leaders) << c.name;
  }
}

// A file cut short is read again from its start: the lines kept before stay,
// once, and the markers seen before still count.
TEST(HandleLogWatch, ReadAgainFromTheStartKeepsWhatWasSeen) {
  HandleLogWatch watch;
  const std::string before = "#start\r\nA1,B1,4.0m\r\nA2,B";
  WatchHandleLogBytes(watch, before.data(), before.size());
  EXPECT_EQ(watch.tail, before) << "under 64 bytes read: all of them";
  RestartHandleLogWatch(watch);
  EXPECT_EQ(watch.bytesSeen, 0u);
  EXPECT_EQ(watch.tail, "");
  const std::string after = "A1,B1,4.0m\r\nA3,B3\r\n#end\r\n";
  WatchHandleLogBytes(watch, after.data(), after.size());
  ASSERT_EQ(watch.records.size(), 2u);
  EXPECT_EQ(watch.records[0].leaderHandle, L"B1");
  EXPECT_EQ(watch.records[1].leaderHandle, L"B3") << "the half line before the cut is not glued to the next";
  EXPECT_TRUE(watch.ended) << "the #start seen before the cut still counts";
  EXPECT_EQ(watch.bytesSeen, after.size());
}

TEST(HandleLogWatch, TailHoldsTheLastBytesRead) {
  HandleLogWatch watch;
  const std::string bytes = std::string(100, 'a') + std::string(64, 'b');
  WatchHandleLogBytes(watch, bytes.data(), 70);
  WatchHandleLogBytes(watch, bytes.data() + 70, bytes.size() - 70);
  EXPECT_EQ(watch.tail, std::string(64, 'b'));
  HandleLogWatch small;
  WatchHandleLogBytes(small, "ab", 2);
  EXPECT_EQ(small.tail, "ab");
}

// A gone or unreadable log counts at the second look in a row, a locked one at
// the twentieth; a good look starts the count again, and so does a look of the
// other kind.
TEST(HandleLogWatch, LooksInARowDecideWhenTheLogIsLost) {
  struct Case {
    const char* name;
    std::vector<LogLook> looks;
    bool lost;  // after the last look
  };
  const std::vector<LogLook> locked19(19, LogLook::Locked);
  std::vector<LogLook> locked20(20, LogLook::Locked);
  const Case cases[] = {
      {"read", {LogLook::Read, LogLook::Read}, false},
      {"gone once", {LogLook::Read, LogLook::Gone}, false},
      {"gone twice", {LogLook::Gone, LogLook::Gone}, true},
      {"unreadable, then gone", {LogLook::Unreadable, LogLook::Gone}, true},
      {"gone, read, gone", {LogLook::Gone, LogLook::Read, LogLook::Gone}, false},
      {"gone, locked, gone", {LogLook::Gone, LogLook::Locked, LogLook::Gone}, false},
      {"locked 19 times", locked19, false},
      {"locked 20 times", locked20, true},
  };
  for (const Case& c : cases) {
    HandleLogWatch watch;
    bool lost = false;
    for (LogLook look : c.looks) lost = NoteHandleLogLook(watch, look);
    EXPECT_EQ(lost, c.lost) << c.name;
  }
}

}  // namespace
