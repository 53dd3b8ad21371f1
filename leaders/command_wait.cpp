#include "command_wait.h"

#include "app/log_pane.h"
#include "cad/invoke.h"
#include "cad/message_filter.h"
#include "handle_log_file.h"

namespace {

// Sleep itself has the system's calling convention, which a plain function
// pointer does not take on every target.
void SleepMilliseconds(DWORD milliseconds) {
  Sleep(milliseconds);
}

const wchar_t kTimeOutWarning[] =
    L"警告: コマンドの終了を検出できませんでした（タイムアウト）。現時点までのログを基に処理を続行します。";

// "GetVariable" of "CMDACTIVE" on `target` into `value`.
HRESULT GetCommandActive(IDispatch* target, BSTR name, VARIANT* value) {
  return InvokeWithBstr(DispatchMethod, value, target, L"GetVariable", name);
}

// The same query through the document's "Application" object.
HRESULT GetCommandActiveOfApplication(IDispatch* document, BSTR name, VARIANT* value) {
  VARIANT application;
  VariantInit(&application);
  HRESULT hr = InvokeByName(DispatchPropertyGet, &application, document, L"Application", 0);
  if (FAILED(hr) || application.vt != VT_DISPATCH || application.pdispVal == nullptr) {
    VariantClear(&application);
    return FAILED(hr) ? hr : E_FAIL;
  }
  hr = GetCommandActive(application.pdispVal, name, value);
  VariantClear(&application);  // the one Release of the application object
  return hr;
}

// What the query about once a second found out.
bool AutoCadGone(IDispatch* document) {
  HRESULT hr = S_OK;
  IsCommandActive(document, &hr);  // the value does not matter; a refusal is no news
  return IsServerGone(hr);
}

}  // namespace

void (*g_commandWaitSleep)(DWORD milliseconds) = SleepMilliseconds;

LONG IsCommandActive(IDispatch* document, HRESULT* queryResult) {
  if (queryResult != nullptr) *queryResult = S_OK;
  if (document == nullptr) return 0;
  BSTR name = SysAllocString(L"CMDACTIVE");
  VARIANT value;
  VariantInit(&value);
  // GetVariable is a method of the document; the application is asked only
  // when the document does not know the name.
  HRESULT hr = GetCommandActive(document, name, &value);
  if (hr == DISP_E_UNKNOWNNAME) hr = GetCommandActiveOfApplication(document, name, &value);
  SysFreeString(name);
  if (queryResult != nullptr && FAILED(hr)) *queryResult = hr;

  LONG answer = 0;
  if (SUCCEEDED(hr)) {
    if (value.vt == VT_I2) {
      answer = value.iVal;
    } else if (value.vt == VT_I4) {
      answer = value.lVal;
    }
  }
  VariantClear(&value);
  return answer;
}

bool PumpPendingMessages(QuitRequest& quit) {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // The window is gone: stop waiting; the run posts the quit again at its end.
      // The calls still to come are cancelled if AutoCAD stops answering.
      NoteCloseRequested();
      quit.seen = true;
      quit.exitCode = static_cast<int>(message.wParam);
      return false;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return true;
}

WaitOutcome WaitForLeaderCommand(IDispatch* document, const std::wstring& logPath,
                                 HandleLogWatch& watch, QuitRequest& quit) {
  // Both counters add up the sleeps alone; the log is read once more after the last.
  DWORD elapsed = 0;
  for (;;) {
    if (!PumpPendingMessages(quit)) return WaitOutcome::Closed;
    ReadHandleLog(logPath, watch);
    if (watch.started) break;  // an "#end" counts only after it
    if (elapsed >= kStartPhaseLimitMs) return WaitOutcome::NotStarted;
    if (elapsed % kLivenessQueryEveryMs == 0 && AutoCadGone(document)) return WaitOutcome::ServerGone;
    g_commandWaitSleep(kStartPhaseSleepMs);
    elapsed += kStartPhaseSleepMs;
  }

  elapsed = 0;
  for (;;) {
    if (!PumpPendingMessages(quit)) return WaitOutcome::Closed;
    const LogLook look = ReadHandleLog(logPath, watch);
    if (watch.ended) return WaitOutcome::Ended;
    // Deleted or replaced by another hand: the routine can write no "#end" now.
    if (NoteHandleLogLook(watch, look)) return WaitOutcome::LogLost;
    if (elapsed >= kEndPhaseLimitMs) {
      AppendLog(g_logPane, kTimeOutWarning);
      return WaitOutcome::TimedOut;
    }
    if (elapsed % kLivenessQueryEveryMs == 0 && AutoCadGone(document)) return WaitOutcome::ServerGone;
    g_commandWaitSleep(kEndPhaseSleepMs);
    elapsed += kEndPhaseSleepMs;
  }
}

bool WaitForEndAfterClose(const std::wstring& logPath, HandleLogWatch& watch) {
  for (DWORD elapsed = 0;; elapsed += kEndPhaseSleepMs) {
    if (NoteHandleLogLook(watch, ReadHandleLog(logPath, watch))) return false;
    if (watch.ended) return true;
    if (elapsed >= kEndAfterCloseLimitMs) return false;
    g_commandWaitSleep(kEndPhaseSleepMs);
  }
}
