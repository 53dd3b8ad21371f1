#include "handle_log_file.h"

#include <share.h>

namespace {

// The bytes a UTF-8 byte-order mark is written as.
const int kByteOrderMark[] = {0xEF, 0xBB, 0xBF};

// How one line came out of the file.
enum class LineRead {
  Line,     // a line, without its line feed
  TooLong,  // a line longer than kHandleLogLineLimit bytes, read to its end and dropped
  End,      // nothing left
};

// One line without its line feed. Every byte becomes the character of the same
// value: the log's encoding is AutoCAD's choice, and all the tool looks at is
// ASCII. A line past the limit is read on to its line feed but not kept.
LineRead ReadLogLine(FILE* file, std::wstring& line) {
  line.clear();
  bool readAny = false;
  bool tooLong = false;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
    readAny = true;
    if (c == '\n') break;
    if (line.size() == kHandleLogLineLimit) {
      tooLong = true;
      line.clear();
    }
    if (!tooLong) line += static_cast<wchar_t>(static_cast<unsigned char>(c));
  }
  if (!readAny) return LineRead::End;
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
