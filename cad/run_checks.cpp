#include "cad/run_checks.h"

#include "app/log_pane.h"
#include "cad/invoke.h"
#include "cad/text_format.h"

const wchar_t kLockedLayerText[] =
    L"エラー: 現在の画層がロックされているため作図できません。"
    L"ロックを解除するか現在の画層を変更してから、もう一度押してください。";
const wchar_t kLayoutTabText[] =
    L"エラー: レイアウトではなくモデル空間（[モデル] タブ）で実行してください。";
const wchar_t kUndoMarkOpenWarning[] =
    L"警告: AutoCADが応答しないため、元に戻す操作のまとまりを閉じられませんでした。";
const wchar_t kUnitsWarningFormat[] =
    L"警告: 図面の単位がミリメートルではありません（INSUNITS=%d）。"
    L"幅の区分（2500/4000）と面積は、1単位を1mmとして求めます。";

namespace {

// Two cancels clear a command started inside another one as well.
const wchar_t kTwoEscapes[] = L"\x1b\x1b";

// INSUNITS values the width classes and areas are right for.
constexpr long kUnitless = 0;
constexpr long kMillimetres = 4;

constexpr std::size_t kMessageBufferSize = 256;

// How a read of the current layer's lock ended.
enum class LockRead { Locked, NotLocked, Unknown, ServerGone };

// Reads Document.ActiveLayer and that layer's Lock.
LockRead ReadActiveLayerLock(IDispatch* document) {
  VARIANT layer;
  VariantInit(&layer);
  HRESULT read = InvokeByName(DispatchPropertyGet, &layer, document, L"ActiveLayer", 0);
  if (FAILED(read) || layer.vt != VT_DISPATCH || !layer.pdispVal) {
    VariantClear(&layer);
    return IsServerGone(read) ? LockRead::ServerGone : LockRead::Unknown;
  }
  VARIANT lock;
  VariantInit(&lock);
  HRESULT locked = InvokeByName(DispatchPropertyGet, &lock, layer.pdispVal, L"Lock", 0);
  LockRead outcome = LockRead::Unknown;
  if (IsServerGone(locked)) {
    outcome = LockRead::ServerGone;
  } else if (SUCCEEDED(locked) && lock.vt == VT_BOOL) {
    outcome = lock.boolVal != VARIANT_FALSE ? LockRead::Locked : LockRead::NotLocked;
  }
  VariantClear(&lock);
  VariantClear(&layer);
  return outcome;
}

// How the read of the space the drafter works in ended.
enum class SpaceRead { Model, Paper, Unknown, ServerGone };

// Document.ActiveSpace (0 paper space, 1 model space); when it cannot be read,
// TILEMODE (0 a layout tab, 1 the model tab).
SpaceRead ReadActiveSpace(IDispatch* document) {
  VARIANT space;
  VariantInit(&space);
  HRESULT read = InvokeByName(DispatchPropertyGet, &space, document, L"ActiveSpace", 0);
  SpaceRead outcome = SpaceRead::Unknown;
  if (IsServerGone(read)) {
    outcome = SpaceRead::ServerGone;
  } else if (SUCCEEDED(read) && (space.vt == VT_I2 || space.vt == VT_I4)) {
    long value = space.vt == VT_I4 ? space.lVal : space.iVal;
    outcome = value == 0 ? SpaceRead::Paper : SpaceRead::Model;
  }
  VariantClear(&space);
  if (outcome != SpaceRead::Unknown) return outcome;

  long tileMode = 1;
  HRESULT answer = S_OK;
  if (ReadIntegerVariable(document, L"TILEMODE", &tileMode, &answer)) {
    return tileMode == 0 ? SpaceRead::Paper : SpaceRead::Model;
  }
  return IsServerGone(answer) ? SpaceRead::ServerGone : SpaceRead::Unknown;
}

// UNDOCTL's bits: undo is on; a group is open (begun and not yet ended).
constexpr long kUndoOn = 1;
constexpr long kUndoGroupOpen = 8;

}  // namespace

