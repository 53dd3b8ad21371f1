// The calls at the end of a leader run (the labels, the look for leaders left
// reading "TEMP", the regeneration, the closing of the undo mark), tried again
// while AutoCAD refuses them as busy.
//
// Under Wine a server's refusal never reaches the message filter, and on
// Windows the filter gives a call up after its own 10 s; so the run's end has
// its own patience on top: a refused call is tried again after a short sleep,
// with the window kept answering, until the run's end has spent its allowance.
#pragma once

#include "command_wait.h"

#include <windows.h>

#include <functional>

// The sleep between two tries of a refused call.
constexpr DWORD kBusyRetrySleepMs = 100;
// What the whole end of a run may spend on refused calls and the sleeps between them;
// once the window was closed, only kEndAfterCloseLimitMs (nobody waits for the run then).
constexpr DWORD kRunEndBusyLimitMs = 30000;

// The allowance of one run's end, shared by all its calls.
struct BusyRetry {
  DWORD spentMs = 0;             // refused calls and sleeps so far
  QuitRequest* quit = nullptr;   // the wait's quit request; while it is unseen, messages are
                                 // pumped between tries (none when there is no request)
};

// The clock refused calls are timed with: GetTickCount64, unless a test puts its own here.
extern ULONGLONG (*g_busyRetryClock)();

// Makes `call` until it is answered with anything but a busy refusal, or the
// allowance is spent; returns the last answer. Each refusal costs the time the
// refused call took and the sleep after it.
HRESULT CallWhenNotBusy(BusyRetry& retry, const std::function<HRESULT()>& call);
