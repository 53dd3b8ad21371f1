#include "cad/run_checks.h"

#include "app/log_pane.h"
#include "cad/invoke.h"
#include "cad/text_format.h"

const wchar_t kLockedLayerText[] =
    L"エラー: 現在の画層がロックされているため作図できません。"
    L"ロックを解除するか現在の画層を変更してから、もう一度押してください。";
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
  HRESULT opened = InvokeByName(DispatchMethod, nullptr, document, L"StartUndoMark", 0);
  if (answer) *answer = opened;
  return SUCCEEDED(opened);
}

HRESULT CloseUndoMark(IDispatch* document) {
  return InvokeByName(DispatchMethod, nullptr, document, L"EndUndoMark", 0);
}
