// brevolt_driver: remote control of a running brevolt.exe for window and
// end-to-end tests (a Windows console program; run it under Wine from bash or
// Python next to brevolt.exe, in the same prefix).
//
// Usage: brevolt_driver VERB [ARGS] [VERB [ARGS]]...
// Verbs run in order; the first that fails ends the run with exit code 1
// (usage errors: 2). Times are in milliseconds. Every verb but `log` prints one
// JSON object per line (UTF-8). TEXT arguments may spell any character as
// \uXXXX (four hex digits), for shells whose locale is not UTF-8.
//
//   wait-window MS          find the top-level window of class "BrevoltClass",
//                           waiting up to MS until it is visible; the other
//                           verbs act on it (they look it up without waiting
//                           when this was not given)
//   info                    the window (class, caption, style, exstyle, class
//                           style, outer rect) and its child controls (class,
//                           id, text, style, exstyle, rect in client
//                           coordinates, enabled) and the log pane's text limit
//   press ID                click the button with control id ID (BM_CLICK,
//                           posted; fails when the button is disabled)
//   click ID                a real left click (SendInput) at the centre of control
//                           ID, whether it is enabled or not: the input queues
//                           up like a person's while brevolt is busy
//   launch-again MS         start a second brevolt.exe (the same file as the
//                           running one's) and wait up to MS for it to end; fails
//                           unless it ends with 0 while the first one's window
//                           stays, and is then the foreground window
//   command ID              post WM_COMMAND (ID, BN_CLICKED) to the window
//   send-command ID MS      send WM_COMMAND (ID, BN_CLICKED) and wait up to MS
//                           for the window procedure to return; fails on timeout
//   notify ID CODE          post WM_COMMAND (ID, CODE): a notification code
//                           other than BN_CLICKED in the high word
//   enabled ID              print whether control ID is enabled
//   wait-enabled ID MS      wait up to MS until control ID is enabled
//   wait-log TEXT MS        wait up to MS until the log pane's text contains TEXT
//   log                     print the log pane's whole text, raw UTF-8 (CR LF kept)
//   log-json                the same text as a JSON string
//   wait-msgbox MS          wait up to MS for a message box of brevolt's process;
//                           print its caption, text, whether it has an icon,
//                           its buttons (id, text) and its outer rect
//   no-msgbox MS            fail if a message box of brevolt's process shows within MS
//   answer-msgbox ID        press button ID (1 = OK) of the message box shown and
//                           wait until the box has gone
//   close                   post WM_CLOSE to the window
//   wait-exit MS            wait up to MS for brevolt's process to end; print its
//                           exit code (needs the window found earlier in this run)
//   sleep MS                wait MS
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const wchar_t kMainWindowClass[] = L"BrevoltClass";
const int kLogPaneId = 1003;
const UINT kPollMs = 50;
const UINT kMessageTimeoutMs = 2000;  // per cross-process message

// ---- State and output -------------------------------------------------------

// What the verbs of one run share.
struct DriverState {
  HWND window = nullptr;      // brevolt's main window
  DWORD processId = 0;        // its process
  HANDLE process = nullptr;   // opened when the window is found, for wait-exit
};

std::string Utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], size,
                      nullptr, nullptr);
  return out;
}

// A JSON string literal of `text`.
std::string Json(const std::wstring& text) {
  std::string out = "\"";
  for (char c : Utf8(text)) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", u);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string Hex(unsigned long long value) {
  char text[32];
  std::snprintf(text, sizeof text, "\"0x%llx\"", value);
  return text;
}

void PrintLine(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Prints {"error": ...} and returns false, for a failed verb.
bool Fail(const std::string& verb, const std::string& reason) {
  PrintLine("{\"verb\":\"" + verb + "\",\"error\":\"" + reason + "\"}");
  return false;
}

// ---- Windows of the other process -------------------------------------------

// The text of a window of another process, through WM_GETTEXT.
std::wstring WindowText(HWND window) {
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, kMessageTimeoutMs,
                           &length)) {
    return std::wstring();
  }
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(&text[0]),
                      SMTO_ABORTIFHUNG, kMessageTimeoutMs, &copied);
  text.resize(copied);
  return text;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[256] = {};
  GetClassNameW(window, name, 256);
  return name;
}

