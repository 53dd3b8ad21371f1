#include "leader_workflow.h"

#include "app/log_pane.h"
#include "area_labels.h"
#include "cad/area_layers.h"
#include "cad/cad_window.h"
#include "cad/connect.h"
#include "cad/invoke.h"
#include "cad/run_checks.h"
#include "cad/text_format.h"
#include "busy_retry.h"
#include "command_wait.h"
#include "handle_log_file.h"
#include "leader_routine.h"

namespace {

const wchar_t kStartMessage[] =
    L"\n②ボタンがクリックされました。\n"
    L"１点目：盛土区分の引き出し線を引きたい、囲まれた範囲の内側をクリックしてください。\n"
    L"２点目：文字を表示させたい点をクリックしてください。\n"
    L"（繰り返し実行できます。作図が終わったらESCキーで終了してください）";

const wchar_t kNoLogPathError[] =
    L"エラー: ハンドルログの保存先（一時フォルダーまたは実行ファイルのフォルダー）を取得できませんでした。処理を中断します。";

// %ls: the handle log path.
const wchar_t kLogNotCreatedFormat[] =
    L"エラー: ハンドルログを作成できませんでした（%ls）。処理を中断します。";

// %ls: the handle log path.
const wchar_t kNotStartedFormat[] =
    L"エラー: AutoCADでコマンドが開始されなかったか、ハンドルログに書き込めませんでした（%ls）。処理を中断します。";

// Logs `format` filled with the handle log path. The path has under 300
// characters, so the line always fits.
void LogWithPath(const wchar_t* format, const std::wstring& logPath) {
  wchar_t message[512];
  FormatText(message, 512, format, logPath.c_str());
  AppendLog(g_logPane, message);
}

// Labels the records kept from the log, then finishes the run. False when
// AutoCAD went away meanwhile (the connection-lost line is logged then).
bool LabelAndFinish(IDispatch* document, const LeaderRunEnd& end, const HandleLogWatch& watch,
                    BusyRetry& retry) {
  LabelTally tally = LabelLoggedLeaders(document, watch.records, retry);
  if (tally.serverGone) {
    AbandonLeaderRun(end.logPath);
    return false;
  }
  return FinishLeaderRun(document, end, tally, retry);
}

// From the sending of the routine to the end of the run, inside the open undo
// mark when `markOpen`, which is closed on every way out while AutoCAD is there.
// False when AutoCAD went away: no call may follow.
bool SendAndWait(IDispatch* document, const std::wstring& logPath, QuitRequest& quit, bool markOpen) {
  LeaderRunEnd end;
  end.logPath = logPath;
  end.markOpen = markOpen;
  // Whatever model space gains above this handle is this run's (or the person's).
  end.handleFloorKnown = ReadLastModelSpaceHandle(document, end.handleFloor);

  // The end of the run may wait out a busy AutoCAD, on one allowance; so may the
  // routine's texts, which all have to be taken.
  BusyRetry retry;
  retry.quit = &quit;

  // The routine's definitions first, then its command's name: AutoCAD's answers
  // come from the log. A routine defined in part would start and never write its
  // "#end", so a text not taken ends the run as a command that never started.
  HRESULT sent = S_OK;
  for (const std::wstring& text : BuildLeaderRoutineTexts(logPath)) {
    sent = CallWhenNotBusy(retry, [&] { return SendCommandText(document, text.c_str()); });
    if (FAILED(sent)) break;
  }
  if (IsServerGone(sent)) {
    AbandonLeaderRun(logPath);
    return false;
  }
  HandleLogWatch watch;
  WaitOutcome outcome = WaitOutcome::NotStarted;
  if (SUCCEEDED(sent)) {
    SendCommandText(document, kLeaderStartCommand);
    // AutoCAD in front for the picks; a window that cannot be had is no error.
    if (IsServerGone(BringAutoCadToFront(document))) {
      AbandonLeaderRun(logPath);
      return false;
    }
    outcome = WaitForLeaderCommand(document, logPath, watch, quit);
  }
  switch (outcome) {
    case WaitOutcome::ServerGone:
      AbandonLeaderRun(logPath);
      return false;

    case WaitOutcome::NotStarted: {
      LogWithPath(kNotStartedFormat, logPath);
      // Nothing of this run may go on in AutoCAD; a command that starts later
      // finds no log and ends at once.
      HRESULT hr = CancelRunningCommand(document);
      DeleteHandleLog(logPath);
      bool gone = IsServerGone(hr);
      if (!gone && markOpen) CloseRunUndoMark(document, retry, gone);
      // AutoCAD gone meanwhile: the next press has to connect afresh.
      if (gone) AppendLog(g_logPane, kConnectionLostText);
      AppendClosingPrompt();
      return !gone;
    }

    case WaitOutcome::Closed: {
      // The command would run on with nobody to label its leaders: end it, and
      // label what it wrote up to its "#end".
      HRESULT hr = CallWhenNotBusy(retry, [&] { return CancelRunningCommand(document); });
      if (IsServerGone(hr)) {
        AbandonLeaderRun(logPath);
        return false;
      }
      // A log lost meanwhile may have lost records with it: the warning says so.
      if (!WaitForEndAfterClose(logPath, watch)) {
        end.logLost = watch.lostLooks >= kLostLogLooks || watch.lockedLooks >= kLockedLogLooks;
      }
      return LabelAndFinish(document, end, watch, retry);
    }

    case WaitOutcome::LogLost: {
      // The routine finds the log gone at its next look and ends without a
      // word; the escapes end it now. What was read before stays.
      end.logLost = true;
      HRESULT hr = CallWhenNotBusy(retry, [&] { return CancelRunningCommand(document); });
      if (IsServerGone(hr)) {
        AbandonLeaderRun(logPath);
        return false;
      }
      return LabelAndFinish(document, end, watch, retry);
    }

    case WaitOutcome::Ended:
    case WaitOutcome::TimedOut:
      break;
  }
  // After a time-out the command may run on; it ends at the person's next pick,
  // when it finds the log deleted.
  return LabelAndFinish(document, end, watch, retry);
}

}  // namespace

