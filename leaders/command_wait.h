// Sending the leader command and waiting, with the window kept alive, until
// AutoCAD reports that it has ended.
#pragma once

#include <windows.h>
#include <oaidl.h>

// Start phase: the command has not shown as active yet.
constexpr DWORD kStartPhaseSleepMs = 100;
constexpr DWORD kStartPhaseLimitMs = 5000;
// End phase: the command is running; 30 minutes of sleeps at most.
constexpr DWORD kEndPhaseSleepMs = 50;
constexpr DWORD kEndPhaseLimitMs = 1800000;

// The quit request the pump took off the queue during the wait, to be posted
// again once the run is over.
struct QuitRequest {
  bool seen = false;
  int exitCode = 0;
};

// The sleep between two queries: Sleep, unless a test puts its own here.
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
  Over,        // the command ended, the end phase timed out, or a quit came
  ServerGone,  // AutoCAD went away: nothing more can be asked of it
};

// Waits for the command to start (up to 5 s of sleeps) and then to end (up to
// 30 min, then logs the time-out warning); ends at once on a quit request. A
// query that AutoCAD refused because it is busy counts as an active command.
WaitOutcome WaitForLeaderCommand(IDispatch* document, QuitRequest& quit);
