#include "area_labels.h"

#include "area_field_text.h"
#include "app/log_pane.h"
#include "cad/connect.h"
#include "cad/invoke.h"
#include "cad/run_checks.h"
#include "cad/text_format.h"
#include "handle_log_file.h"

#include <cwctype>
#include <functional>
#include <set>

const wchar_t kPlaceholderText[] = L"TEMP";

namespace {

const wchar_t kLabelsSetMessage[] = L"面積連動フィールド文字を設定・再描画しました。";
const wchar_t kLabelsSetNotRedrawnMessage[] = L"面積連動フィールド文字を設定しました。";
const wchar_t kNoTargetsMessage[] = L"再描画しました。(面積フィールドの対象は見つかりませんでした)";
const wchar_t kNoTargetsNotRedrawnMessage[] = L"面積フィールドの対象は見つかりませんでした。";
// %d: the records whose leader did not get its label.
const wchar_t kPartialLabelsFormat[] = L"警告: %d件の引出線に面積の文字を設定できませんでした。";
// %ls: the handle log path.
const wchar_t kLogLostFormat[] =
    L"警告: 作業用ファイル（%ls）が途中で削除または変更されたため、それ以降の引出線は記録されていません。";
// %d: this run's multileaders still reading "TEMP".
const wchar_t kPlaceholdersLeftFormat[] = L"警告: 文字が「TEMP」のままの引出線が%d件あります。AutoCADで確認してください。";
const wchar_t kNotRedrawnWarning[] =
    L"警告: 図面を再描画できませんでした。表示が古いときは、AutoCADでREGENを実行してください。";

// `call` once when `retry` is null, else tried again while AutoCAD is busy.
HRESULT Attempt(BusyRetry* retry, const std::function<HRESULT()>& call) {
  return retry != nullptr ? CallWhenNotBusy(*retry, call) : call();
}

// "HandleToObject" of `handle` into `object`, tried again while AutoCAD is busy.
// Whether an object came back is the caller's to check, and `object` its to
// clear either way.
HRESULT ObjectOfHandle(IDispatch* document, BSTR handle, VARIANT* object, BusyRetry& retry) {
  return CallWhenNotBusy(retry, [&] {
    VariantClear(object);
    return InvokeWithBstr(DispatchMethod, object, document, L"HandleToObject", handle);
  });
}

// The property `name` of `object` into `value`.
HRESULT GetProperty(IDispatch* object, const wchar_t* name, VARIANT* value, BusyRetry* retry) {
  return Attempt(retry, [&] {
    VariantClear(value);
    return InvokeByName(DispatchPropertyGet, value, object, name, 0);
  });
}

// Whether a "HandleToObject" result holds an object.
bool HoldsObject(const VARIANT& value) {
  return value.vt == VT_DISPATCH && value.pdispVal != nullptr;
}

// Reads a decimal id text ("-12", "2128546176") as a signed 64-bit integer; false
// for anything else, or a number out of range.
bool ParseDecimalId(const std::wstring& text, long long& id) {
  std::size_t at = text[0] == L'-' ? 1 : 0;
  if (text.size() <= at || text.size() - at > 19) return false;
  unsigned long long magnitude = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    if (text[i] < L'0' || text[i] > L'9') return false;
    magnitude = magnitude * 10 + static_cast<unsigned>(text[i] - L'0');
  }
  const unsigned long long limit = at == 1 ? 9223372036854775808ULL : 9223372036854775807ULL;
  if (magnitude > limit) return false;
  id = at == 1 ? static_cast<long long>(0 - magnitude) : static_cast<long long>(magnitude);
  return true;
}

// The boundary's id as 64-bit AutoCAD gives it for fields:
// Utility.GetObjectIdString(boundary, False), decimal text. False when it cannot
// be had that way; the failing call's answer goes to `hr`.
bool ReadObjectIdString(IDispatch* document, IDispatch* boundary, long long& id, HRESULT& hr,
                        BusyRetry& retry) {
  VARIANT utility;
  VariantInit(&utility);
  hr = GetProperty(document, L"Utility", &utility, &retry);
  if (FAILED(hr) || utility.vt != VT_DISPATCH || !utility.pdispVal) {
    VariantClear(&utility);
    return false;
  }
  VARIANT object;
  VariantInit(&object);
  object.vt = VT_DISPATCH;
  object.pdispVal = boundary;  // borrowed for the call: not cleared
  VARIANT hex;
  VariantInit(&hex);
  hex.vt = VT_BOOL;
  hex.boolVal = VARIANT_FALSE;
  VARIANT text;
  VariantInit(&text);
  // Last parameter first: bHex, then the object.
  hr = CallWhenNotBusy(retry, [&] {
    VariantClear(&text);
    return InvokeByName(DispatchMethod, &text, utility.pdispVal, L"GetObjectIdString", 2, &hex, &object);
  });
  bool read = SUCCEEDED(hr) && text.vt == VT_BSTR && text.bstrVal &&
              ParseDecimalId(std::wstring(text.bstrVal, SysStringLen(text.bstrVal)), id);
  VariantClear(&text);
  VariantClear(&utility);
  return read;
}

