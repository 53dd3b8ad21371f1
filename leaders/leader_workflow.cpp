#include "leader_workflow.h"

#include "app/log_pane.h"
#include "area_labels.h"
#include "cad/area_layers.h"
#include "cad/invoke.h"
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

const wchar_t kStartCommand[] = L"RunContinuousEarthworkLeader\n";

}  // namespace

void RunLeaderClassification(IDispatch* document) {
  if (document == nullptr) return;
  EnsureAreaLayers(document);
  AppendLog(g_logPane, kStartMessage);

  const std::wstring logPath = ResolveHandleLogPath();
  if (logPath.empty()) {
    // Without a path the routine could write nowhere the tool can read.
    AppendLog(g_logPane, kNoLogPathError);
    return;
  }
  // The run's own empty log: the routine appends to it, and no line of an
  // earlier run can be read as this run's.
  if (!CreateEmptyHandleLog(logPath)) {
    // The path has under 300 characters, so the line always fits.
    wchar_t message[512];
    FormatText(message, 512, kLogNotCreatedFormat, logPath.c_str());
    AppendLog(g_logPane, message);
    return;
  }
  // The routine first, then its command's name; neither outcome is looked at.
  SendCommandText(document, BuildLeaderRoutineText(logPath).c_str());
  SendCommandText(document, kStartCommand);

  QuitRequest quit;
  HandleLogReader reader;
  if (WaitForLeaderCommand(document, quit) == WaitOutcome::ServerGone) {
    AbandonLeaderRun(reader, false, logPath);
  } else {
    // Each record is labelled before the next line is read.
    bool labelled = false;
    bool serverGone = false;
    const bool logOpened = reader.Open(logPath);
    if (logOpened) {
      HandleLogRecord record;
      while (!serverGone && reader.Next(record)) {
        LabelOutcome outcome = ApplyAreaLabel(document, record);
        if (outcome == LabelOutcome::Labelled) labelled = true;
        if (outcome == LabelOutcome::ServerGone) serverGone = true;
      }
    }
    if (serverGone) {
      AbandonLeaderRun(reader, logOpened, logPath);
    } else {
      FinishLeaderRun(document, reader, logOpened, logPath, labelled);
    }
  }

  // A window closed during the wait: the message loop still has to end.
  if (quit.seen) PostQuitMessage(quit.exitCode);
}
