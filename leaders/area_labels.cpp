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
const wchar_t kClosingPrompt[] = L"\n①か②のボタンを押してください。";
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
bool ReadObjectIdString(IDispatch* document, IDispatch* boundary, long long& id, HRESULT& hr) {
  VARIANT utility;
  VariantInit(&utility);
  hr = InvokeByName(DispatchPropertyGet, &utility, document, L"Utility", 0);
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
  hr = InvokeByName(DispatchMethod, &text, utility.pdispVal, L"GetObjectIdString", 2, &hex, &object);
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
bool ReadObjectId(IDispatch* document, IDispatch* boundary, long long& id, HRESULT& hr) {
  if (ReadObjectIdString(document, boundary, id, hr)) return true;
  if (IsServerGone(hr)) return false;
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
LabelOutcome WriteLabel(IDispatch* document, IDispatch* boundary, IDispatch* leader,
                        const HandleLogRecord& record) {
  long long id = 0;
  HRESULT hr = S_OK;
  if (!IsPlaceholderLeader(leader, hr) || !ReadObjectId(document, boundary, id, hr)) {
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
    outcome = WriteLabel(document, boundary.pdispVal, leader.pdispVal, record);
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
