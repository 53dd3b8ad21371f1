#include "app/input_flush.h"

#include "cad/message_filter.h"

int DiscardQueuedInput(HWND window) {
  // Client-area mouse messages and keys; the caption's buttons (non-client
  // messages) are left alone.
  const UINT kRanges[][2] = {
      {WM_KEYFIRST, WM_KEYLAST},
      {WM_MOUSEFIRST, WM_MOUSELAST},
  };
  int removed = 0;
  bool closeAsked = false;
  for (const auto& range : kRanges) {
    MSG message;
    while (PeekMessageW(&message, window, range[0], range[1], PM_REMOVE | PM_NOYIELD)) {
      if (AsksToClose(message)) closeAsked = true;
      ++removed;
    }
  }
  if (closeAsked) PostMessageW(window, WM_CLOSE, 0, 0);
  return removed;
}
