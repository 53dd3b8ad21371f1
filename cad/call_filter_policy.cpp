#include "call_filter_policy.h"

long RetryRefusedCallAfter(unsigned long refusedForMs, CallRefusal refusal) {
  // A busy AutoCAD refuses with either known type, so both are tried again alike.
  if (refusal == CallRefusal::Other) return -1;
  if (refusedForMs >= kRefusedCallRetryLimitMs) return -1;
  return static_cast<long>(kRefusedCallRetryDelayMs);
}

PendingCallAnswer AnswerWhileCallPending(unsigned long outstandingMs, bool closeAsked) {
  if (closeAsked && outstandingMs > kCloseCancelsCallAfterMs) return PendingCallAnswer::CancelCall;
  return PendingCallAnswer::KeepWaiting;
}