// The boundary's id as a signed 64-bit integer: from GetObjectIdString, and only
// when that fails from "ObjectID" (a 32-bit id widened with its sign). False when
// neither gives one: a text must never carry an id not read from this boundary.
// The answer of the call that failed last goes to `hr`.
bool ReadObjectId(IDispatch* document, IDispatch* boundary, long long& id, HRESULT& hr, BusyRetry& retry) {
  if (ReadObjectIdString(document, boundary, id, hr, retry)) return true;
  if (IsServerGone(hr)) return false;
  VARIANT value;
  VariantInit(&value);
  hr = GetProperty(boundary, L"ObjectID", &value, &retry);
  bool read = false;
  if (SUCCEEDED(hr) && value.vt == VT_I8) {
    id = value.llVal;
    read = true;
  } else if (SUCCEEDED(hr) && value.vt == VT_I4) {
    id = value.lVal;
    read = true;
  }
  VariantClear(&value);
  return read;
}

// Reads the text property `name` of `object`. False when the read fails or
// gives no text; the call's answer goes to `hr`.
bool ReadText(IDispatch* object, const wchar_t* name, std::wstring& text, HRESULT& hr, BusyRetry* retry) {
  VARIANT value;
  VariantInit(&value);
  hr = GetProperty(object, name, &value, retry);
  bool read = SUCCEEDED(hr) && value.vt == VT_BSTR;
  if (read) text.assign(value.bstrVal, SysStringLen(value.bstrVal));
  VariantClear(&value);
  return read;
}

// Whether `leader` is a multileader that still shows the routine's placeholder:
// only such a leader is the routine's and unlabelled. `hr` says why not.
bool IsPlaceholderLeader(IDispatch* leader, HRESULT& hr, BusyRetry& retry) {
  std::wstring text;
  if (!ReadText(leader, L"ObjectName", text, hr, &retry) || text != L"AcDbMLeader") return false;
  return ReadText(leader, L"TextString", text, hr, &retry) && text == kPlaceholderText;
}

// A leader AutoCAD was too busy to show may still read "TEMP"; one it showed
// as something else is not the routine's to label.
LabelOutcome NotLabelled(HRESULT hr) {
  if (IsServerGone(hr)) return LabelOutcome::ServerGone;
  return IsBusyRefusal(hr) ? LabelOutcome::LeftTemp : LabelOutcome::PassedOver;
}

// The record's steps after both lookups: the leader's kind and text, the id,
// then the text.
LabelOutcome WriteLabel(IDispatch* document, IDispatch* boundary, IDispatch* leader,
                        const HandleLogRecord& record, BusyRetry& retry) {
  HRESULT hr = S_OK;
  if (!IsPlaceholderLeader(leader, hr, retry)) return NotLabelled(hr);
  // From here on the leader reads "TEMP": whatever goes wrong leaves it so.
  long long id = 0;
  if (!ReadObjectId(document, boundary, id, hr, retry)) {
    return IsServerGone(hr) ? LabelOutcome::ServerGone : LabelOutcome::LeftTemp;
  }
  const std::wstring text = AreaFieldText(record.classLabel, id);
  hr = CallWhenNotBusy(retry, [&] {
    return InvokeWithText(DispatchPropertyPut, nullptr, leader, L"TextString", text.c_str());
  });
  if (SUCCEEDED(hr)) return LabelOutcome::Labelled;
  return IsServerGone(hr) ? LabelOutcome::ServerGone : LabelOutcome::LeftTemp;
}

}  // namespace

LabelOutcome ApplyAreaLabel(IDispatch* document, const HandleLogRecord& record, BusyRetry& retry) {
  BSTR boundaryHandle = SysAllocString(record.boundaryHandle.c_str());
  BSTR leaderHandle = SysAllocString(record.leaderHandle.c_str());
  VARIANT boundary;
  VARIANT leader;
  VariantInit(&boundary);
  VariantInit(&leader);

  LabelOutcome outcome = LabelOutcome::PassedOver;
  HRESULT hr = ObjectOfHandle(document, boundaryHandle, &boundary, retry);
  if (SUCCEEDED(hr)) hr = ObjectOfHandle(document, leaderHandle, &leader, retry);
  if (FAILED(hr)) {
    outcome = NotLabelled(hr);
  } else if (HoldsObject(boundary) && HoldsObject(leader)) {
    outcome = WriteLabel(document, boundary.pdispVal, leader.pdispVal, record, retry);
  }

  VariantClear(&boundary);  // one Release of each object obtained
  VariantClear(&leader);
  SysFreeString(boundaryHandle);
  SysFreeString(leaderHandle);
  return outcome;
}

