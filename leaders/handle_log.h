// The handle log as the tool reads it: one line per finished leader,
// "boundary handle,leader handle,prefix", written by the leader routine.
#pragma once

#include <cstddef>
#include <string>

// One usable line of the log.
struct HandleLogRecord {
  std::wstring boundaryHandle;  // field 1 exactly as read, never empty
  std::wstring leaderHandle;    // field 2 exactly as read, never empty
  std::wstring classLabel;      // one of the three class labels below
};

// The text each multileader begins with, per width class.
extern const wchar_t kClassLabelUnder2500[];     // class 1
extern const wchar_t kClassLabel2500To4000[];    // class 2
extern const wchar_t kClassLabelOver4000[];      // class 3

// The class label for a prefix field, from its "4.0m" / "2.5m" markers alone.
const wchar_t* ClassifyPrefix(const std::wstring& prefix);

// Cuts one line (no line feed) into a record; false for an unusable line
// (empty, an empty first or second field, or a NUL in one of the three fields).
bool ParseHandleLogLine(const std::wstring& line, HandleLogRecord& record);

// The lines the routine writes around its records: once it runs, and when it
// has ended, whichever way. They are not records.
extern const char kHandleLogStartLine[];  // "#start"
extern const char kHandleLogEndLine[];    // "#end"

// What the routine's marker lines in the log have said so far, fed with the
// log's bytes as they are read. Only whole lines count: the routine may be in
// the middle of writing the last one.
struct HandleLogWatch {
  unsigned long long bytesSeen = 0;  // of the file, so the next read starts after them
  std::string partialLine;           // bytes after the last line feed
  bool started = false;              // a "#start" line was seen
  bool ended = false;                // an "#end" line was seen after "#start"
};

// Feeds the next `count` bytes of the log to `watch`.
void WatchHandleLogBytes(HandleLogWatch& watch, const char* bytes, size_t count);

// The buffer, in wide characters, that each platform path query is given.
constexpr unsigned long kHandleLogPathBufferLength = 260;

// The log path in the temporary directory, from GetTempPathW's answer with a
// 260-character buffer; empty when that answer is unusable (0 or 260 and up) or
// the path holds a character no file path has (", <, >, |, *, ? or a control character).
std::wstring HandleLogPathInTempDirectory(unsigned long reportedLength, const wchar_t* buffer);

// The log path beside the executable, from GetModuleFileNameW's answer with a
// 260-character buffer; empty when the module path was not had (0) or cut short (260 and up),
// or holds a character no file path has.
std::wstring HandleLogPathBesideModule(unsigned long reportedLength, const wchar_t* buffer);
