// The COM message filter as COM sees it: its answers in COM's values, its
// registration on the thread, and the close it notices in the queue.
#include "cad/message_filter.h"

#include <gtest/gtest.h>

namespace {

TEST(CallMessageFilter, AnswersInComsValues) {
  IMessageFilter* filter = &g_callMessageFilter;
  EXPECT_EQ(filter->HandleInComingCall(CALLTYPE_TOPLEVEL, nullptr, 0, nullptr),
            static_cast<DWORD>(SERVERCALL_ISHANDLED));
  struct Case {
    DWORD tickCount;
    DWORD rejectType;
    DWORD answer;
  } const cases[] = {
      {0, SERVERCALL_RETRYLATER, 100},
      {9999, SERVERCALL_RETRYLATER, 100},
      {10000, SERVERCALL_RETRYLATER, 0xFFFFFFFF},
      {0, SERVERCALL_REJECTED, 100},  // a busy AutoCAD rejects outright too
      {10000, SERVERCALL_REJECTED, 0xFFFFFFFF},
      {0, 7, 0xFFFFFFFF},  // a refusal of no known kind is not waited out
  };
  for (const Case& c : cases) {
    EXPECT_EQ(filter->RetryRejectedCall(nullptr, c.tickCount, c.rejectType), c.answer)
        << c.tickCount << " " << c.rejectType;
  }

  IUnknown* unknown = nullptr;
  ASSERT_EQ(filter->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  EXPECT_EQ(unknown, static_cast<IUnknown*>(filter));
  void* other = &other;
  EXPECT_EQ(filter->QueryInterface(IID_IDispatch, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
}

TEST(CallMessageFilter, IsTheThreadsFilterUntilRevoked) {
  ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr)));
  RegisterCallMessageFilter();
  IMessageFilter* current = nullptr;
  ASSERT_EQ(CoRegisterMessageFilter(nullptr, &current), S_OK);  // takes it off to look
  EXPECT_EQ(current, static_cast<IMessageFilter*>(&g_callMessageFilter));
  if (current != nullptr) {
    CoRegisterMessageFilter(current, nullptr);  // and puts it back
    current->Release();
  }
  RevokeCallMessageFilter();
  current = &g_callMessageFilter;
  ASSERT_EQ(CoRegisterMessageFilter(nullptr, &current), S_OK);
  EXPECT_EQ(current, nullptr) << "the thread had no filter before";
  CoUninitialize();
}

TEST(CallMessageFilter, TellsTheWaysOfAskingToCloseFromOtherMessages) {
  struct Case {
    UINT message;
    WPARAM wParam;
    bool asks;
  } const cases[] = {
      {WM_CLOSE, 0, true},
      {WM_QUIT, 0, true},
      {WM_SYSCOMMAND, SC_CLOSE, true},
      {WM_SYSCOMMAND, SC_CLOSE | 0x2, true},  // the low four bits are the system's own
      {WM_SYSCOMMAND, SC_MINIMIZE, false},
      {WM_SYSCOMMAND, SC_MOVE, false},
      {WM_NCLBUTTONDOWN, HTCLOSE, true},
      {WM_NCLBUTTONUP, HTCLOSE, true},
      {WM_NCLBUTTONDOWN, HTCAPTION, false},
      {WM_NCLBUTTONDOWN, HTMINBUTTON, false},
      {WM_SYSKEYDOWN, VK_F4, true},
      {WM_SYSKEYDOWN, VK_F10, false},
      {WM_KEYDOWN, VK_F4, false},  // F4 without Alt
      {WM_KEYDOWN, VK_ESCAPE, false},
      {WM_LBUTTONDOWN, 0, false},
      {WM_COMMAND, 1001, false},
  };
  for (const Case& c : cases) {
    MSG message = {};
    message.message = c.message;
    message.wParam = c.wParam;
    EXPECT_EQ(AsksToClose(message), c.asks) << std::hex << c.message << " " << c.wParam;
  }
}

TEST(CallMessageFilter, SeesTheSystemMenusCloseWaitingInTheQueue) {
  MSG drained;
  while (PeekMessageW(&drained, nullptr, 0, 0, PM_REMOVE)) {
  }
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_SYSCOMMAND, SC_MINIMIZE, 0));
  EXPECT_FALSE(QueueAsksToClose());
  ASSERT_TRUE(PeekMessageW(&drained, nullptr, 0, 0, PM_REMOVE));

  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_SYSCOMMAND, SC_CLOSE, 0));
  EXPECT_TRUE(QueueAsksToClose());
  EXPECT_TRUE(QueueAsksToClose()) << "only looked at";
  ASSERT_TRUE(PeekMessageW(&drained, nullptr, WM_SYSCOMMAND, WM_SYSCOMMAND, PM_REMOVE));
  EXPECT_FALSE(QueueAsksToClose());
}

// Runs last among the filter's tests: the close, once seen, stays seen.
TEST(CallMessageFilter, CloseInTheQueueCancelsACallOutstandingOverTwoSeconds) {
  IMessageFilter* filter = &g_callMessageFilter;
  ASSERT_FALSE(CloseRequested());
  EXPECT_EQ(filter->MessagePending(nullptr, 60000, PENDINGTYPE_TOPLEVEL),
            static_cast<DWORD>(PENDINGMSG_WAITDEFPROCESS));

  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_CLOSE, 0, 0));
  EXPECT_EQ(filter->MessagePending(nullptr, 2000, PENDINGTYPE_TOPLEVEL),
            static_cast<DWORD>(PENDINGMSG_WAITDEFPROCESS));
  EXPECT_EQ(filter->MessagePending(nullptr, 2001, PENDINGTYPE_TOPLEVEL),
            static_cast<DWORD>(PENDINGMSG_CANCELCALL));
  MSG message;
  ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_CLOSE, WM_CLOSE, PM_REMOVE)) << "only looked at";

  // Taken off the queue since: the close is still known.
  EXPECT_TRUE(CloseRequested());
  EXPECT_EQ(filter->MessagePending(nullptr, 2001, PENDINGTYPE_NESTED),
            static_cast<DWORD>(PENDINGMSG_CANCELCALL));
}

}  // namespace
