#include "width/width_workflow.h"

#include <cmath>
#include <string>
#include <vector>

#include "app/log_pane.h"
#include "cad/area_layers.h"
#include "cad/connect.h"
#include "cad/invoke.h"
#include "cad/text_format.h"
#include "width/width_analysis.h"

// ---- Texts ----------------------------------------------------------------

namespace {

const wchar_t kStartText[] =
    L"\n①ボタンがクリックされました。\n"
    L"境界線を引きたい、囲まれた範囲の内側をAutoCAD上でクリックしてください。";
const wchar_t kPickPrompt[] = L"\n盛土範囲の内部点を指示してください: ";
const wchar_t kPickFailedText[] = L"点の指定がキャンセルされたか失敗しました。";
const wchar_t kCoordinatesOutOfRangeText[] =
    L"エラー: 指定点の座標が範囲外のため、境界コマンドを作成できません。処理を中断します。";
const wchar_t kModelSpaceFailedText[] = L"エラー: ModelSpaceの取得に失敗しました。処理を中断します。";
const wchar_t kBoundaryFailedText[] =
    L"エラー: 境界の自動生成に失敗しました。閉じた領域の内側をクリックしているか確認してください。";
const wchar_t kCompletionFormat[] = L"幅員境界線の作図が完了しました。(作図数: %d本)";
const wchar_t kRefusedLinesFormat[] = L"警告: %d本の線を作図できませんでした。";
const wchar_t kNextStepText[] = L"\n①か②のボタンを押してください。";

// Current colour, linetype and lineweight by layer, for the trace and the lines.
const wchar_t kSetByLayerCommand[] =
    L"(setvar \"CECOLOR\" \"BYLAYER\")(setvar \"CELTYPE\" \"BYLAYER\")(setvar \"CELWEIGHT\" -1) ";
// Boundary command, advanced options: object type polyline; then the internal point.
// The blank after the point ends it and the one line feed ends the command; a second
// line feed would fall on the empty command prompt, where AutoCAD repeats the command.
const wchar_t kBoundaryCommandFormat[] = L"-boundary a o p  %.3f,%.3f \n";

const wchar_t kLineLayer[] = L"AREA_LINE";

// What -BOUNDARY makes: a lightweight polyline (x, y per vertex), or with PLINETYPE 0
// an old-format 2D polyline (x, y, z per vertex).
const wchar_t kLightweightPolylineName[] = L"AcDbPolyline";
const wchar_t kOldPolylineName[] = L"AcDb2dPolyline";

constexpr std::size_t kCommandBufferSize = 256;
constexpr std::size_t kMessageBufferSize = 128;
constexpr DWORD kBoundaryPauseMs = 300;  // the only wait for the boundary command

// ---- Helpers --------------------------------------------------------------

// How one read from AutoCAD ended.
enum class ReadOutcome {
  Done,        // the call succeeded and gave what was asked for
  Failed,      // the call failed or gave something else
  ServerGone,  // the automation server is gone
};

ReadOutcome OutcomeOf(HRESULT hr, bool gaveWhatWasAsked) {
  if (IsServerGone(hr)) return ReadOutcome::ServerGone;
  return SUCCEEDED(hr) && gaveWhatWasAsked ? ReadOutcome::Done : ReadOutcome::Failed;
}

// A picked point in drawing coordinates.
struct PickedPoint {
  double x;
  double y;
  double z;
};

// Releases the object it holds when the scope ends, on every way out.
struct HeldObject {
  IDispatch* object = nullptr;
  HeldObject() = default;
  HeldObject(const HeldObject&) = delete;
  HeldObject& operator=(const HeldObject&) = delete;
  ~HeldObject() {
    if (object) object->Release();
  }
};

// Reads the object property `name` of `object` into `*value` (one reference, the
// caller's); anything else that came back is freed and `*value` stays null.
ReadOutcome GetObjectProperty(IDispatch* object, const wchar_t* name, IDispatch** value) {
  VARIANT result;
  VariantInit(&result);
  HRESULT read = InvokeByName(DispatchPropertyGet, &result, object, name, 0);
  if (SUCCEEDED(read) && result.vt == VT_DISPATCH && result.pdispVal) {
    *value = result.pdispVal;
    return ReadOutcome::Done;
  }
  VariantClear(&result);
  return OutcomeOf(read, false);
}

// Reads model space's Count into `*count`; Failed when it gives no integer.
ReadOutcome ReadCount(IDispatch* modelSpace, long* count) {
  VARIANT result;
  VariantInit(&result);
  HRESULT read = InvokeByName(DispatchPropertyGet, &result, modelSpace, L"Count", 0);
  bool isInteger = SUCCEEDED(read) && (result.vt == VT_I4 || result.vt == VT_I2);
  if (isInteger) *count = result.vt == VT_I4 ? result.lVal : result.iVal;
  VariantClear(&result);
  return OutcomeOf(read, isInteger);
}

// Every element of a VT_ARRAY|VT_R8 result, in storage order; empty for an array
// that holds no doubles.
std::vector<double> ArrayReals(SAFEARRAY* array) {
  std::vector<double> reals;
  if (!array || array->cDims == 0 || SafeArrayGetElemsize(array) != sizeof(double)) return reals;
  ULONG count = 1;
  for (USHORT i = 0; i < array->cDims; ++i) count *= array->rgsabound[i].cElements;
  double* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, reinterpret_cast<void**>(&data)))) return reals;
  reals.assign(data, data + count);
  SafeArrayUnaccessData(array);
  return reals;
}

