#include "handle_log_file.h"

namespace {

// What a failed open or read says of the file.
LogLook LookOfError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return LogLook::Gone;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return LogLook::Locked;
    default:
      return LogLook::Unreadable;
  }
}

// Reads from `from` to the end of `file` into `bytes`; false when a read fails.
bool ReadToEnd(HANDLE file, unsigned long long from, std::string& bytes) {
  LARGE_INTEGER position = {};
  position.QuadPart = static_cast<LONGLONG>(from);
  if (!SetFilePointerEx(file, position, nullptr, FILE_BEGIN)) return false;
  char buffer[4096];
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &read, nullptr)) return false;
    if (read == 0) return true;
    bytes.append(buffer, read);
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

LogLook ReadHandleLog(const std::wstring& path, HandleLogWatch& watch) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return LookOfError(GetLastError());
  // A folder (or a device) put in the log's place: the routine cannot write there.
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) return LogLook::Gone;

  // Shared for writing and deleting: the routine appends while the tool reads.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LookOfError(GetLastError());
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(file, &size)) {
    CloseHandle(file);
    return LogLook::Unreadable;
  }
  // Shorter than what was read: another hand cut it, so it is read from its start.
  if (static_cast<unsigned long long>(size.QuadPart) < watch.bytesSeen) RestartHandleLogWatch(watch);

  // The remembered bytes before the read position are read again with the new
  // ones: when they differ, the file was rewritten, and it is read from its start.
  std::string bytes;
  bool read = ReadToEnd(file, watch.bytesSeen - watch.tail.size(), bytes);
  if (read && bytes.compare(0, watch.tail.size(), watch.tail) != 0) {
    RestartHandleLogWatch(watch);
    bytes.clear();
    read = ReadToEnd(file, 0, bytes);
  }
  CloseHandle(file);
  if (!read) return LogLook::Unreadable;
  const size_t known = watch.tail.size();
  WatchHandleLogBytes(watch, bytes.data() + known, bytes.size() - known);
  return LogLook::Read;
}

void DeleteHandleLog(const std::wstring& path) {
  DeleteFileW(path.c_str());
}
