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

void WatchHandleLogBytes(HandleLogWatch& watch, const char* bytes, size_t count) {
  watch.bytesSeen += count;
  for (size_t i = 0; i < count; ++i) {
    if (bytes[i] != '\n') {
      // A marker is a few bytes: a longer line is a record, or damage.
      if (watch.partialLine.size() <= 8) watch.partialLine += bytes[i];
      continue;
    }
    std::string& line = watch.partialLine;
    if (!line.empty() && line.back() == '\r') line.pop_back();  // write-line's CR LF
    if (line == kHandleLogStartLine) watch.started = true;
    // The routine writes its "#end" only after its "#start": an "#end" before
    // it is an older command's, ended by the Esc that began this run.
    if (line == kHandleLogEndLine && watch.started) watch.ended = true;
    line.clear();
  }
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
