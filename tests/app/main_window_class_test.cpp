// The main window's class record. This test program carries brevolt.rc, so its
// own module has icon group 103; ntdll.dll stands for a module without it. And
// the stored log pane handle over the window's life.
#include "app/main_window.h"

#include "app/log_pane.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const LPCWSTR kIconGroup = MAKEINTRESOURCEW(103);

// The class record for `module`, after checking whether the module has icon
// group 103 as the case expects, every field that does not depend on it, and
// that one icon handle serves both sizes.
WNDCLASSEXW CheckedRecord(HINSTANCE module, bool hasIconGroup) {
  const bool found = FindResourceW(module, kIconGroup, RT_GROUP_ICON) != nullptr;
  EXPECT_EQ(found, hasIconGroup) << "the test's premise about the module";

  const WNDCLASSEXW record = MainWindowClass(module);
  EXPECT_EQ(record.cbSize, sizeof(WNDCLASSEXW));
  EXPECT_EQ(record.style, static_cast<UINT>(CS_CLASSDC));
  EXPECT_EQ(record.lpfnWndProc, &MainWindow);
  EXPECT_EQ(record.cbClsExtra, 0);
  EXPECT_EQ(record.cbWndExtra, 0);
  EXPECT_EQ(record.hInstance, module);
  EXPECT_EQ(record.hCursor, LoadCursorW(nullptr, IDC_ARROW));
  EXPECT_EQ(record.hbrBackground, reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(6)));
  EXPECT_EQ(record.lpszMenuName, nullptr);
  EXPECT_EQ(std::wstring(record.lpszClassName != nullptr ? record.lpszClassName : L""),
            L"BrevoltClass");
  EXPECT_NE(record.hIcon, nullptr);
  // Without hIconSm the system would derive a small copy of its own.
  EXPECT_EQ(record.hIconSm, record.hIcon);
  return record;
}

TEST(MainWindowClass, IconGroup103ForBothSizes) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  const WNDCLASSEXW record = CheckedRecord(instance, true);
  EXPECT_NE(record.hIcon, LoadIconW(nullptr, IDI_APPLICATION));
  // Loaded shared: the same request gives the same handle, and nothing is to be destroyed.
  EXPECT_EQ(record.hIcon, LoadImageW(instance, kIconGroup, IMAGE_ICON, 0, 0, LR_SHARED));
}

TEST(MainWindowClass, StockApplicationIconWithoutTheResource) {
  HINSTANCE module = GetModuleHandleW(L"ntdll.dll");
  ASSERT_NE(module, nullptr);
  const WNDCLASSEXW record = CheckedRecord(module, false);
  EXPECT_EQ(record.hIcon, LoadIconW(nullptr, IDI_APPLICATION));
}

// A run that finishes after the window has gone logs nowhere, instead of
// writing to a handle that may by then name another window.
TEST(MainWindow, LogPaneHandleLivesAsLongAsTheWindow) {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  const WNDCLASSEXW record = MainWindowClass(instance);
  ASSERT_NE(RegisterClassExW(&record), 0);
  HWND window = CreateWindowExW(0, kMainWindowClass, L"", WS_OVERLAPPED, 0, 0, 516, 445, nullptr,
                                nullptr, instance, nullptr);
  ASSERT_NE(window, nullptr);
  HWND pane = GetDlgItem(window, kLogPaneId);
  ASSERT_NE(pane, nullptr);
  EXPECT_EQ(g_logPane, pane);

  DestroyWindow(window);
  EXPECT_EQ(g_logPane, nullptr);
  AppendLog(g_logPane, L"after the window");  // does nothing, raises nothing
  MSG message;
  EXPECT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the quit is posted";
  UnregisterClassW(kMainWindowClass, instance);
}

}  // namespace
