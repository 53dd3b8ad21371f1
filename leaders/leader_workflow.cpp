#include "leader_workflow.h"

#include "app/log_pane.h"
#include "area_labels.h"
#include "cad/area_layers.h"
#include "cad/cad_window.h"
#include "cad/connect.h"
#include "cad/invoke.h"
#include "cad/run_checks.h"
#include "cad/text_format.h"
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

// The end of a run that lost AutoCAD before any record was read.
void AbandonBeforeReading(const std::wstring& logPath) {
  HandleLogReader unopened;
  AbandonLeaderRun(unopened, false, logPath);
}

// Reads and labels what the log holds, then finishes the run. False when AutoCAD
// went away meanwhile (the connection-lost line is logged then).
bool LabelAndFinish(IDispatch* document, const std::wstring& logPath) {
  HandleLogReader reader;
  const bool logOpened = reader.Open(logPath);
  LabelTally tally;
  if (logOpened) tally = LabelLoggedLeaders(document, reader);
  if (tally.serverGone) {
    AbandonLeaderRun(reader, logOpened, logPath);
    return false;
  }
  return FinishLeaderRun(document, reader, logOpened, logPath, tally);
}

// From the sending of the routine to the end of the run, inside the open undo
// mark (when one opened). False when AutoCAD went away: no call may follow.
bool SendAndWait(IDispatch* document, const std::wstring& logPath, QuitRequest& quit) {
  // The routine's definitions first, then its command's name: AutoCAD's answers
  // come from the log.
  for (const std::wstring& text : BuildLeaderRoutineTexts(logPath)) SendCommandText(document, text.c_str());
  SendCommandText(document, kLeaderStartCommand);
  // AutoCAD in front for the picks; a window that cannot be had is no error.
  if (IsServerGone(BringAutoCadToFront(document))) {
    AbandonBeforeReading(logPath);
    return false;
  }

  HandleLogWatch watch;
  switch (WaitForLeaderCommand(document, logPath, watch, quit)) {
    case WaitOutcome::ServerGone:
      AbandonBeforeReading(logPath);
      return false;

    case WaitOutcome::NotStarted: {
      LogWithPath(kNotStartedFormat, logPath);
      // Nothing of this run may go on in AutoCAD; a command that starts later
      // finds no log and ends at once.
      HRESULT hr = CancelRunningCommand(document);
      DeleteHandleLog(logPath);
      AppendClosingPrompt();
      return !IsServerGone(hr);
    }

    case WaitOutcome::Closed: {
      // The command would run on with nobody to label its leaders: end it, and
      // label what it wrote up to its "#end".
      HRESULT hr = CancelRunningCommand(document);
      if (IsServerGone(hr)) {
        AbandonBeforeReading(logPath);
        return false;
      }
      WaitForEndAfterClose(logPath, watch);
      return LabelAndFinish(document, logPath);
    }

    case WaitOutcome::Ended:
    case WaitOutcome::TimedOut:
      break;
  }
  // After a time-out the command may run on; it ends at the person's next pick,
  // when it finds the log deleted.
  return LabelAndFinish(document, logPath);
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
    AbandonBeforeReading(logPath);
  } else {
    // The routine moves boundaries onto the class layers and draws there.
    const std::wstring layerNote = LayerChangeNote(EnsureAreaLayers(document));
    if (!layerNote.empty()) AppendLog(g_logPane, layerNote);
    if (SendAndWait(document, logPath, quit) && markOpen) CloseUndoMark(document);
  }

  // A window closed during the wait: the message loop still has to end.
  if (quit.seen) PostQuitMessage(quit.exitCode);
}
