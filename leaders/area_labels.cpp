#include "area_labels.h"

#include "area_field_text.h"
#include "app/log_pane.h"
#include "cad/connect.h"
#include "cad/invoke.h"
#include "cad/text_format.h"

#include <cwctype>
#include <set>

const wchar_t kPlaceholderText[] = L"TEMP";

namespace {

const wchar_t kLabelsSetMessage[] = L"面積連動フィールド文字を設定・再描画しました。";
const wchar_t kNoTargetsMessage[] = L"再描画しました。(面積フィールドの対象は見つかりませんでした)";
const wchar_t kClosingPrompt[] = L"\n①～③のボタンを押してください。";
// %d: the records whose leader did not get its label.
const wchar_t kPartialLabelsFormat[] = L"警告: %d件の引出線に面積の文字を設定できませんでした。";

// "HandleToObject" of `handle` into `object`. Whether an object came back is the
// caller's to check, and `object` its to clear either way.
HRESULT ObjectOfHandle(IDispatch* document, BSTR handle, VARIANT* object) {
  return InvokeWithBstr(DispatchMethod, object, document, L"HandleToObject", handle);
}

// Whether a "HandleToObject" result holds an object.
bool HoldsObject(const VARIANT& value) {
  return value.vt == VT_DISPATCH && value.pdispVal != nullptr;
}

// The boundary's "ObjectID" as a signed 64-bit integer; a 32-bit id is widened
// with its sign. False when the read fails or gives another type: a text must
// never carry an id not read from this boundary. The call's answer goes to `hr`.
bool ReadObjectId(IDispatch* boundary, long long& id, HRESULT& hr) {
  VARIANT value;
  VariantInit(&value);
  hr = InvokeByName(DispatchPropertyGet, &value, boundary, L"ObjectID", 0);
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
bool ReadText(IDispatch* object, const wchar_t* name, std::wstring& text, HRESULT& hr) {
  VARIANT value;
  VariantInit(&value);
  hr = InvokeByName(DispatchPropertyGet, &value, object, name, 0);
  bool read = SUCCEEDED(hr) && value.vt == VT_BSTR;
  if (read) text.assign(value.bstrVal, SysStringLen(value.bstrVal));
  VariantClear(&value);
  return read;
}

// Whether `leader` is a multileader that still shows the routine's placeholder:
// only such a leader is the routine's and unlabelled. `hr` says why not.
bool IsPlaceholderLeader(IDispatch* leader, HRESULT& hr) {
  std::wstring text;
  if (!ReadText(leader, L"ObjectName", text, hr) || text != L"AcDbMLeader") return false;
  return ReadText(leader, L"TextString", text, hr) && text == kPlaceholderText;
}

// The record's steps after both lookups: the leader's kind and text, the id,
// then the text.
LabelOutcome WriteLabel(IDispatch* boundary, IDispatch* leader, const HandleLogRecord& record) {
  long long id = 0;
  HRESULT hr = S_OK;
  if (!IsPlaceholderLeader(leader, hr) || !ReadObjectId(boundary, id, hr)) {
    return IsServerGone(hr) ? LabelOutcome::ServerGone : LabelOutcome::PassedOver;
  }
  hr = InvokeWithText(DispatchPropertyPut, nullptr, leader, L"TextString",
                      AreaFieldText(record.classLabel, id).c_str());
  if (SUCCEEDED(hr)) return LabelOutcome::Labelled;
  return IsServerGone(hr) ? LabelOutcome::ServerGone : LabelOutcome::PassedOver;
}

}  // namespace

LabelOutcome ApplyAreaLabel(IDispatch* document, const HandleLogRecord& record) {
  BSTR boundaryHandle = SysAllocString(record.boundaryHandle.c_str());
  BSTR leaderHandle = SysAllocString(record.leaderHandle.c_str());
  VARIANT boundary;
  VARIANT leader;
  VariantInit(&boundary);
  VariantInit(&leader);

  LabelOutcome outcome = LabelOutcome::PassedOver;
  HRESULT hr = ObjectOfHandle(document, boundaryHandle, &boundary);
  if (SUCCEEDED(hr)) hr = ObjectOfHandle(document, leaderHandle, &leader);
  if (IsServerGone(hr)) {
    outcome = LabelOutcome::ServerGone;
  } else if (SUCCEEDED(hr) && HoldsObject(boundary) && HoldsObject(leader)) {
    outcome = WriteLabel(boundary.pdispVal, leader.pdispVal, record);
  }

  VariantClear(&boundary);  // one Release of each object obtained
  VariantClear(&leader);
  SysFreeString(boundaryHandle);
  SysFreeString(leaderHandle);
  return outcome;
}

namespace {

// The handle as the once-per-run check compares it: hexadecimal digits, whose
// case AutoCAD does not tell apart.
std::wstring HandleKey(const std::wstring& handle) {
  std::wstring key = handle;
  for (wchar_t& c : key) c = static_cast<wchar_t>(std::towupper(c));
  return key;
}

}  // namespace

LabelTally LabelLoggedLeaders(IDispatch* document, HandleLogReader& reader) {
  LabelTally tally;
  std::set<std::wstring> labelledLeaders;
  HandleLogRecord record;
  // Each record is labelled before the next line is read.
  while (reader.Next(record)) {
    const std::wstring key = HandleKey(record.leaderHandle);
    if (labelledLeaders.count(key) != 0) {
      ++tally.notLabelled;  // a leader takes one label per run: the first record's
      continue;
    }
    LabelOutcome outcome = ApplyAreaLabel(document, record);
    if (outcome == LabelOutcome::ServerGone) {
      tally.serverGone = true;
      break;
    }
    if (outcome == LabelOutcome::Labelled) {
      ++tally.labelled;
      labelledLeaders.insert(key);
    } else {
      ++tally.notLabelled;
    }
  }
  return tally;
}

bool FinishLeaderRun(IDispatch* document, HandleLogReader& reader, bool logOpened,
                     const std::wstring& logPath, const LabelTally& tally) {
  if (logOpened) {
    reader.Close();
  }
  DeleteHandleLog(logPath);
  VARIANT allViewports;
  VariantInit(&allViewports);
  allViewports.vt = VT_I4;
  allViewports.lVal = 1;
  HRESULT hr = InvokeByName(DispatchMethod, nullptr, document, L"Regen", 1, &allViewports);
  if (IsServerGone(hr)) {
    // Nothing was redrawn: the closing message would claim it was.
    AppendLog(g_logPane, kConnectionLostText);
    AppendClosingPrompt();
    return false;
  }
  AppendLog(g_logPane, tally.labelled > 0 ? kLabelsSetMessage : kNoTargetsMessage);
  if (tally.notLabelled > 0) {
    wchar_t warning[128];
    FormatText(warning, 128, kPartialLabelsFormat, tally.notLabelled);
    AppendLog(g_logPane, warning);
  }
  AppendClosingPrompt();
  return true;
}

void AbandonLeaderRun(HandleLogReader& reader, bool logOpened, const std::wstring& logPath) {
  if (logOpened) reader.Close();
  DeleteHandleLog(logPath);
  AppendLog(g_logPane, kConnectionLostText);
  AppendClosingPrompt();
}

void AppendClosingPrompt() {
  AppendLog(g_logPane, kClosingPrompt);
}
