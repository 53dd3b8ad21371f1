// The COM message filter of the UI thread: refused calls are tried again for a
// while, and a close of the window cancels a call AutoCAD does not answer.
//
// Wine 8 drives only part of it: MessagePending is called when a posted, sent or
// paint message arrives during an outgoing call (its tick count is the time of
// the previous wake, not of now), and a CANCELCALL answer is noted but the call
// still waits for its reply, then fails with RPC_E_CALL_CANCELED; HandleInComingCall
// is asked for every call coming in, also one nested in an outgoing call;
// RetryRejectedCall is never called, since Wine does not pass a server's refusal
// on to the client's filter (between apartments of one process a busy refusal is
// not acted on and the call runs; a rejection fails it with RPC_E_CALL_REJECTED).
// tests/cad/message_filter_wine_test.cpp checks this under Wine.
#pragma once

#include <windows.h>
#include <objidl.h>

// The filter itself; its answers come from call_filter_policy.h. One static
// instance serves the thread, so its reference count is not kept.
struct CallMessageFilter : IMessageFilter {
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  DWORD STDMETHODCALLTYPE HandleInComingCall(DWORD callType, HTASK caller, DWORD tickCount,
                                             LPINTERFACEINFO interfaceInfo) override;
  DWORD STDMETHODCALLTYPE RetryRejectedCall(HTASK callee, DWORD tickCount, DWORD rejectType) override;
  DWORD STDMETHODCALLTYPE MessagePending(HTASK callee, DWORD tickCount, DWORD pendingType) override;
};

// The thread's filter, registered by RegisterCallMessageFilter.
extern CallMessageFilter g_callMessageFilter;

// Registers the filter for the calling thread, right after CoInitialize.
void RegisterCallMessageFilter();
// Puts back the filter that was there before, ahead of CoUninitialize.
void RevokeCallMessageFilter();

// The window was asked to close (or the program to quit): from now on a call
// outstanding for more than 2 s is cancelled.
void NoteCloseRequested();
// Whether a close was noted, or a request to close now waits in the thread's queue.
bool CloseRequested();

// Whether `message` asks the main window to close or the program to quit: WM_CLOSE,
// WM_QUIT, the system menu's Close, a click on the close box, Alt+F4.
bool AsksToClose(const MSG& message);
// Whether such a message waits in the thread's queue; nothing is taken off.
bool QueueAsksToClose();
