#include "busy_retry.h"

#include "cad/invoke.h"

namespace {

// GetTickCount64 has the system's calling convention, which a plain function
// pointer does not take on every target.
ULONGLONG TickCount() {
  return GetTickCount64();
}

}  // namespace

ULONGLONG (*g_busyRetryClock)() = TickCount;

HRESULT CallWhenNotBusy(BusyRetry& retry, const std::function<HRESULT()>& call) {
  for (;;) {
    const ULONGLONG before = g_busyRetryClock();
    HRESULT hr = call();
    if (!IsBusyRefusal(hr)) return hr;
    // On Windows the message filter may have held the call for seconds already.
    const ULONGLONG took = g_busyRetryClock() - before;
    retry.spentMs += static_cast<DWORD>(took < kRunEndBusyLimitMs ? took : kRunEndBusyLimitMs);
    const bool closed = retry.quit != nullptr && retry.quit->seen;
    if (retry.spentMs >= (closed ? kEndAfterCloseLimitMs : kRunEndBusyLimitMs)) return hr;
    // The window answers between the tries; once it is closed there is nothing to pump.
    if (retry.quit != nullptr && !closed) PumpPendingMessages(*retry.quit);
    g_commandWaitSleep(kBusyRetrySleepMs);
    retry.spentMs += kBusyRetrySleepMs;
  }
}
