// The handle log as the tool reads it: one line per finished leader,
// "boundary handle,leader handle,prefix", written by the leader routine.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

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

// The longest line, in bytes without its line end, that is taken; the
// routine's lines are a few dozen bytes.
constexpr size_t kHandleLogLineLimit = 4096;

// How many bytes before the read position the watch remembers, to notice a file
// that was cut short and written again beyond the old length in the meantime.
constexpr size_t kHandleLogTailLength = 64;

// The log as read so far while the command runs, fed with the log's bytes as
// they are read. Only whole lines count: the routine may be in the middle of
// writing the last one. Every byte becomes the character of the same value (the
// log's encoding is AutoCAD's choice; all the tool looks at is ASCII); a CR
// before a line feed is dropped, a UTF-8 byte-order mark at the file's start is
// stepped over, and lines longer than kHandleLogLineLimit are passed over.
struct HandleLogWatch {
  unsigned long long bytesSeen = 0;  // of the file, so the next read starts after them
  std::string partialLine;           // bytes after the last line feed
  bool partialTooLong = false;       // the partial line passed the limit: it is dropped
  size_t byteOrderMarkBytes = 0;     // bytes of a byte-order mark stepped over at the start
  std::string tail;                  // the last bytes before bytesSeen (kHandleLogTailLength)
  bool started = false;              // a "#start" line was seen
  bool ended = false;                // an "#end" line was seen after "#start"
  std::vector<HandleLogRecord> records;  // every usable line, kept once, in the order read
  std::set<std::string> keptLines;       // the lines of those records, as read
  int lostLooks = 0;    // looks in a row that found no readable log
  int lockedLooks = 0;  // looks in a row that found it held by another program
};

// Feeds the next `count` bytes of the log to `watch`.
void WatchHandleLogBytes(HandleLogWatch& watch, const char* bytes, size_t count);

// The file is to be read again from its start (it was cut short or replaced):
// what was read is forgotten, what was seen and kept stays.
void RestartHandleLogWatch(HandleLogWatch& watch);

// What one look at the log found.
enum class LogLook {
  Read,        // the file is there and what was new in it was read
  Gone,        // no file at the path, or something that is not a regular file
  Locked,      // another program holds it without sharing it for reading
  Unreadable,  // it is there but could not be opened or read
};

// A gone or unreadable log ends the wait at the second look in a row; a locked
// one only after this many looks in a row (a writer holds it for moments).
constexpr int kLostLogLooks = 2;
constexpr int kLockedLogLooks = 20;

// Counts `look` in `watch`; true once the log counts as lost.
bool NoteHandleLogLook(HandleLogWatch& watch, LogLook look);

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
