// Process entry: COM for the UI thread, the main window and its message loop.
#include <windows.h>
#include <objbase.h>

#include "app/main_window.h"
#include "app/version.h"
#include "cad/message_filter.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previousInstance*/, LPSTR /*commandLine*/,
                   int showCommand) {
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
                                516, 445,                         // outer size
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
  return 0;
}