std::wstring HandleKey(const std::wstring& handle) {
  std::wstring key = handle;
  for (wchar_t& c : key) c = static_cast<wchar_t>(std::towupper(c));
  return key;
}

bool HandleValue(const std::wstring& handle, unsigned long long& value) {
  if (handle.empty() || handle.size() > 16) return false;
  value = 0;
  for (wchar_t c : handle) {
    unsigned digit = 0;
    if (c >= L'0' && c <= L'9') {
      digit = static_cast<unsigned>(c - L'0');
    } else if (c >= L'A' && c <= L'F') {
      digit = static_cast<unsigned>(c - L'A' + 10);
    } else if (c >= L'a' && c <= L'f') {
      digit = static_cast<unsigned>(c - L'a' + 10);
    } else {
      return false;
    }
    value = value * 16 + digit;
  }
  return true;
}

LabelTally LabelLoggedLeaders(IDispatch* document, const std::vector<HandleLogRecord>& records,
                              BusyRetry& retry) {
  LabelTally tally;
  std::set<std::wstring> labelledLeaders;
  for (const HandleLogRecord& record : records) {
    const std::wstring key = HandleKey(record.leaderHandle);
    if (labelledLeaders.count(key) != 0) {
      ++tally.notLabelled;  // a leader takes one label per run: the first record's
      continue;
    }
    LabelOutcome outcome = ApplyAreaLabel(document, record, retry);
    if (outcome == LabelOutcome::ServerGone) {
      tally.serverGone = true;
      break;
    }
    if (outcome == LabelOutcome::Labelled) {
      ++tally.labelled;
      labelledLeaders.insert(key);
      tally.leftTemp.erase(key);  // an earlier record's failure is made good
      continue;
    }
    ++tally.notLabelled;
    if (outcome == LabelOutcome::LeftTemp) tally.leftTemp.insert(key);
  }
  return tally;
}

namespace {

// Model space of the document, or null; `hr` gives the call's answer.
IDispatch* ModelSpaceOf(IDispatch* document, HRESULT& hr, BusyRetry* retry) {
  VARIANT space;
  VariantInit(&space);
  auto get = [&] {
    VariantClear(&space);
    return InvokeByName(DispatchPropertyGet, &space, document, L"ModelSpace", 0);
  };
  hr = Attempt(retry, get);
  if (FAILED(hr) || !HoldsObject(space)) {
    VariantClear(&space);
    return nullptr;
  }
  return space.pdispVal;  // the result's one reference, now the caller's
}

// The number of entities in `space`; false when it could not be read.
bool EntityCount(IDispatch* space, long& count, HRESULT& hr, BusyRetry* retry) {
  VARIANT value;
  VariantInit(&value);
  auto get = [&] {
    VariantClear(&value);
    return InvokeByName(DispatchPropertyGet, &value, space, L"Count", 0);
  };
  hr = Attempt(retry, get);
  bool read = SUCCEEDED(hr) && (value.vt == VT_I4 || value.vt == VT_I2);
  if (read) count = value.vt == VT_I4 ? value.lVal : value.iVal;
  VariantClear(&value);
  return read && count >= 0;
}

// The entity at `index` of `space`, or null.
IDispatch* EntityAt(IDispatch* space, long index, HRESULT& hr, BusyRetry* retry) {
  VARIANT position;
  VariantInit(&position);
  position.vt = VT_I4;
  position.lVal = index;
  VARIANT entity;
  VariantInit(&entity);
  auto call = [&] {
    VariantClear(&entity);
    return InvokeByName(DispatchMethod, &entity, space, L"Item", 1, &position);
  };
  hr = Attempt(retry, call);
  if (FAILED(hr) || !HoldsObject(entity)) {
    VariantClear(&entity);
    return nullptr;
  }
  return entity.pdispVal;
}

// Adds the HandleKey of every multileader reading "TEMP" among the entities of
// model space above `floor` to `found`, from the one added last down to the
// first one at or below it. False when AutoCAD went away; a call that fails
// otherwise ends the look with what it found.
bool FindPlaceholderLeadersAbove(IDispatch* document, unsigned long long floor, BusyRetry& retry,
                                 std::set<std::wstring>& found) {
  HRESULT hr = S_OK;
  IDispatch* space = ModelSpaceOf(document, hr, &retry);
  if (space == nullptr) return !IsServerGone(hr);
  long count = 0;
  if (EntityCount(space, count, hr, &retry)) {
    for (long index = count - 1; index >= 0; --index) {
      IDispatch* entity = EntityAt(space, index, hr, &retry);
      if (entity == nullptr) break;
      std::wstring handle;
      unsigned long long value = 0;
      bool above = ReadText(entity, L"Handle", handle, hr, &retry) && HandleValue(handle, value) && value > floor;
      std::wstring text;
      if (above && ReadText(entity, L"ObjectName", text, hr, &retry) && text == L"AcDbMLeader" &&
          ReadText(entity, L"TextString", text, hr, &retry) && text == kPlaceholderText) {
        found.insert(HandleKey(handle));
      }
      entity->Release();
      if (!above || IsServerGone(hr)) break;
    }
  }
  space->Release();
  return !IsServerGone(hr);
}

// Appends `format` filled with one value, in a buffer of 512 characters.
template <typename Value>
void LogFormatted(const wchar_t* format, Value value) {
  wchar_t text[512];
  if (FormatText(text, 512, format, value)) AppendLog(g_logPane, text);
}

}  // namespace

