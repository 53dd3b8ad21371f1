#include "handle_log.h"

#include <utility>

const wchar_t kClassLabelUnder2500[] = L"盛土①(2.5m未満) A=";
const wchar_t kClassLabel2500To4000[] = L"盛土②(2.5m以上4.0m未満) A=";
const wchar_t kClassLabelOver4000[] = L"盛土③(4.0m以上) A=";

const char kHandleLogStartLine[] = "#start";
const char kHandleLogEndLine[] = "#end";

namespace {

// AutoLISP reads the path inside a string literal, where a backslash escapes.
std::wstring WithForwardSlashes(std::wstring path) {
  for (wchar_t& c : path) {
    if (c == L'\\') c = L'/';
  }
  return path;
}

// A Windows file path never holds these; one that does came from a damaged
// environment, and inside the routine's string literal it would be read as code.
bool HoldsCharacterNoPathHas(const std::wstring& path) {
  for (wchar_t c : path) {
    if (c < 0x20 || c == L'"' || c == L'<' || c == L'>' || c == L'|' || c == L'*' || c == L'?') {
      return true;
    }
  }
  return false;
}

// The formed path, or empty when it cannot be a file path.
std::wstring UsablePath(std::wstring path) {
  path = WithForwardSlashes(std::move(path));
  if (HoldsCharacterNoPathHas(path)) return std::wstring();
  return path;
}

}  // namespace

const wchar_t* ClassifyPrefix(const std::wstring& prefix) {
  if (prefix.find(L"4.0m") == std::wstring::npos) return kClassLabelUnder2500;
  if (prefix.find(L"2.5m") != std::wstring::npos) return kClassLabel2500To4000;
  return kClassLabelOver4000;
}

bool ParseHandleLogLine(const std::wstring& line, HandleLogRecord& record) {
  if (line.empty()) return false;
  // Fields 1 to 3; whatever follows a third comma is not looked at.
  std::wstring fields[3];
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    size_t comma = line.find(L',', start);
    if (comma == std::wstring::npos) {
      fields[i] = line.substr(start);
      break;
    }
    fields[i] = line.substr(start, comma - start);
    start = comma + 1;
  }
  if (fields[0].empty() || fields[1].empty()) return false;
  // A NUL would cut the handle short once it goes to AutoCAD as a BSTR.
  for (const std::wstring& field : fields) {
    if (field.find(L'\0') != std::wstring::npos) return false;
  }
  record.boundaryHandle = fields[0];
  record.leaderHandle = fields[1];
  record.classLabel = ClassifyPrefix(fields[2]);
  return true;
}

namespace {

// The bytes a UTF-8 byte-order mark is written as.
const char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr size_t kByteOrderMarkLength = 3;

// One whole line of the log (its line feed taken off).
void TakeLine(HandleLogWatch& watch, std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();  // write-line's CR LF
  if (line.size() > kHandleLogLineLimit) return;
  if (line == kHandleLogStartLine) {
    watch.started = true;
    return;
  }
  if (line == kHandleLogEndLine) {
    // The routine writes its "#end" only after its "#start": an "#end" before
    // it is an older command's, ended by the Esc that began this run.
    if (watch.started) watch.ended = true;
    return;
  }
  // A line read again (the file was cut short and rewritten) is kept once.
  if (watch.keptLines.count(line) != 0) return;
  std::wstring wide;
  wide.reserve(line.size());
  for (char c : line) wide += static_cast<wchar_t>(static_cast<unsigned char>(c));
  HandleLogRecord record;
  if (!ParseHandleLogLine(wide, record)) return;
  watch.keptLines.insert(line);
  watch.records.push_back(record);
}

}  // namespace

void WatchHandleLogBytes(HandleLogWatch& watch, const char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const unsigned long long offset = watch.bytesSeen + i;
    if (offset < kByteOrderMarkLength && offset == watch.byteOrderMarkBytes &&
        bytes[i] == kByteOrderMark[offset]) {
      // The first bytes of a mark stay part of the line until the mark is whole.
      ++watch.byteOrderMarkBytes;
      watch.partialLine += bytes[i];
      if (watch.byteOrderMarkBytes == kByteOrderMarkLength) watch.partialLine.clear();
      continue;
    }
    if (bytes[i] != '\n') {
      // One byte over the limit may still be the CR of a CR LF.
      if (watch.partialLine.size() > kHandleLogLineLimit) {
        watch.partialTooLong = true;
      } else {
        watch.partialLine += bytes[i];
      }
      continue;
    }
    if (!watch.partialTooLong) TakeLine(watch, watch.partialLine);
    watch.partialLine.clear();
    watch.partialTooLong = false;
  }
  watch.bytesSeen += count;
  watch.tail.append(bytes, count);
  if (watch.tail.size() > kHandleLogTailLength) {
    watch.tail.erase(0, watch.tail.size() - kHandleLogTailLength);
  }
}

void RestartHandleLogWatch(HandleLogWatch& watch) {
  watch.bytesSeen = 0;
  watch.partialLine.clear();
  watch.partialTooLong = false;
  watch.byteOrderMarkBytes = 0;
  watch.tail.clear();
}

bool NoteHandleLogLook(HandleLogWatch& watch, LogLook look) {
  switch (look) {
    case LogLook::Read:
      watch.lostLooks = 0;
      watch.lockedLooks = 0;
      return false;
    case LogLook::Locked:  // there, so not lost
      watch.lostLooks = 0;
      ++watch.lockedLooks;
      break;
    case LogLook::Gone:
    case LogLook::Unreadable:
      watch.lockedLooks = 0;
      ++watch.lostLooks;
      break;
  }
  return watch.lostLooks >= kLostLogLooks || watch.lockedLooks >= kLockedLogLooks;
}

std::wstring HandleLogPathInTempDirectory(unsigned long reportedLength, const wchar_t* buffer) {
  if (reportedLength == 0 || reportedLength >= kHandleLogPathBufferLength) return std::wstring();
  // The reported directory already ends with its separator.
  return UsablePath(std::wstring(buffer) + L"earthwork_handles.txt");
}

std::wstring HandleLogPathBesideModule(unsigned long reportedLength, const wchar_t* buffer) {
  if (reportedLength == 0 || reportedLength >= kHandleLogPathBufferLength) return std::wstring();
  std::wstring directory(buffer);
  size_t separator = directory.find_last_of(L"\\/");
  if (separator != std::wstring::npos) directory.erase(separator);
  return UsablePath(directory + L"\\temp_earthwork_handles.txt");
}
