// The handle log on disk: where it lives, clearing it, reading it back.
#pragma once

#include "handle_log.h"

#include <windows.h>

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
// and deleting). A file that has become shorter than what was read, or whose
// bytes before the read position changed, is read again from its start.
LogLook ReadHandleLog(const std::wstring& path, HandleLogWatch& watch);

// Deletes any file at `path`; a missing file is the normal case, nothing is reported.
void DeleteHandleLog(const std::wstring& path);