bool ReadLastModelSpaceHandle(IDispatch* document, unsigned long long& handle) {
  HRESULT hr = S_OK;
  IDispatch* space = ModelSpaceOf(document, hr, nullptr);
  if (space == nullptr) return false;
  long count = 0;
  bool read = EntityCount(space, count, hr, nullptr);
  if (read && count == 0) {
    handle = 0;
  } else if (read) {
    IDispatch* entity = EntityAt(space, count - 1, hr, nullptr);
    std::wstring text;
    read = entity != nullptr && ReadText(entity, L"Handle", text, hr, nullptr) && HandleValue(text, handle);
    if (entity != nullptr) entity->Release();
  }
  space->Release();
  return read;
}

bool CloseRunUndoMark(IDispatch* document, BusyRetry& retry, bool& gone) {
  HRESULT hr = CallWhenNotBusy(retry, [&] { return CloseUndoMark(document); });
  gone = IsServerGone(hr);
  if (IsBusyRefusal(hr)) AppendLog(g_logPane, kUndoMarkOpenWarning);
  return SUCCEEDED(hr);
}

bool FinishLeaderRun(IDispatch* document, const LeaderRunEnd& end, LabelTally tally, BusyRetry& retry) {
  DeleteHandleLog(end.logPath);
  // Leaders the log never named, or named after it was lost: this run's, reading "TEMP".
  if (end.handleFloorKnown && !FindPlaceholderLeadersAbove(document, end.handleFloor, retry, tally.leftTemp)) {
    AbandonLeaderRun(end.logPath);
    return false;
  }

  VARIANT allViewports;
  VariantInit(&allViewports);
  allViewports.vt = VT_I4;
  allViewports.lVal = 1;
  HRESULT regen = CallWhenNotBusy(retry, [&] {
    return InvokeByName(DispatchMethod, nullptr, document, L"Regen", 1, &allViewports);
  });
  HRESULT mark = S_OK;
  if (!IsServerGone(regen) && end.markOpen) {
    mark = CallWhenNotBusy(retry, [&] { return CloseUndoMark(document); });
  }
  if (IsServerGone(regen) || IsServerGone(mark)) {
    // AutoCAD went away: the closing lines would claim what it did not finish.
    AbandonLeaderRun(end.logPath);
    return false;
  }

  const bool redrawn = SUCCEEDED(regen);
  if (end.logLost) LogFormatted(kLogLostFormat, end.logPath.c_str());
  if (tally.labelled > 0) {
    AppendLog(g_logPane, redrawn ? kLabelsSetMessage : kLabelsSetNotRedrawnMessage);
  } else {
    AppendLog(g_logPane, redrawn ? kNoTargetsMessage : kNoTargetsNotRedrawnMessage);
  }
  if (tally.notLabelled > 0) LogFormatted(kPartialLabelsFormat, tally.notLabelled);
  if (!tally.leftTemp.empty()) LogFormatted(kPlaceholdersLeftFormat, static_cast<int>(tally.leftTemp.size()));
  if (!redrawn) AppendLog(g_logPane, kNotRedrawnWarning);
  if (IsBusyRefusal(mark)) AppendLog(g_logPane, kUndoMarkOpenWarning);
  AppendClosingPrompt();
  return true;
}

void AbandonLeaderRun(const std::wstring& logPath) {
  DeleteHandleLog(logPath);
  AppendLog(g_logPane, kConnectionLostText);
  AppendClosingPrompt();
}

void AppendClosingPrompt() {
  AppendLog(g_logPane, kClosingPromptText);
}
