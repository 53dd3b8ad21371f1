#include "handle_log_file.h"

#include <share.h>

namespace {

// The bytes a UTF-8 byte-order mark is written as.
const int kByteOrderMark[] = {0xEF, 0xBB, 0xBF};

// How one line came out of the file.
enum class LineRead {
  Line,     // a line, without its line feed
  TooLong,  // a line longer than kHandleLogLineLimit bytes, read to its end and dropped
  End,      // nothing left but, perhaps, a last line still being written
};

// One line without its line feed. Every byte becomes the character of the same
// value: the log's encoding is AutoCAD's choice, and all the tool looks at is
// ASCII. A line past the limit is read on to its line feed but not kept. A last
// line without its line feed is not taken: the routine may be writing it.
LineRead ReadLogLine(FILE* file, std::wstring& line) {
  line.clear();
  bool whole = false;
  bool tooLong = false;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
    if (c == '\n') {
      whole = true;
      break;
    }
    if (line.size() == kHandleLogLineLimit) {
      tooLong = true;
      line.clear();
    }
    if (!tooLong) line += static_cast<wchar_t>(static_cast<unsigned char>(c));
  }
  if (!whole) return LineRead::End;
  return tooLong ? LineRead::TooLong : LineRead::Line;
}

// Steps over a UTF-8 byte-order mark at the start of `file`; anything else is
// read again from the start.
void SkipByteOrderMark(FILE* file) {
  for (int expected : kByteOrderMark) {
    if (std::fgetc(file) != expected) {
      std::rewind(file);
      return;
    }
  }
}

}  // namespace

TempPathQuery g_tempPathQuery = GetTempPathW;
ModulePathQuery g_modulePathQuery = GetModuleFileNameW;

std::wstring ResolveHandleLogPath() {
  wchar_t buffer[kHandleLogPathBufferLength] = {};
  DWORD length = g_tempPathQuery(kHandleLogPathBufferLength, buffer);
  std::wstring path = HandleLogPathInTempDirectory(length, buffer);
  if (!path.empty()) return path;

  wchar_t module[kHandleLogPathBufferLength] = {};
  length = g_modulePathQuery(nullptr, module, kHandleLogPathBufferLength);
  return HandleLogPathBesideModule(length, module);
}

bool CreateEmptyHandleLog(const std::wstring& path) {
  DeleteFileW(path.c_str());
  // CREATE_NEW: an old log that could not be deleted makes this fail too, so the
  // routine never appends to lines of an earlier run.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  CloseHandle(file);
  return true;
}

void ReadHandleLogMarkers(const std::wstring& path, HandleLogWatch& watch) {
  // Shared for writing and deleting: the routine appends while the tool reads.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER size = {};
  LARGE_INTEGER from = {};
  from.QuadPart = static_cast<LONGLONG>(watch.bytesSeen);
  if (GetFileSizeEx(file, &size) && size.QuadPart >= from.QuadPart &&
      SetFilePointerEx(file, from, nullptr, FILE_BEGIN)) {
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) {
      WatchHandleLogBytes(watch, buffer, read);
    }
  }
  CloseHandle(file);
}

void DeleteHandleLog(const std::wstring& path) {
  DeleteFileW(path.c_str());
}

bool HandleLogReader::Open(const std::wstring& path) {
  // Text mode drops the CR of a CR LF line end.
  file = _wfsopen(path.c_str(), L"rt", _SH_DENYNO);
  if (file == nullptr) return false;
  SkipByteOrderMark(file);
  return true;
}

bool HandleLogReader::Next(HandleLogRecord& record) {
  if (file == nullptr) return false;
  std::wstring line;
  for (;;) {
    LineRead read = ReadLogLine(file, line);
    if (read == LineRead::End) return false;
    if (read == LineRead::Line && ParseHandleLogLine(line, record)) return true;
  }
}

void HandleLogReader::Close() {
  if (file != nullptr) std::fclose(file);
  file = nullptr;
}