HRESULT CancelRunningCommand(IDispatch* document) {
  return SendCommandText(document, kTwoEscapes);
}

bool ReadIntegerVariable(IDispatch* document, const wchar_t* name, long* value, HRESULT* answer) {
  VARIANT result;
  VariantInit(&result);
  HRESULT read = InvokeWithText(DispatchMethod, &result, document, L"GetVariable", name);
  if (answer) *answer = read;
  bool isInteger = SUCCEEDED(read) && (result.vt == VT_I2 || result.vt == VT_I4);
  if (isInteger) *value = result.vt == VT_I4 ? result.lVal : result.iVal;
  VariantClear(&result);
  return isInteger;
}

RunCheck CheckDrawingBeforeRun(IDispatch* document) {
  // On a layout tab the trace would be made in paper space, where neither
  // button looks for it.
  switch (ReadActiveSpace(document)) {
    case SpaceRead::ServerGone: return RunCheck::ServerGone;
    case SpaceRead::Paper: AppendLog(g_logPane, kLayoutTabText); return RunCheck::Refused;
    case SpaceRead::Model:
    case SpaceRead::Unknown: break;
  }

  switch (ReadActiveLayerLock(document)) {
    case LockRead::ServerGone: return RunCheck::ServerGone;
    case LockRead::Locked: AppendLog(g_logPane, kLockedLayerText); return RunCheck::Refused;
    case LockRead::NotLocked:
    case LockRead::Unknown: break;
  }

  return WarnUnlessMillimetres(document);
}

RunCheck WarnUnlessMillimetres(IDispatch* document) {
  long units = 0;
  HRESULT read = S_OK;
  if (ReadIntegerVariable(document, L"INSUNITS", &units, &read)) {
    if (units != kUnitless && units != kMillimetres) {
      wchar_t text[kMessageBufferSize];
      if (FormatText(text, kMessageBufferSize, kUnitsWarningFormat, static_cast<int>(units))) {
        AppendLog(g_logPane, text);
      }
    }
  } else if (IsServerGone(read)) {
    return RunCheck::ServerGone;
  }
  return RunCheck::Go;
}

bool OpenUndoMark(IDispatch* document, HRESULT* answer) {
  if (answer) *answer = S_OK;
  long control = 0;
  HRESULT read = S_OK;
  const bool known = ReadIntegerVariable(document, L"UNDOCTL", &control, &read);
  if (IsServerGone(read)) {
    if (answer) *answer = read;
    return false;
  }
  // With undo off a mark does nothing but leave the drafter's control open.
  if (known && (control & kUndoOn) == 0) return false;
  // A group someone left open would swallow this run into theirs: close it first.
  if (known && (control & kUndoGroupOpen) != 0) {
    HRESULT ended = InvokeByName(DispatchMethod, nullptr, document, L"EndUndoMark", 0);
    if (IsServerGone(ended)) {
      if (answer) *answer = ended;
      return false;
    }
  }
  HRESULT opened = InvokeByName(DispatchMethod, nullptr, document, L"StartUndoMark", 0);
  if (answer) *answer = opened;
  return SUCCEEDED(opened);
}

HRESULT CloseUndoMark(IDispatch* document) {
  // Ended only while a group is open; when UNDOCTL cannot be read, this run's
  // own mark is ended all the same.
  long control = kUndoGroupOpen;
  HRESULT read = S_OK;
  if (!ReadIntegerVariable(document, L"UNDOCTL", &control, &read)) {
    if (IsServerGone(read)) return read;
    control = kUndoGroupOpen;
  }
  if ((control & kUndoGroupOpen) == 0) return S_OK;  // nothing left to end
  return InvokeByName(DispatchMethod, nullptr, document, L"EndUndoMark", 0);
}