void RunLeaderClassification(IDispatch* document) {
  if (document == nullptr) return;
  AppendLog(g_logPane, kStartMessage);
  const std::wstring logPath = ResolveHandleLogPath();
  if (logPath.empty()) {
    // Without a path the routine could write nowhere the tool can read.
    AppendLog(g_logPane, kNoLogPathError);
    return;
  }

  // First of all: a command the drafter left running would take the routine as
  // its input, and a leader command of an earlier run ends (writing its "#end"
  // into the old log) before this run's log is made.
  if (IsServerGone(CancelRunningCommand(document))) {
    AppendLog(g_logPane, kConnectionLostText);
    AppendClosingPrompt();
    return;
  }
  // Nothing in the drawing is changed before the checks.
  switch (CheckDrawingBeforeRun(document)) {
    case RunCheck::Refused:
      return;  // the reason is logged; nothing but the two Esc was sent
    case RunCheck::ServerGone:
      AppendLog(g_logPane, kConnectionLostText);
      AppendClosingPrompt();
      return;
    case RunCheck::Go:
      break;
  }

  // The run's own empty log: the routine appends to it, and no line of an
  // earlier run can be read as this run's.
  if (!CreateEmptyHandleLog(logPath)) {
    LogWithPath(kLogNotCreatedFormat, logPath);
    return;
  }

  // One undo step for the whole run: the layers made usable, the leader command
  // with all its regions, and the labels. A mark that does not open is no
  // reason to stop.
  HRESULT markAnswer = S_OK;
  const bool markOpen = OpenUndoMark(document, &markAnswer);
  QuitRequest quit;
  if (IsServerGone(markAnswer)) {
    AbandonLeaderRun(logPath);
  } else {
    // The routine moves boundaries onto the class layers and draws there.
    const std::wstring layerNote = LayerChangeNote(EnsureAreaLayers(document));
    if (!layerNote.empty()) AppendLog(g_logPane, layerNote);
    SendAndWait(document, logPath, quit, markOpen);
  }

  // A window closed during the wait: the message loop still has to end.
  if (quit.seen) PostQuitMessage(quit.exitCode);
}
