// Waiting, with the window kept alive, for the leader command to start and to
// end, as the routine's "#start" and "#end" lines in the handle log say.
//
// Neither phase asks AutoCAD whether a command is active: what CMDACTIVE reads
// while an AutoLISP command waits for a point is not documented, so only the
// routine itself can say that it runs. AutoCAD is asked about once a second
// anyway, to notice that it has gone away.
#pragma once

#include "handle_log.h"

#include <windows.h>
#include <oaidl.h>

#include <string>

// Start phase: until the log holds "#start".
constexpr DWORD kStartPhaseSleepMs = 100;
constexpr DWORD kStartPhaseLimitMs = 5000;
// End phase: until the log holds "#end"; 30 minutes of sleeps at most (a
// shorter limit only in the test build made for it).
constexpr DWORD kEndPhaseSleepMs = 50;
extern const DWORD kEndPhaseLimitMs;
// One query to AutoCAD per this many milliseconds of sleeps, in both phases.
constexpr DWORD kLivenessQueryEveryMs = 1000;
// After the window was closed: how long the routine may take to write "#end".
constexpr DWORD kEndAfterCloseLimitMs = 2000;

// The quit request the pump took off the queue during the wait, to be posted
// again once the run is over.
struct QuitRequest {
  bool seen = false;
  int exitCode = 0;
};

// The sleep between two looks at the log: Sleep, unless a test puts its own here.
extern void (*g_commandWaitSleep)(DWORD milliseconds);

// Nonzero while AutoCAD reports an active command (CMDACTIVE); 0 when none is
// active or the query fails. Asks the document, and the application only when
// the document does not know "GetVariable". The failing call's HRESULT (S_OK
// when none failed) goes to `queryResult` when it is given.
LONG IsCommandActive(IDispatch* document, HRESULT* queryResult = nullptr);

// Dispatches every pending message of the thread. Returns false, with the quit
// request kept in `quit`, as soon as it takes WM_QUIT off the queue.
bool PumpPendingMessages(QuitRequest& quit);

// How the wait ended.
enum class WaitOutcome {
  Ended,       // the log holds "#end"
  NotStarted,  // no "#start" within the start phase's limit
  TimedOut,    // no "#end" within the end phase's limit (the warning is logged)
  Closed,      // the window was closed: a quit request came (kept in `quit`)
  ServerGone,  // AutoCAD went away: nothing more can be asked of it
  LogLost,     // in the end phase the log was gone, no longer a file, or unreadable
};

// The two phases, reading the log at `logPath` into `watch` before every sleep:
// its marker lines and, as they come, its records.
WaitOutcome WaitForLeaderCommand(IDispatch* document, const std::wstring& logPath,
                                 HandleLogWatch& watch, QuitRequest& quit);

// After a close: looks for "#end" in the log for up to kEndAfterCloseLimitMs of
// sleeps, pumping nothing (the window is gone), keeping the records that come.
// True when it came; false also when the log is lost meanwhile.
bool WaitForEndAfterClose(const std::wstring& logPath, HandleLogWatch& watch);
