// The handle log on disk: where it lives, clearing it, reading it back.
#pragma once

#include "handle_log.h"

#include <windows.h>

#include <cstdio>
#include <string>

// The two platform queries the path is formed from; tests put their own here.
using TempPathQuery = DWORD(WINAPI*)(DWORD length, LPWSTR buffer);
using ModulePathQuery = DWORD(WINAPI*)(HMODULE module, LPWSTR buffer, DWORD length);
extern TempPathQuery g_tempPathQuery;      // GetTempPathW
extern ModulePathQuery g_modulePathQuery;  // GetModuleFileNameW

// The log path of this run, forward slashes only: in the temporary directory,
// else beside the executable; empty when neither can be had.
std::wstring ResolveHandleLogPath();

// Deletes any old file at `path` and creates the log there anew, empty, for the
// routine to append to. False when an old log stays (it could not be deleted) or
// the new one cannot be made (a missing or read-only folder).
bool CreateEmptyHandleLog(const std::wstring& path);

// Feeds `watch` what was appended to the log at `path` since it last looked,
// reading beside the routine's writes (the file is shared for reading, writing
// and deleting). Nothing happens while there is no file.
void ReadHandleLogMarkers(const std::wstring& path, HandleLogWatch& watch);

// Deletes any file at `path`; a missing file is the normal case, nothing is reported.
void DeleteHandleLog(const std::wstring& path);

// The longest line, in bytes without its line feed, that the reader takes; the
// routine's lines are a few dozen bytes.
constexpr size_t kHandleLogLineLimit = 4096;

// Reads the log one record at a time. Open it once; Close only after a
// successful Open.
struct HandleLogReader {
  FILE* file = nullptr;

  // Opens `path` for reading in text mode, denying nobody access, and steps over
  // a UTF-8 byte-order mark at its start; false when it does not open.
  bool Open(const std::wstring& path);
  // The next usable line as a record, or false at the end of the file or a failed
  // read. Lines longer than kHandleLogLineLimit are passed over, and so is a last
  // line without its line feed (still being written), as are the marker lines.
  bool Next(HandleLogRecord& record);
  // Closes the file; nothing happens when none is open.
  void Close();
};
