// The end phase's limit, apart from the wait so that a test build can link a
// shorter one in its place (BREVOLT_END_PHASE_LIMIT_MS).
#include "command_wait.h"

#ifndef BREVOLT_END_PHASE_LIMIT_MS
#define BREVOLT_END_PHASE_LIMIT_MS 1800000  // 30 minutes of sleeps
#endif

extern const DWORD kEndPhaseLimitMs = BREVOLT_END_PHASE_LIMIT_MS;
