// The message filter's decisions: when a refused call is tried again, and when
// a call AutoCAD does not answer is cancelled.
#include "call_filter_policy.h"

#include <gtest/gtest.h>

namespace {

TEST(CallFilterPolicy, RefusedCallIsTriedAgainForTenSeconds) {
  struct Case {
    unsigned long refusedForMs;
    CallRefusal refusal;
    long answer;
  } const cases[] = {
      {0, CallRefusal::RetryLater, 100},
      {100, CallRefusal::RetryLater, 100},
      {9999, CallRefusal::RetryLater, 100},
      {10000, CallRefusal::RetryLater, -1},
      {10001, CallRefusal::RetryLater, -1},
      {4294967295UL, CallRefusal::RetryLater, -1},
      // A rejection is tried again alike: a busy AutoCAD rejects outright too.
      {0, CallRefusal::Rejected, 100},
      {9999, CallRefusal::Rejected, 100},
      {10000, CallRefusal::Rejected, -1},
      {0, CallRefusal::Other, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RetryRefusedCallAfter(c.refusedForMs, c.refusal), c.answer)
        << c.refusedForMs << " kind " << static_cast<int>(c.refusal);
  }
}

TEST(CallFilterPolicy, CloseCancelsACallOutstandingForMoreThanTwoSeconds) {
  struct Case {
    unsigned long outstandingMs;
    bool closeAsked;
    PendingCallAnswer answer;
  } const cases[] = {
      {0, false, PendingCallAnswer::KeepWaiting},
      {60000, false, PendingCallAnswer::KeepWaiting},
      {4294967295UL, false, PendingCallAnswer::KeepWaiting},
      {0, true, PendingCallAnswer::KeepWaiting},
      {2000, true, PendingCallAnswer::KeepWaiting},
      {2001, true, PendingCallAnswer::CancelCall},
      {60000, true, PendingCallAnswer::CancelCall},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AnswerWhileCallPending(c.outstandingMs, c.closeAsked), c.answer)
        << c.outstandingMs << (c.closeAsked ? " close asked" : "");
  }
}

}  // namespace