bool FindMainWindow(DriverState& state) {
  if (state.window != nullptr && IsWindow(state.window)) return true;
  state.window = FindWindowW(kMainWindowClass, nullptr);
  if (state.window == nullptr) return false;
  GetWindowThreadProcessId(state.window, &state.processId);
  if (state.process == nullptr) {
    state.process =
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, state.processId);
  }
  return true;
}

struct MessageBoxSearch {
  DWORD processId;
  HWND found;
};

BOOL CALLBACK FindMessageBoxOf(HWND window, LPARAM param) {
  MessageBoxSearch* search = reinterpret_cast<MessageBoxSearch*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner == search->processId && IsWindowVisible(window) && ClassOf(window) == L"#32770") {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// A visible message box (dialog class "#32770") of brevolt's process, or null.
HWND FindMessageBox(const DriverState& state) {
  MessageBoxSearch search = {state.processId, nullptr};
  EnumWindows(FindMessageBoxOf, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

BOOL CALLBACK CollectChild(HWND child, LPARAM param) {
  reinterpret_cast<std::vector<HWND>*>(param)->push_back(child);
  return TRUE;
}

std::vector<HWND> ChildrenOf(HWND window) {
  std::vector<HWND> children;
  EnumChildWindows(window, CollectChild, reinterpret_cast<LPARAM>(&children));
  return children;
}

// Waits up to `ms` until `done()` holds, polling.
template <typename Condition>
bool WaitFor(unsigned long ms, Condition done) {
  const ULONGLONG deadline = GetTickCount64() + ms;
  for (;;) {
    if (done()) return true;
    if (GetTickCount64() >= deadline) return false;
    Sleep(kPollMs);
  }
}

// ---- Verbs ------------------------------------------------------------------

std::string RectJson(const RECT& r) {
  return "{\"x\":" + std::to_string(r.left) + ",\"y\":" + std::to_string(r.top) +
         ",\"width\":" + std::to_string(r.right - r.left) +
         ",\"height\":" + std::to_string(r.bottom - r.top) + "}";
}

void PrintInfo(const DriverState& state) {
  HWND w = state.window;
  RECT outer = {};
  GetWindowRect(w, &outer);
  RECT client = {};
  GetClientRect(w, &client);
  wchar_t caption[512] = {};
  GetWindowTextW(w, caption, 512);
  PrintLine("{\"window\":" + Hex(reinterpret_cast<ULONG_PTR>(w)) +
            ",\"class\":" + Json(ClassOf(w)) + ",\"caption\":" + Json(caption) +
            ",\"style\":" + Hex(static_cast<DWORD>(GetWindowLongW(w, GWL_STYLE))) +
            ",\"exstyle\":" + Hex(static_cast<DWORD>(GetWindowLongW(w, GWL_EXSTYLE))) +
            ",\"classstyle\":" + Hex(GetClassLongW(w, GCL_STYLE)) +
            ",\"rect\":" + RectJson(outer) + ",\"client\":" + RectJson(client) + "}");
  for (HWND child : ChildrenOf(w)) {
    if (GetParent(child) != w) continue;
    RECT r = {};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, w, reinterpret_cast<POINT*>(&r), 2);
    PrintLine("{\"control\":" + std::to_string(GetDlgCtrlID(child)) +
              ",\"class\":" + Json(ClassOf(child)) + ",\"text\":" + Json(WindowText(child)) +
              ",\"style\":" + Hex(static_cast<DWORD>(GetWindowLongW(child, GWL_STYLE))) +
              ",\"exstyle\":" + Hex(static_cast<DWORD>(GetWindowLongW(child, GWL_EXSTYLE))) +
              ",\"rect\":" + RectJson(r) +
              ",\"enabled\":" + (IsWindowEnabled(child) ? "true" : "false") + "}");
  }
  DWORD_PTR limit = 0;
  SendMessageTimeoutW(GetDlgItem(w, kLogPaneId), EM_GETLIMITTEXT, 0, 0, SMTO_ABORTIFHUNG,
                      kMessageTimeoutMs, &limit);
  PrintLine("{\"loglimit\":" + std::to_string(static_cast<unsigned long long>(limit)) + "}");
}

void PrintMessageBox(HWND box) {
  wchar_t caption[512] = {};
  GetWindowTextW(box, caption, 512);
  std::wstring text;
  bool icon = false;
  std::string buttons;
  for (HWND child : ChildrenOf(box)) {
    const std::wstring cls = ClassOf(child);
    const LONG style = GetWindowLongW(child, GWL_STYLE);
    if (_wcsicmp(cls.c_str(), L"Static") == 0) {
      if ((style & SS_TYPEMASK) == SS_ICON) {
        icon = icon || (style & WS_VISIBLE) != 0;
      } else {
        const std::wstring t = WindowText(child);
        if (!t.empty()) text += t;
      }
    } else if (_wcsicmp(cls.c_str(), L"Button") == 0 && (style & WS_VISIBLE)) {
      if (!buttons.empty()) buttons += ",";
      buttons += "{\"id\":" + std::to_string(GetDlgCtrlID(child)) +
                 ",\"text\":" + Json(WindowText(child)) + "}";
    }
  }
  RECT outer = {};
  GetWindowRect(box, &outer);
  PrintLine("{\"msgbox\":" + Hex(reinterpret_cast<ULONG_PTR>(box)) + ",\"caption\":" +
            Json(caption) + ",\"text\":" + Json(text) + ",\"icon\":" +
            (icon ? "true" : "false") + ",\"buttons\":[" + buttons +
            "],\"rect\":" + RectJson(outer) + "}");
}

// Replaces each \uXXXX in an argument by its character.
std::wstring Unescape(const std::wstring& arg) {
  std::wstring out;
  for (size_t i = 0; i < arg.size(); ++i) {
    if (arg[i] == L'\\' && i + 5 < arg.size() && arg[i + 1] == L'u') {
      const std::wstring digits = arg.substr(i + 2, 4);
      wchar_t* end = nullptr;
      const unsigned long code = wcstoul(digits.c_str(), &end, 16);
      if (digits.size() == 4 && end == digits.c_str() + 4) {
        out += static_cast<wchar_t>(code);
        i += 5;
        continue;
      }
    }
    out += arg[i];
  }
  return out;
}

// Runs the verb at args[index], consuming its arguments; false when it failed.
// Sets `usage` when the arguments are malformed.
bool RunVerb(DriverState& state, const std::vector<std::wstring>& args, size_t& index,
             bool& usage) {
  const std::wstring verb = args[index++];
  const std::string name = Utf8(verb);
  auto next = [&](std::wstring& value) {
    if (index >= args.size()) {
      usage = true;
      return false;
    }
    value = args[index++];
    return true;
  };
  auto nextNumber = [&](unsigned long& value) {
    std::wstring text;
    if (!next(text)) return false;
    wchar_t* end = nullptr;
    value = wcstoul(text.c_str(), &end, 10);
    if (text.empty() || *end != L'\0') usage = true;
    return !usage;
  };
  unsigned long number = 0, ms = 0;
  std::wstring text;

  if (verb == L"sleep") {
    if (!nextNumber(ms)) return false;
    Sleep(ms);
    return true;
  }
  if (verb == L"wait-window") {
    if (!nextNumber(ms)) return false;
    // Visible: shown, so the window's creation has finished.
    if (!WaitFor(ms, [&] { return FindMainWindow(state) && IsWindowVisible(state.window); })) {
      return Fail(name, "no window");
    }
    PrintLine("{\"window\":" + Hex(reinterpret_cast<ULONG_PTR>(state.window)) +
              ",\"pid\":" + std::to_string(state.processId) + "}");
    return true;
  }
  if (verb == L"wait-exit") {
    if (!nextNumber(ms)) return false;
    if (state.process == nullptr) return Fail(name, "no process: find the window first");
    if (WaitForSingleObject(state.process, ms) != WAIT_OBJECT_0) return Fail(name, "timeout");
    DWORD code = 0;
    GetExitCodeProcess(state.process, &code);
    PrintLine("{\"exit\":" + std::to_string(code) + "}");
    return true;
  }

  // Every other verb needs the window.
  bool known = verb == L"info" || verb == L"press" || verb == L"click" ||
               verb == L"launch-again" || verb == L"command" ||
               verb == L"send-command" || verb == L"notify" || verb == L"enabled" ||
               verb == L"wait-enabled" ||
               verb == L"wait-log" || verb == L"log" || verb == L"log-json" ||
               verb == L"wait-msgbox" || verb == L"no-msgbox" || verb == L"answer-msgbox" ||
               verb == L"close";
  if (!known) {
    usage = true;
    return false;
  }
  if (!FindMainWindow(state)) return Fail(name, "no window");
  HWND w = state.window;

  if (verb == L"info") {
    PrintInfo(state);
    return true;
  }
  if (verb == L"press") {
    if (!nextNumber(number)) return false;
    HWND button = GetDlgItem(w, static_cast<int>(number));
    if (button == nullptr) return Fail(name, "no such control");
    if (!IsWindowEnabled(button)) return Fail(name, "disabled");
    PostMessageW(button, BM_CLICK, 0, 0);
    PrintLine("{\"pressed\":" + std::to_string(number) + "}");
    return true;
  }
  if (verb == L"click") {
    if (!nextNumber(number)) return false;
    HWND control = GetDlgItem(w, static_cast<int>(number));
    if (control == nullptr) return Fail(name, "no such control");
    RECT rect = {};
    GetWindowRect(control, &rect);
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    if (screenWidth <= 1 || screenHeight <= 1) return Fail(name, "no screen");
    const LONG x = (rect.left + rect.right) / 2;
    const LONG y = (rect.top + rect.bottom) / 2;
    INPUT inputs[3] = {};
    for (INPUT& input : inputs) {
      input.type = INPUT_MOUSE;
      input.mi.dx = x * 65535 / (screenWidth - 1);  // absolute: 0..65535 across the screen
      input.mi.dy = y * 65535 / (screenHeight - 1);
    }
    inputs[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN | MOUSEEVENTF_ABSOLUTE;
    inputs[2].mi.dwFlags = MOUSEEVENTF_LEFTUP | MOUSEEVENTF_ABSOLUTE;
    if (SendInput(3, inputs, sizeof(INPUT)) != 3) return Fail(name, "input refused");
    PrintLine("{\"clicked\":" + std::to_string(number) + ",\"x\":" + std::to_string(x) +
              ",\"y\":" + std::to_string(y) + "}");
    return true;
  }
  if (verb == L"launch-again") {
    if (!nextNumber(ms)) return false;
    wchar_t image[MAX_PATH] = {};
    DWORD length = MAX_PATH;
    if (state.process == nullptr || !QueryFullProcessImageNameW(state.process, 0, image, &length)) {
      return Fail(name, "no image path");
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION second = {};
    if (!CreateProcessW(image, nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &second)) {
      return Fail(name, "not started");
    }
    CloseHandle(second.hThread);
    const bool ended = WaitForSingleObject(second.hProcess, ms) == WAIT_OBJECT_0;
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(second.hProcess, &code);
    if (!ended) TerminateProcess(second.hProcess, 1);  // the one we started, by its handle
    CloseHandle(second.hProcess);
    const bool stays = IsWindow(w) && IsWindowVisible(w);
    const bool front = GetForegroundWindow() == w;
    PrintLine("{\"second_exit\":" + std::to_string(code) + ",\"first_stays\":" +
              (stays ? "true" : "false") + ",\"foreground\":" + (front ? "true" : "false") + "}");
    if (!ended) return Fail(name, "the second one did not end");
    if (code != 0) return Fail(name, "the second one's exit code");
    if (!stays) return Fail(name, "the first one's window is gone");
    if (!front) return Fail(name, "the first one's window is not in front");
    return true;
  }
  if (verb == L"command" || verb == L"send-command" || verb == L"notify") {
    unsigned long code = BN_CLICKED;
    if (!nextNumber(number)) return false;
    if (verb == L"notify" && !nextNumber(code)) return false;
    if (verb == L"send-command" && !nextNumber(ms)) return false;
    const WPARAM wParam = MAKEWPARAM(number, code);
    const LPARAM lParam = reinterpret_cast<LPARAM>(GetDlgItem(w, static_cast<int>(number)));
    if (verb == L"send-command") {
      DWORD_PTR result = 0;
      if (!SendMessageTimeoutW(w, WM_COMMAND, wParam, lParam, SMTO_NORMAL, ms, &result)) {
        return Fail(name, "timeout");
      }
      PrintLine("{\"command\":" + std::to_string(number) +
                ",\"result\":" + std::to_string(static_cast<long long>(result)) + "}");
      return true;
    }
    PostMessageW(w, WM_COMMAND, wParam, lParam);
    PrintLine("{\"command\":" + std::to_string(number) + ",\"code\":" + std::to_string(code) +
              "}");
    return true;
  }
  if (verb == L"enabled" || verb == L"wait-enabled") {
    if (!nextNumber(number)) return false;
    if (verb == L"wait-enabled" && !nextNumber(ms)) return false;
    HWND control = GetDlgItem(w, static_cast<int>(number));
    if (control == nullptr) return Fail(name, "no such control");
    if (verb == L"wait-enabled" && !WaitFor(ms, [&] { return IsWindowEnabled(control) != 0; })) {
      return Fail(name, "timeout");
    }
    PrintLine("{\"control\":" + std::to_string(number) +
              ",\"enabled\":" + (IsWindowEnabled(control) ? "true" : "false") + "}");
    return true;
  }
  if (verb == L"wait-log") {
    if (!next(text) || !nextNumber(ms)) return false;
    const std::wstring wanted = Unescape(text);
    HWND pane = GetDlgItem(w, kLogPaneId);
    if (!WaitFor(ms, [&] { return WindowText(pane).find(wanted) != std::wstring::npos; })) {
      return Fail(name, "timeout");
    }
    PrintLine("{\"found\":" + Json(wanted) + "}");
    return true;
  }
  if (verb == L"log") {
    const std::string bytes = Utf8(WindowText(GetDlgItem(w, kLogPaneId)));
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
    return true;
  }
  if (verb == L"log-json") {
    PrintLine("{\"log\":" + Json(WindowText(GetDlgItem(w, kLogPaneId))) + "}");
    return true;
  }
  if (verb == L"wait-msgbox" || verb == L"no-msgbox") {
    if (!nextNumber(ms)) return false;
    HWND box = nullptr;
    const bool shown = WaitFor(ms, [&] { return (box = FindMessageBox(state)) != nullptr; });
    if (verb == L"no-msgbox") {
      if (shown) {
        PrintMessageBox(box);
        return Fail(name, "message box shown");
      }
      PrintLine("{\"msgbox\":null}");
      return true;
    }
    if (!shown) return Fail(name, "timeout");
    Sleep(200);  // let the box finish laying out its controls
    PrintMessageBox(box);
    return true;
  }
  if (verb == L"answer-msgbox") {
    if (!nextNumber(number)) return false;
    HWND box = FindMessageBox(state);
    if (box == nullptr) return Fail(name, "no message box");
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(number, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(box, static_cast<int>(number))));
    if (!WaitFor(5000, [&] { return !IsWindow(box); })) return Fail(name, "box stays");
    PrintLine("{\"answered\":" + std::to_string(number) + "}");
    return true;
  }
  // close
  PostMessageW(w, WM_CLOSE, 0, 0);
  PrintLine("{\"closed\":true}");
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  std::vector<std::wstring> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::fputs("usage: brevolt_driver VERB [ARGS] [VERB [ARGS]]... (verbs: see the source)\n",
               stderr);
    return 2;
  }
  DriverState state;
  size_t index = 0;
  int status = 0;
  while (index < args.size()) {
    bool usage = false;
    if (!RunVerb(state, args, index, usage)) {
      if (usage) {
        std::fprintf(stderr, "brevolt_driver: bad arguments near '%s'\n",
                     Utf8(args[index - 1 < args.size() ? index - 1 : 0]).c_str());
        status = 2;
      } else {
        status = 1;
      }
      break;
    }
  }
  if (state.process != nullptr) CloseHandle(state.process);
  return status;
}