// Asks the user for a point in AutoCAD. Failed when the pick was cancelled or
// failed, or gave fewer than three coordinates.
ReadOutcome GetPickedPoint(IDispatch* utility, PickedPoint* point) {
  VARIANT prompt;
  VariantInit(&prompt);
  prompt.vt = VT_BSTR;
  prompt.bstrVal = SysAllocString(kPickPrompt);
  VARIANT basePoint;  // omitted
  VariantInit(&basePoint);
  basePoint.vt = VT_ERROR;
  basePoint.scode = DISP_E_PARAMNOTFOUND;
  VARIANT picked;
  VariantInit(&picked);
  // Last parameter first: the prompt, then the base point.
  HRESULT pick = InvokeByName(DispatchMethod, &picked, utility, L"GetPoint", 2, &prompt, &basePoint);
  SysFreeString(prompt.bstrVal);

  bool havePoint = false;
  if (SUCCEEDED(pick) && picked.vt == (VT_ARRAY | VT_R8)) {
    std::vector<double> coordinates = ArrayReals(picked.parray);
    if (coordinates.size() >= 3) {
      *point = {coordinates[0], coordinates[1], coordinates[2]};
      havePoint = true;
    }
  }
  VariantClear(&picked);
  return OutcomeOf(pick, havePoint);
}

// Reads the entity's ObjectName into `*name`; Failed when it gives no text.
ReadOutcome ReadObjectName(IDispatch* entity, std::wstring* name) {
  VARIANT result;
  VariantInit(&result);
  HRESULT read = InvokeByName(DispatchPropertyGet, &result, entity, L"ObjectName", 0);
  bool isText = SUCCEEDED(read) && result.vt == VT_BSTR;
  if (isText) name->assign(result.bstrVal ? result.bstrVal : L"", SysStringLen(result.bstrVal));
  VariantClear(&result);
  return OutcomeOf(read, isText);
}

// The vertices of the traced boundary's Coordinates: x and y of each group of
// `stride` values (x0, y0[, z0], x1, ...), an incomplete group at the end ignored.
// Failed (and no vertices) when the entity gives no coordinate array.
ReadOutcome ReadVertices(IDispatch* entity, std::size_t stride, std::vector<Vertex>* vertices) {
  VARIANT result;
  VariantInit(&result);
  HRESULT read = InvokeByName(DispatchPropertyGet, &result, entity, L"Coordinates", 0);
  bool isArray = SUCCEEDED(read) && result.vt == (VT_ARRAY | VT_R8);
  if (isArray) {
    std::vector<double> reals = ArrayReals(result.parray);
    vertices->reserve(reals.size() / stride);
    for (std::size_t i = 0; i + stride <= reals.size(); i += stride) {
      vertices->push_back({reals[i], reals[i + 1]});
    }
  }
  VariantClear(&result);
  return OutcomeOf(read, isArray);
}

