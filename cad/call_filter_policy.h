// What the tool answers COM while a call to AutoCAD is refused or outstanding:
// the message filter's decisions as plain functions of time and state.
#pragma once

// A call that AutoCAD refused as busy is tried again after this pause...
constexpr unsigned long kRefusedCallRetryDelayMs = 100;
// ...while it has been refused for less than this; then it is given up.
constexpr unsigned long kRefusedCallRetryLimitMs = 10000;
// Once the window was asked to close, a call outstanding longer than this is
// cancelled, so a frozen AutoCAD cannot keep the tool open.
constexpr unsigned long kCloseCancelsCallAfterMs = 2000;

// How the callee refused a call.
enum class CallRefusal {
  RetryLater,  // busy for now (SERVERCALL_RETRYLATER)
  Rejected,    // refused outright (SERVERCALL_REJECTED)
  Other,       // a refusal of no known kind: not waited out
};

// RetryRejectedCall's answer: the pause in milliseconds before the call is tried
// again, or -1 to give it up (the call then fails with RPC_E_CALL_REJECTED). A
// rejected call is tried again as one refused for now: AutoCAD rejects calls
// outright while it is busy, too.
long RetryRefusedCallAfter(unsigned long refusedForMs, CallRefusal refusal);

// MessagePending's answer.
enum class PendingCallAnswer {
  KeepWaiting,  // PENDINGMSG_WAITDEFPROCESS: repaint, hold input back
  CancelCall,   // PENDINGMSG_CANCELCALL: the call fails with RPC_E_CALL_CANCELED
};

// Whether a call outstanding for `outstandingMs` goes on waiting; `closeAsked`
// once the main window was asked to close or a quit was seen.
PendingCallAnswer AnswerWhileCallPending(unsigned long outstandingMs, bool closeAsked);
