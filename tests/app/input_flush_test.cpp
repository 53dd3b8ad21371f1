// The input flush at the end of a run, on a real window with a button: queued
// clicks and keys go, other messages stay, and a close among them still closes.
#include "app/input_flush.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class InputFlushTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPED, 0, 0, 300, 200, nullptr, nullptr,
                              nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
    button_ = CreateWindowExW(0, L"BUTTON", L"1", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 10, 10,
                              100, 30, window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(1001)),
                              nullptr, nullptr);
    ASSERT_NE(button_, nullptr);
    other_ = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                             nullptr, nullptr);
    ASSERT_NE(other_, nullptr);
  }
  void TearDown() override {
    DestroyWindow(window_);
    DestroyWindow(other_);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
  }

  // What is left in the queue, taken off in order: (window, message).
  std::vector<std::pair<HWND, UINT>> Left() {
    std::vector<std::pair<HWND, UINT>> left;
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_PAINT || message.message == WM_TIMER) {
        ValidateRect(message.hwnd, nullptr);
        continue;
      }
      left.push_back({message.hwnd, message.message});
    }
    return left;
  }

  HWND window_ = nullptr;
  HWND button_ = nullptr;
  HWND other_ = nullptr;
};

const LPARAM kInside = MAKELPARAM(20, 10);

TEST_F(InputFlushTest, QueuedClicksAndKeysOfTheWindowGoOtherMessagesStay) {
  MSG drain;
  while (PeekMessageW(&drain, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&drain);
  // A double click on the button, and keys for it, queued while a run was busy.
  for (int click = 0; click < 2; ++click) {
    PostMessageW(button_, WM_LBUTTONDOWN, MK_LBUTTON, kInside);
    PostMessageW(button_, WM_LBUTTONUP, 0, kInside);
  }
  PostMessageW(button_, WM_KEYDOWN, VK_SPACE, 0);
  PostMessageW(button_, WM_KEYUP, VK_SPACE, 0);
  PostMessageW(window_, WM_MOUSEMOVE, 0, kInside);
  PostMessageW(window_, WM_APP, 0, 0);
  PostMessageW(other_, WM_LBUTTONDOWN, MK_LBUTTON, kInside);  // another window of the thread

  EXPECT_EQ(DiscardQueuedInput(window_), 7);

  std::vector<std::pair<HWND, UINT>> expected = {{window_, WM_APP}, {other_, WM_LBUTTONDOWN}};
  EXPECT_EQ(Left(), expected);
}

TEST_F(InputFlushTest, NothingQueuedRemovesNothing) {
  MSG drain;
  while (PeekMessageW(&drain, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&drain);
  EXPECT_EQ(DiscardQueuedInput(window_), 0);
  EXPECT_TRUE(Left().empty());
}

// Alt+F4 pressed while the run was busy still closes the window afterwards.
TEST_F(InputFlushTest, AltF4AmongTheInputBecomesAClose) {
  MSG drain;
  while (PeekMessageW(&drain, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&drain);
  PostMessageW(button_, WM_LBUTTONDOWN, MK_LBUTTON, kInside);
  PostMessageW(window_, WM_SYSKEYDOWN, VK_F4, 1 << 29);
  PostMessageW(window_, WM_SYSKEYUP, VK_F4, 1 << 29);

  EXPECT_EQ(DiscardQueuedInput(window_), 3);

  std::vector<std::pair<HWND, UINT>> expected = {{window_, WM_CLOSE}};
  EXPECT_EQ(Left(), expected);
}

}  // namespace