// A point argument: a one-dimensional array of three doubles, lower bound 0.
SAFEARRAY* MakePoint(double x, double y, double z) {
  SAFEARRAYBOUND bound = {3, 0};
  SAFEARRAY* array = SafeArrayCreate(VT_R8, 1, &bound);
  if (!array) return nullptr;
  double values[3] = {x, y, z};
  for (LONG i = 0; i < 3; ++i) SafeArrayPutElement(array, &i, &values[i]);
  return array;
}

// Ends a run whose AutoCAD went away: nothing more can be asked of it, and the
// next press connects afresh.
void ReportConnectionLost() {
  AppendLog(g_logPane, kConnectionLostText);
  AppendLog(g_logPane, kNextStepText);
}

// Logs `format` filled with `number` when it fits the message buffer.
void AppendNumberLine(const wchar_t* format, int number) {
  wchar_t text[kMessageBufferSize];
  if (FormatText(text, kMessageBufferSize, format, number)) AppendLog(g_logPane, text);
}

}  // namespace

// ---- Operations -----------------------------------------------------------

LineOutcome AddBoundaryLine(const LineTarget& target, double xStart, double xEnd, double y) {
  SAFEARRAY* start = MakePoint(xStart, y, target.elevation);
  SAFEARRAY* end = MakePoint(xEnd, y, target.elevation);
  VARIANT line;
  VariantInit(&line);
  HRESULT added = E_OUTOFMEMORY;
  if (start && end) {
    VARIANT startPoint;
    VariantInit(&startPoint);
    startPoint.vt = VT_ARRAY | VT_R8;
    startPoint.parray = start;
    VARIANT endPoint;
    VariantInit(&endPoint);
    endPoint.vt = VT_ARRAY | VT_R8;
    endPoint.parray = end;
    // Last parameter first: the end point, then the start point.
    added = InvokeByName(DispatchMethod, &line, target.modelSpace, L"AddLine", 2, &endPoint,
                         &startPoint);
  }
  if (start) SafeArrayDestroy(start);
  if (end) SafeArrayDestroy(end);
  if (FAILED(added) || line.vt != VT_DISPATCH || !line.pdispVal) {
    VariantClear(&line);
    return IsServerGone(added) ? LineOutcome::ServerGone : LineOutcome::Refused;
  }
  // A refused layer leaves the line on the current layer; it is drawn all the same.
  HRESULT layered = InvokeWithText(DispatchPropertyPut, nullptr, line.pdispVal, L"Layer", target.layer);
  line.pdispVal->Release();
  return IsServerGone(layered) ? LineOutcome::ServerGone : LineOutcome::Drawn;
}

