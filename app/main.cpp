// Process entry: COM for the UI thread, the main window and its message loop.
#include <windows.h>
#include <objbase.h>

#include "app/main_window.h"
#include "app/version.h"
#include "cad/message_filter.h"

namespace {

// Named in the user's session: two tools there would share one handle log.
const wchar_t kSingleInstanceMutex[] = L"Local\\BrevoltSingleInstance";

// Brings the window of the Brevolt already running to the front, restored when
// it was minimised. Its window may not be made yet; then nothing happens.
void ShowRunningInstance() {
  HWND running = FindWindowW(kMainWindowClass, nullptr);
  if (running == nullptr) return;
  if (IsIconic(running)) ShowWindow(running, SW_RESTORE);
  SetForegroundWindow(running);
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previousInstance*/, LPSTR /*commandLine*/,
                   int showCommand) {
  // One Brevolt at a time. The mutex is held until the process ends; a failure to
  // make it at all is no reason not to run.
  HANDLE singleInstance = CreateMutexW(nullptr, FALSE, kSingleInstanceMutex);
  if (singleInstance != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
    ShowRunningInstance();
    CloseHandle(singleInstance);
    return 0;
  }

  CoInitialize(nullptr);
  // Calls refused by a busy AutoCAD are tried again; a close cancels a call it
  // never answers.
  RegisterCallMessageFilter();

  const WNDCLASSEXW windowClass = MainWindowClass(instance);
  RegisterClassExW(&windowClass);

  // Fixed size: no sizing border and no maximise box.
  HWND window = CreateWindowExW(0,                                // extended style
                                kMainWindowClass,                 // class
                                BREVOLT_WINDOW_CAPTION,           // caption
                                WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
                                100, 100,                         // position
                                516, 485,                         // outer size
                                nullptr,                          // parent
                                nullptr,                          // menu
                                instance,                         // instance
                                nullptr);                         // creation data

  // Without a window no quit message could ever arrive: skip the loop.
  if (window != nullptr) {
    ShowWindow(window, showCommand);
    UpdateWindow(window);

    MSG message;
    // GetMessageW's -1 (an error) ends the loop too, instead of spinning on it.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }

  UnregisterClassW(kMainWindowClass, instance);
  RevokeCallMessageFilter();
  CoUninitialize();
  if (singleInstance != nullptr) CloseHandle(singleInstance);
  return 0;
}
