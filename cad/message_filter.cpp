#include "cad/message_filter.h"

#include "cad/call_filter_policy.h"

CallMessageFilter g_callMessageFilter;

namespace {

bool g_closeRequested = false;
IMessageFilter* g_previousFilter = nullptr;  // one reference, given back at revoke

}  // namespace

bool AsksToClose(const MSG& message) {
  switch (message.message) {
    case WM_CLOSE:
    case WM_QUIT:
      return true;
    case WM_SYSCOMMAND:  // the system menu's Close, the taskbar's "close window"
      return (message.wParam & 0xFFF0) == SC_CLOSE;
    case WM_NCLBUTTONDOWN:  // the close box
    case WM_NCLBUTTONUP:
      return message.wParam == HTCLOSE;
    case WM_SYSKEYDOWN:  // Alt+F4
      return message.wParam == VK_F4;
    default:
      return false;
  }
}

bool QueueAsksToClose() {
  // Input waits in the queue while a call is outstanding, so the user's ways of
  // closing the window show there before any WM_CLOSE is made of them. Each range
  // is judged by the first message it holds; nothing is taken off.
  const UINT kRanges[][2] = {
      {WM_CLOSE, WM_CLOSE},
      {WM_QUIT, WM_QUIT},
      {WM_SYSCOMMAND, WM_SYSCOMMAND},
      {WM_NCLBUTTONDOWN, WM_NCLBUTTONUP},
      {WM_SYSKEYDOWN, WM_SYSKEYDOWN},
  };
  for (const auto& range : kRanges) {
    MSG peeked;
    if (PeekMessageW(&peeked, nullptr, range[0], range[1], PM_NOREMOVE | PM_NOYIELD) &&
        AsksToClose(peeked)) {
      return true;
    }
  }
  return false;
}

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
  CallRefusal refusal = rejectType == SERVERCALL_RETRYLATER ? CallRefusal::RetryLater
                        : rejectType == SERVERCALL_REJECTED ? CallRefusal::Rejected
                                                            : CallRefusal::Other;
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
  if (!g_closeRequested && QueueAsksToClose()) g_closeRequested = true;
  return g_closeRequested;
}
