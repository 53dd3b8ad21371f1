#include "cad/message_filter.h"

#include "cad/call_filter_policy.h"

CallMessageFilter g_callMessageFilter;

namespace {

bool g_closeRequested = false;
IMessageFilter* g_previousFilter = nullptr;  // one reference, given back at revoke

// Whether a message in [message, message] waits in the queue; nothing is taken off.
bool QueueHolds(UINT message) {
  MSG peeked;
  return PeekMessageW(&peeked, nullptr, message, message, PM_NOREMOVE | PM_NOYIELD) != FALSE;
}

}  // namespace

HRESULT STDMETHODCALLTYPE CallMessageFilter::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMessageFilter)) {
    *object = static_cast<IMessageFilter*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

// The one instance lives as long as the process: counting would change nothing.
ULONG STDMETHODCALLTYPE CallMessageFilter::AddRef() { return 2; }
ULONG STDMETHODCALLTYPE CallMessageFilter::Release() { return 1; }

DWORD STDMETHODCALLTYPE CallMessageFilter::HandleInComingCall(DWORD, HTASK, DWORD, LPINTERFACEINFO) {
  return SERVERCALL_ISHANDLED;
}

DWORD STDMETHODCALLTYPE CallMessageFilter::RetryRejectedCall(HTASK, DWORD tickCount, DWORD rejectType) {
  CallRefusal refusal =
      rejectType == SERVERCALL_RETRYLATER ? CallRefusal::RetryLater : CallRefusal::Rejected;
  return static_cast<DWORD>(RetryRefusedCallAfter(tickCount, refusal));
}

DWORD STDMETHODCALLTYPE CallMessageFilter::MessagePending(HTASK, DWORD tickCount, DWORD) {
  if (AnswerWhileCallPending(tickCount, CloseRequested()) == PendingCallAnswer::CancelCall) {
    return PENDINGMSG_CANCELCALL;
  }
  return PENDINGMSG_WAITDEFPROCESS;
}

void RegisterCallMessageFilter() {
  CoRegisterMessageFilter(&g_callMessageFilter, &g_previousFilter);
}

void RevokeCallMessageFilter() {
  CoRegisterMessageFilter(g_previousFilter, nullptr);
  if (g_previousFilter != nullptr) g_previousFilter->Release();
  g_previousFilter = nullptr;
}

void NoteCloseRequested() {
  g_closeRequested = true;
}

bool CloseRequested() {
  if (!g_closeRequested && (QueueHolds(WM_CLOSE) || QueueHolds(WM_QUIT))) g_closeRequested = true;
  return g_closeRequested;
}
