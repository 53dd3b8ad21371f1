#include "area_labels.h"

#include "area_field_text.h"
#include "app/log_pane.h"
#include "cad/connect.h"
#include "cad/invoke.h"

namespace {

const wchar_t kLabelsSetMessage[] = L"面積連動フィールド文字を設定・再描画しました。";
const wchar_t kNoTargetsMessage[] = L"再描画しました。(面積フィールドの対象は見つかりませんでした)";
const wchar_t kClosingPrompt[] = L"\n①か②のボタンを押してください。";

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

// The record's steps after both lookups: the id, then the text.
LabelOutcome WriteLabel(IDispatch* boundary, IDispatch* leader, const HandleLogRecord& record) {
  long long id = 0;
  HRESULT hr = S_OK;
  if (!ReadObjectId(boundary, id, hr)) {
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

void FinishLeaderRun(IDispatch* document, HandleLogReader& reader, bool logOpened,
                     const std::wstring& logPath, bool labelled) {
  if (logOpened) {
    reader.Close();
    DeleteHandleLog(logPath);
  }
  VARIANT allViewports;
  VariantInit(&allViewports);
  allViewports.vt = VT_I4;
  allViewports.lVal = 1;
  HRESULT hr = InvokeByName(DispatchMethod, nullptr, document, L"Regen", 1, &allViewports);
  if (IsServerGone(hr)) {
    // Nothing was redrawn: the closing message would claim it was.
    AppendLog(g_logPane, kConnectionLostText);
  } else {
    AppendLog(g_logPane, labelled ? kLabelsSetMessage : kNoTargetsMessage);
  }
  AppendLog(g_logPane, kClosingPrompt);
}

void AbandonLeaderRun(HandleLogReader& reader, bool logOpened, const std::wstring& logPath) {
  if (logOpened) reader.Close();
  DeleteHandleLog(logPath);
  AppendLog(g_logPane, kConnectionLostText);
  AppendLog(g_logPane, kClosingPrompt);
}
