#include "call_filter_policy.h"

long RetryRefusedCallAfter(unsigned long refusedForMs, CallRefusal refusal) {
  if (refusal != CallRefusal::RetryLater) return -1;
  if (refusedForMs >= kRefusedCallRetryLimitMs) return -1;
  return static_cast<long>(kRefusedCallRetryDelayMs);
}

PendingCallAnswer AnswerWhileCallPending(unsigned long outstandingMs, bool closeAsked) {
  if (closeAsked && outstandingMs > kCloseCancelsCallAfterMs) return PendingCallAnswer::CancelCall;
  return PendingCallAnswer::KeepWaiting;
}