void DrawWidthBoundaries(IDispatch* document) {
  if (!document) return;
  EnsureAreaLayers(document);  // outcome not examined
  AppendLog(g_logPane, kStartText);

  PickedPoint point = {};
  {
    HeldObject utility;
    ReadOutcome got = GetObjectProperty(document, L"Utility", &utility.object);
    if (got == ReadOutcome::ServerGone) return ReportConnectionLost();
    if (got != ReadOutcome::Done) return;  // no further log line
    ReadOutcome picked = GetPickedPoint(utility.object, &point);
    if (picked == ReadOutcome::ServerGone) return ReportConnectionLost();
    if (picked != ReadOutcome::Done) {
      AppendLog(g_logPane, kPickFailedText);
      return;
    }
  }

  // Formatted before anything is sent: a cut command, or a number the runtime
  // writes as "1.#QO" or "inf", must never reach AutoCAD.
  wchar_t boundaryCommand[kCommandBufferSize];
  if (!std::isfinite(point.x) || !std::isfinite(point.y) ||
      !FormatText(boundaryCommand, kCommandBufferSize, kBoundaryCommandFormat, point.x, point.y)) {
    AppendLog(g_logPane, kCoordinatesOutOfRangeText);
    return;
  }

  HeldObject modelSpace;
  ReadOutcome got = GetObjectProperty(document, L"ModelSpace", &modelSpace.object);
  if (got == ReadOutcome::ServerGone) return ReportConnectionLost();
  if (got != ReadOutcome::Done) {
    AppendLog(g_logPane, kModelSpaceFailedText);
    return;
  }
  // Without the count before, the trace could not be told from what was there.
  long countBefore = 0;
  got = ReadCount(modelSpace.object, &countBefore);
  if (got == ReadOutcome::ServerGone) return ReportConnectionLost();
  if (got != ReadOutcome::Done) {
    AppendLog(g_logPane, kModelSpaceFailedText);
    return;
  }

  // Whether AutoCAD took the texts is not examined, only whether it is still there.
  if (IsServerGone(SendCommandText(document, kSetByLayerCommand))) return ReportConnectionLost();
  if (IsServerGone(SendCommandText(document, boundaryCommand))) return ReportConnectionLost();
  Sleep(kBoundaryPauseMs);
  long countAfter = 0;
  got = ReadCount(modelSpace.object, &countAfter);
  if (got == ReadOutcome::ServerGone) return ReportConnectionLost();
  if (got != ReadOutcome::Done || countAfter <= countBefore) {
    AppendLog(g_logPane, kBoundaryFailedText);
    return;
  }

  // The entity added last is taken as the traced boundary, once it shows to be a polyline.
  VARIANT index;
  VariantInit(&index);
  index.vt = VT_I4;
  index.lVal = countAfter - 1;
  VARIANT item;
  VariantInit(&item);
  HRESULT found = InvokeByName(DispatchMethod, &item, modelSpace.object, L"Item", 1, &index);
  if (FAILED(found) || item.vt != VT_DISPATCH || !item.pdispVal) {
    VariantClear(&item);
    if (IsServerGone(found)) return ReportConnectionLost();
    AppendLog(g_logPane, kBoundaryFailedText);
    return;
  }
  HeldObject boundary;
  boundary.object = item.pdispVal;

  std::wstring objectName;
  got = ReadObjectName(boundary.object, &objectName);
  if (got == ReadOutcome::ServerGone) return ReportConnectionLost();
  std::size_t stride = objectName == kLightweightPolylineName ? 2 : objectName == kOldPolylineName ? 3 : 0;
  if (got != ReadOutcome::Done || stride == 0) {
    AppendLog(g_logPane, kBoundaryFailedText);  // not the trace: left as it is
    return;
  }

  std::vector<Vertex> vertices;
  got = ReadVertices(boundary.object, stride, &vertices);  // no array: no vertices, no lines
  if (got == ReadOutcome::ServerGone) return ReportConnectionLost();

  LineTarget target = {point.z, modelSpace.object, kLineLayer};
  int drawn = 0;    // lines AutoCAD gave an object for
  int refused = 0;  // lines it failed or gave nothing for
  bool serverGone = false;
  FindWidthBoundaries(vertices, [&](const BoundarySegment& segment) {
    if (serverGone) return;  // no call after AutoCAD has gone
    switch (AddBoundaryLine(target, segment.xStart, segment.xEnd, segment.y)) {
      case LineOutcome::Drawn: ++drawn; break;
      case LineOutcome::Refused: ++refused; break;
      case LineOutcome::ServerGone: serverGone = true; break;
    }
  });
  if (serverGone) return ReportConnectionLost();

  HRESULT deleted = InvokeByName(DispatchMethod, nullptr, boundary.object, L"Delete", 0);
  if (IsServerGone(deleted)) return ReportConnectionLost();  // otherwise not examined

  AppendNumberLine(kCompletionFormat, drawn);
  if (refused > 0) AppendNumberLine(kRefusedLinesFormat, refused);
  AppendLog(g_logPane, kNextStepText);
}
