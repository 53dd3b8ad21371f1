#include "app/main_window.h"

#include "app/input_flush.h"
#include "app/log_pane.h"
#include "app/version.h"
#include "cad/connect.h"
#include "leaders/leader_workflow.h"
#include "quantities/quantity_workflow.h"
#include "width/width_workflow.h"

const wchar_t kMainWindowClass[] = L"BrevoltClass";

namespace {

const int kIconResourceId = 103;

// Icon group 103, or the stock application icon without it. Shared (the system
// owns the handle, which is never destroyed); size 0 takes the resource's own.
HICON LoadAppIcon(HINSTANCE instance) {
  HANDLE icon = LoadImageW(instance, MAKEINTRESOURCEW(kIconResourceId), IMAGE_ICON, 0, 0,
                           LR_SHARED);
  if (icon == nullptr) {
    return LoadIconW(nullptr, IDI_APPLICATION);
  }
  return static_cast<HICON>(icon);
}

// ---- Controls ---------------------------------------------------------------

// One child control of the main window, as created in WM_CREATE.
struct ControlSpec {
  int id;
  const wchar_t* className;
  const wchar_t* text;
  DWORD style;
  int x, y, width, height;  // client coordinates of the main window
};

const DWORD kButtonStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON;
// No border, no horizontal scrolling: long lines wrap at the pane's width.
const DWORD kLogPaneStyle =
    WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE | ES_AUTOVSCROLL | ES_READONLY;

// Six lines, each ended by CR LF, so the first logged line follows an empty line.
const wchar_t kBanner[] =
    BREVOLT_VERSION_TEXT L"\r\n"
    L"作成: Vantrel\r\n"
    L"盛土幅員境界線・盛土区分引出線の作図ツール\r\n"
    L"------------------------------------------\r\n"
    L"AutoCADを開いた状態で目的のボタンを押してください。\r\n"
    L"\r\n";

// Created in this order: button 1, button 2, button 3, the log pane. The buttons
// are 35 high, 5 apart; the pane starts 10 below the last one.
const ControlSpec kControls[] = {
    {kWidthButtonId, L"BUTTON", L"① 盛土幅員境界線の作図 (2.5m/4.0m)", kButtonStyle,
     10, 10, 480, 35},
    {kLeaderButtonId, L"BUTTON", L"② 盛土区分の範囲・引出線作成 (ESCで作図・終了)",
     kButtonStyle, 10, 50, 480, 35},
    {kQuantityButtonId, L"BUTTON", L"③ 土量集計表の作成 (CSV)", kButtonStyle, 10, 90, 480, 35},
    {kLogPaneId, L"EDIT", kBanner, kLogPaneStyle, 10, 135, 480, 300},
};

// ---- Button sequence --------------------------------------------------------

// True from a press until its workflow has returned. The leader workflow and
// the connection's message boxes dispatch messages, so a second press could
// otherwise start a run inside the first.
bool g_workflowRunning = false;

// Enables or disables the three workflow buttons.
void EnableWorkflowButtons(HWND window, bool enabled) {
  for (int id : {kWidthButtonId, kLeaderButtonId, kQuantityButtonId}) {
    EnableWindow(GetDlgItem(window, id), enabled ? TRUE : FALSE);
  }
}

// One press: connects to the running CAD, runs the button's workflow on the
// active drawing and releases it. A press during a run starts nothing.
void RunButtonSequence(HWND window, int buttonId) {
  if (g_workflowRunning) {
    return;
  }
  g_workflowRunning = true;
  EnableWorkflowButtons(window, false);

  IDispatch* document = ConnectToCad();
  if (document != nullptr) {
    if (buttonId == kWidthButtonId) {
      DrawWidthBoundaries(document);
    } else if (buttonId == kLeaderButtonId) {
      RunLeaderClassification(document);
    } else {
      MakeQuantitySheet(document);
    }
    document->Release();
  }

  // Clicks and keys made while the run was busy start nothing.
  DiscardQueuedInput(window);
  EnableWorkflowButtons(window, true);
  g_workflowRunning = false;
}

// Creates the four controls, stores the log pane's handle and lifts its text limit.
void CreateControls(HWND window) {
  for (const ControlSpec& control : kControls) {
    HWND child = CreateWindowExW(0,                  // extended style
                                 control.className,  // class
                                 control.text,       // initial text
                                 control.style,      // style
                                 control.x, control.y, control.width, control.height,
                                 window,                                         // parent
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(control.id)),
                                 nullptr,   // instance
                                 nullptr);  // creation data
    if (control.id == kLogPaneId) {
      g_logPane = child;
    }
  }
  if (g_logPane != nullptr) {
    SendMessageW(g_logPane, EM_LIMITTEXT, 0, 0);
  }
}

}  // namespace

WNDCLASSEXW MainWindowClass(HINSTANCE instance) {
  HICON icon = LoadAppIcon(instance);
  WNDCLASSEXW windowClass = {};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.style = CS_CLASSDC;
  windowClass.lpfnWndProc = MainWindow;
  windowClass.cbClsExtra = 0;
  windowClass.cbWndExtra = 0;
  windowClass.hInstance = instance;
  windowClass.hIcon = icon;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  windowClass.lpszMenuName = nullptr;
  windowClass.lpszClassName = kMainWindowClass;
  windowClass.hIconSm = icon;
  return windowClass;
}

LRESULT CALLBACK MainWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      CreateControls(window);
      return 0;

    case WM_DESTROY:
      // The pane goes with the window: a run still finishing logs nowhere.
      g_logPane = nullptr;
      PostQuitMessage(0);
      return 0;

    case WM_COMMAND: {
      // The notification code in the high word does not matter.
      const int id = LOWORD(wParam);
      if (id == kWidthButtonId || id == kLeaderButtonId || id == kQuantityButtonId) {
        RunButtonSequence(window, id);
      }
      return 0;
    }

    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}
