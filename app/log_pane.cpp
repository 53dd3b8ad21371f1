#include "log_pane.h"

#include "line_breaks.h"

HWND g_logPane = nullptr;

void AppendLog(HWND pane, const std::wstring& text) {
  if (pane == nullptr) {
    return;
  }
  std::wstring converted = ConvertLineBreaks(text);

  // Caret to the very end; this also collapses any selection, so nothing the
  // user selected is replaced.
  const int length = GetWindowTextLengthW(pane);
  SendMessageW(pane, EM_SETSEL, static_cast<WPARAM>(length), static_cast<LPARAM>(length));

  converted += L"\r\n";
  // FALSE: the insertion cannot be undone (the pane keeps no undo buffer of the log).
  SendMessageW(pane, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(converted.c_str()));
}

int LogEnd(HWND pane) {
  return pane == nullptr ? 0 : GetWindowTextLengthW(pane);
}

void ReplaceLogFrom(HWND pane, int start, const std::wstring& text) {
  if (pane == nullptr) {
    return;
  }
  const int length = GetWindowTextLengthW(pane);
  if (start < 0 || start > length) start = length;
  SendMessageW(pane, EM_SETSEL, static_cast<WPARAM>(start), static_cast<LPARAM>(length));
  std::wstring converted = ConvertLineBreaks(text) + L"\r\n";
  SendMessageW(pane, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(converted.c_str()));
}

void RemoveLogFrom(HWND pane, int start) {
  if (pane == nullptr) {
    return;
  }
  const int length = GetWindowTextLengthW(pane);
  if (start < 0 || start >= length) return;
  SendMessageW(pane, EM_SETSEL, static_cast<WPARAM>(start), static_cast<LPARAM>(length));
  SendMessageW(pane, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L""));
}
