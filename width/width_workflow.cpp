#include "width/width_workflow.h"

#include <cmath>
#include <string>
#include <vector>

#include "app/log_pane.h"
#include "cad/area_layers.h"
#include "cad/cad_window.h"
#include "cad/connect.h"
#include "cad/invoke.h"
#include "cad/message_filter.h"
#include "cad/object_reads.h"
#include "cad/run_checks.h"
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
const wchar_t kProgressFormat[] = L"作図中… %d / %d本";

// Boundary command, every keyword with its underscore so that a localized
// AutoCAD reads it in English; advanced options: island detection off (No, then Enter for the
// ray-casting method), so one region gives one outline and not those of the shapes
// inside it; object type polyline; Enter leaves the options. Then the internal
// point with no object snap, written with an asterisk so that it is read in world
// coordinates, as GetPoint gives it, whatever user coordinate system is current.
// The blank after the point ends it and the one line feed ends the command; a second
// line feed would fall on the empty command prompt, where AutoCAD repeats the command.
const wchar_t kBoundaryCommandFormat[] = L"_-boundary _A _I _N  _O _P  _non *%.3f,%.3f \n";

const wchar_t kLineLayer[] = L"AREA_LINE";

// What -BOUNDARY makes: a lightweight polyline (x, y per vertex), or with PLINETYPE 0
// an old-format 2D polyline (x, y, z per vertex).
const wchar_t kLightweightPolylineName[] = L"AcDbPolyline";
const wchar_t kOldPolylineName[] = L"AcDb2dPolyline";

constexpr std::size_t kCommandBufferSize = 256;
constexpr std::size_t kMessageBufferSize = 128;

// Sleep itself has the system's calling convention, which a plain function
// pointer does not take on every target.
void SleepMilliseconds(DWORD milliseconds) {
  Sleep(milliseconds);
}

ULONGLONG TickMilliseconds() {
  return GetTickCount64();
}

// ---- Helpers --------------------------------------------------------------

// A picked point in drawing coordinates.
struct PickedPoint {
  double x;
  double y;
  double z;
};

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

// Reads the text system variable `name` into `*value`; Failed when it gives no text.
ReadOutcome ReadTextVariable(IDispatch* document, const wchar_t* name, std::wstring* value) {
  VARIANT result;
  VariantInit(&result);
  HRESULT read = InvokeWithText(DispatchMethod, &result, document, L"GetVariable", name);
  bool isText = SUCCEEDED(read) && result.vt == VT_BSTR;
  if (isText) value->assign(result.bstrVal ? result.bstrVal : L"", SysStringLen(result.bstrVal));
  VariantClear(&result);
  return OutcomeOf(read, isText);
}

bool IsByLayerText(const std::wstring& text) {
  return _wcsicmp(text.c_str(), L"BYLAYER") == 0;
}

// Which of the current colour, linetype and lineweight a new line would not take
// ByLayer, read once for all the lines: each of those is put on every line. A
// variable that cannot be read counts as not ByLayer.
ReadOutcome ReadCurrentProperties(IDispatch* document, LineTarget* target) {
  std::wstring text;
  ReadOutcome got = ReadTextVariable(document, L"CECOLOR", &text);
  if (got == ReadOutcome::ServerGone) return got;
  target->putColorByLayer = got != ReadOutcome::Done || !IsByLayerText(text);
  got = ReadTextVariable(document, L"CELTYPE", &text);
  if (got == ReadOutcome::ServerGone) return got;
  target->putLinetypeByLayer = got != ReadOutcome::Done || !IsByLayerText(text);
  long weight = 0;
  HRESULT answer = S_OK;
  bool read = ReadIntegerVariable(document, L"CELWEIGHT", &weight, &answer);
  if (IsServerGone(answer)) return ReadOutcome::ServerGone;
  target->putLineweightByLayer = !read || weight != -1;
  return ReadOutcome::Done;
}

// A quit request taken off the queue while the lines are drawn.
struct QuitSeen {
  bool seen = false;
  int exitCode = 0;
};

// Dispatches the thread's pending messages while the lines are drawn, so that
// the window repaints and answers; the buttons stay disabled for the run. A quit
// request is kept and posted again after the run; meanwhile it is noted as a
// close, so that a call AutoCAD then leaves unanswered is given up.
void PumpWhileDrawing(QuitSeen& quit) {
  if (quit.seen) return;
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      NoteCloseRequested();
      quit.seen = true;
      quit.exitCode = static_cast<int>(message.wParam);
      return;
    }
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

// One polyline the boundary command added, held until the run deletes it.
struct TracePolyline {
  IDispatch* entity = nullptr;  // one reference, released by ReleaseTraces
  std::size_t stride = 0;       // Coordinates values per vertex: 2 lightweight, 3 old format
};

void ReleaseTraces(std::vector<TracePolyline>& traces) {
  for (TracePolyline& trace : traces) trace.entity->Release();
  traces.clear();
}

// Releases the traces it holds when the scope ends, on every way out.
struct HeldTraces {
  std::vector<TracePolyline> traces;
  HeldTraces() = default;
  HeldTraces(const HeldTraces&) = delete;
  HeldTraces& operator=(const HeldTraces&) = delete;
  ~HeldTraces() { ReleaseTraces(traces); }
};

// Values per vertex of an entity called `objectName`; 0 for anything but a polyline.
std::size_t StrideOf(const std::wstring& objectName) {
  if (objectName == kLightweightPolylineName) return 2;
  if (objectName == kOldPolylineName) return 3;
  return 0;
}

// Gathers the polylines among model space's entities from `first` to `last`,
// what the boundary command added; any other entity is not the command's and is
// left alone. An entity that cannot be read is passed over.
ReadOutcome GatherTraces(IDispatch* modelSpace, long first, long last, std::vector<TracePolyline>* traces) {
  for (long index = first; index <= last; ++index) {
    HeldObject entity;
    ReadOutcome got = ReadItem(modelSpace, index, &entity.object);
    if (got == ReadOutcome::ServerGone) return got;
    if (got != ReadOutcome::Done) continue;
    std::wstring objectName;
    got = ReadObjectName(entity.object, &objectName);
    if (got == ReadOutcome::ServerGone) return got;
    std::size_t stride = got == ReadOutcome::Done ? StrideOf(objectName) : 0;
    if (stride == 0) continue;
    traces->push_back({entity.object, stride});
    entity.object = nullptr;  // now held in `traces`
  }
  return ReadOutcome::Done;
}

// The index in `traces` of the region's outline: the one trace when there is one;
// among several (the outlines of shapes inside the region, should island detection
// still be on), the closed polyline with the largest Area. A polyline whose Closed
// cannot be read counts as closed, one whose Area cannot be read as the smallest.
// `*chosen` stays past the end when none is closed.
ReadOutcome ChooseOutline(const std::vector<TracePolyline>& traces, std::size_t* chosen) {
  *chosen = traces.size();
  if (traces.size() == 1) {
    *chosen = 0;
    return ReadOutcome::Done;
  }
  bool haveArea = false;
  double largest = 0;
  for (std::size_t i = 0; i < traces.size(); ++i) {
    bool closed = true;
    ReadOutcome got = ReadBoolProperty(traces[i].entity, L"Closed", &closed);
    if (got == ReadOutcome::ServerGone) return got;
    if (got == ReadOutcome::Done && !closed) continue;
    double area = 0;
    got = ReadRealProperty(traces[i].entity, L"Area", &area);
    if (got == ReadOutcome::ServerGone) return got;
    bool known = got == ReadOutcome::Done && std::isfinite(area);
    if (*chosen == traces.size() || (known && (!haveArea || area > largest))) {
      *chosen = i;
      if (known) {
        haveArea = true;
        largest = area;
      }
    }
  }
  return ReadOutcome::Done;
}

// Deletes every trace; a refused delete leaves that one in the drawing.
ReadOutcome DeleteTraces(const std::vector<TracePolyline>& traces) {
  for (const TracePolyline& trace : traces) {
    HRESULT deleted = InvokeByName(DispatchMethod, nullptr, trace.entity, L"Delete", 0);
    if (IsServerGone(deleted)) return ReadOutcome::ServerGone;  // otherwise not examined
  }
  return ReadOutcome::Done;
}

// Waits for the boundary command to end: while CMDACTIVE reads nonzero, or the
// query is refused as busy, sleeps of 100 ms, for up to 10 s by the clock. The
// queries' own time counts: a refused one comes back only after the message
// filter has retried it, so counting the sleeps alone could stretch the wait a
// hundredfold. A command still active then gets two Esc; the count of entities
// tells afterwards whether a trace was made. A query that fails otherwise counts
// as no command.
ReadOutcome WaitForTrace(IDispatch* document) {
  const ULONGLONG started = g_widthWorkflowClock();
  for (;;) {
    long active = 0;
    HRESULT asked = S_OK;
    bool read = ReadIntegerVariable(document, L"CMDACTIVE", &active, &asked);
    if (IsServerGone(asked)) return ReadOutcome::ServerGone;
    if (!(read && active != 0) && !IsBusyRefusal(asked)) return ReadOutcome::Done;
    if (g_widthWorkflowClock() - started >= kTraceWaitLimitMs) {
      if (IsServerGone(CancelRunningCommand(document))) return ReadOutcome::ServerGone;
      return ReadOutcome::Done;
    }
    g_widthWorkflowSleep(kTraceWaitSleepMs);
  }
}

// Ends a run whose AutoCAD went away: nothing more can be asked of it, and the
// next press connects afresh.
void ReportConnectionLost() {
  AppendLog(g_logPane, kConnectionLostText);
  AppendLog(g_logPane, kClosingPromptText);
}

// Logs `format` filled with `number` when it fits the message buffer.
void AppendNumberLine(const wchar_t* format, int number) {
  wchar_t text[kMessageBufferSize];
  if (FormatText(text, kMessageBufferSize, format, number)) AppendLog(g_logPane, text);
}

// How the part of a run that changes the drawing ended.
enum class RunEnd {
  Drawn,       // the completion is logged; the closing prompt waits for the undo mark
  Finished,    // an error is logged
  ServerGone,  // AutoCAD went away; nothing is logged yet
};

// Sends the boundary command, waits for the trace, draws the lines of its outline and deletes
// what the trace added; logs the outcome unless AutoCAD went away.
RunEnd TraceAndDraw(IDispatch* document, IDispatch* modelSpace, long countBefore, const PickedPoint& point,
                    const wchar_t* boundaryCommand) {
  // Whether AutoCAD took the text is not examined, only whether it is still there.
  if (IsServerGone(SendCommandText(document, boundaryCommand))) return RunEnd::ServerGone;
  g_widthWorkflowSleep(kBoundaryPauseMs);
  if (WaitForTrace(document) == ReadOutcome::ServerGone) return RunEnd::ServerGone;

  long countAfter = 0;
  ReadOutcome got = ReadCount(modelSpace, &countAfter);
  if (got == ReadOutcome::ServerGone) return RunEnd::ServerGone;
  if (got != ReadOutcome::Done || countAfter <= countBefore) {
    AppendLog(g_logPane, kBoundaryFailedText);
    return RunEnd::Finished;
  }

  // Every entity added since the count before is looked at: which of the command's
  // polylines comes last is not something to rely on.
  HeldTraces held;
  got = GatherTraces(modelSpace, countBefore, countAfter - 1, &held.traces);
  if (got == ReadOutcome::ServerGone) return RunEnd::ServerGone;
  std::size_t chosen = 0;
  if (!held.traces.empty() && ChooseOutline(held.traces, &chosen) == ReadOutcome::ServerGone) {
    return RunEnd::ServerGone;
  }
  if (held.traces.empty() || chosen == held.traces.size()) {
    AppendLog(g_logPane, kBoundaryFailedText);  // nothing the tool can take for its trace: left as it is
    return RunEnd::Finished;
  }

  const TracePolyline& outline = held.traces[chosen];
  std::vector<Vertex> vertices;
  got = ReadVertices(outline.entity, outline.stride, &vertices);
  if (got == ReadOutcome::ServerGone) return RunEnd::ServerGone;
  if (got != ReadOutcome::Done) {
    // An outline without its vertices draws nothing, and that is no success.
    if (DeleteTraces(held.traces) == ReadOutcome::ServerGone) return RunEnd::ServerGone;
    AppendLog(g_logPane, kBoundaryFailedText);
    return RunEnd::Finished;
  }

  LineTarget target = {point.z, modelSpace, kLineLayer};
  if (ReadCurrentProperties(document, &target) == ReadOutcome::ServerGone) return RunEnd::ServerGone;
  std::vector<BoundarySegment> segments;
  FindWidthBoundaries(vertices, [&](const BoundarySegment& segment) { segments.push_back(segment); });

  const int total = static_cast<int>(segments.size());
  const bool showProgress = total > kProgressAboveLines;
  int progressStart = -1;  // where the progress line stands in the pane
  ULONGLONG lastShown = 0;
  QuitSeen quit;
  int drawn = 0;    // lines standing on AREA_LINE
  int refused = 0;  // lines AutoCAD failed, gave nothing for, or would not put on AREA_LINE
  bool serverGone = false;
  for (int i = 0; i < total && !serverGone; ++i) {
    if (showProgress) {
      const ULONGLONG now = g_widthWorkflowClock();
      if (progressStart < 0 || now - lastShown >= kProgressEveryMs) {
        wchar_t text[kMessageBufferSize];
        if (FormatText(text, kMessageBufferSize, kProgressFormat, i, total)) {
          if (progressStart < 0) progressStart = LogEnd(g_logPane);
          ReplaceLogFrom(g_logPane, progressStart, text);
        }
        lastShown = now;
      }
      PumpWhileDrawing(quit);
    }
    const BoundarySegment& segment = segments[i];
    switch (AddBoundaryLine(target, segment.xStart, segment.xEnd, segment.y)) {
      case LineOutcome::Drawn: ++drawn; break;
      case LineOutcome::Refused: ++refused; break;
      case LineOutcome::ServerGone: serverGone = true; break;  // no call after AutoCAD has gone
    }
  }
  if (quit.seen) PostQuitMessage(quit.exitCode);
  if (!serverGone) serverGone = DeleteTraces(held.traces) == ReadOutcome::ServerGone;
  if (serverGone) {
    // A run that stops here says why in the progress line's place.
    if (progressStart >= 0) RemoveLogFrom(g_logPane, progressStart);
    return RunEnd::ServerGone;
  }

  wchar_t completion[kMessageBufferSize];
  if (FormatText(completion, kMessageBufferSize, kCompletionFormat, drawn)) {
    if (progressStart >= 0) {
      ReplaceLogFrom(g_logPane, progressStart, completion);  // the progress line gives way
    } else {
      AppendLog(g_logPane, completion);
    }
  }
  if (refused > 0) AppendNumberLine(kRefusedLinesFormat, refused);
  return RunEnd::Drawn;
}

}  // namespace

// ---- Operations -----------------------------------------------------------

void (*g_widthWorkflowSleep)(DWORD milliseconds) = SleepMilliseconds;
ULONGLONG (*g_widthWorkflowClock)() = TickMilliseconds;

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
  HeldObject held;
  held.object = line.pdispVal;
  HRESULT put = InvokeWithText(DispatchPropertyPut, nullptr, held.object, L"Layer", target.layer);
  if (SUCCEEDED(put) && target.putColorByLayer) {
    VARIANT color;
    VariantInit(&color);
    color.vt = VT_I4;
    color.lVal = 256;  // acByLayer
    put = InvokeByName(DispatchPropertyPut, nullptr, held.object, L"Color", 1, &color);
  }
  if (SUCCEEDED(put) && target.putLinetypeByLayer) {
    put = InvokeWithText(DispatchPropertyPut, nullptr, held.object, L"Linetype", L"ByLayer");
  }
  if (SUCCEEDED(put) && target.putLineweightByLayer) {
    VARIANT weight;
    VariantInit(&weight);
    weight.vt = VT_I4;
    weight.lVal = -1;  // acLnWtByLayer
    put = InvokeByName(DispatchPropertyPut, nullptr, held.object, L"Lineweight", 1, &weight);
  }
  if (IsServerGone(put)) return LineOutcome::ServerGone;
  if (SUCCEEDED(put)) return LineOutcome::Drawn;
  // A line left on another layer, or not ByLayer, would be counted where it does not stand.
  HRESULT deleted = InvokeByName(DispatchMethod, nullptr, held.object, L"Delete", 0);
  return IsServerGone(deleted) ? LineOutcome::ServerGone : LineOutcome::Refused;
}

void DrawWidthBoundaries(IDispatch* document) {
  if (!document) return;
  AppendLog(g_logPane, kStartText);
  // The first text sent: a command the drafter left running would take the
  // tool's texts as its input, and would answer the checks' reads as busy.
  if (IsServerGone(CancelRunningCommand(document))) return ReportConnectionLost();
  // Nothing in the drawing is changed before the checks: a refused run leaves
  // it as it was.
  switch (CheckDrawingBeforeRun(document)) {
    case RunCheck::Go: break;
    case RunCheck::Refused: return;  // the reason is logged
    case RunCheck::ServerGone: return ReportConnectionLost();
  }

  PickedPoint point = {};
  {
    HeldObject utility;
    ReadOutcome got = GetObjectProperty(document, L"Utility", &utility.object);
    if (got == ReadOutcome::ServerGone) return ReportConnectionLost();
    if (got != ReadOutcome::Done) return;  // no further log line
    // AutoCAD in front, so that the drafter's first click is the pick.
    if (IsServerGone(BringAutoCadToFront(document))) return ReportConnectionLost();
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

  // From the first change to the drawing on, the run is one step of undo: one U
  // takes back the lines and the layers made for them, and the trace made and
  // deleted inside it stays gone. Without the mark the run goes on, in as many
  // steps as AutoCAD makes of it.
  HRESULT opened = S_OK;
  bool markOpen = OpenUndoMark(document, &opened);
  if (IsServerGone(opened)) return ReportConnectionLost();
  const std::wstring layerNote = LayerChangeNote(EnsureAreaLayers(document));
  if (!layerNote.empty()) AppendLog(g_logPane, layerNote);

  RunEnd end = TraceAndDraw(document, modelSpace.object, countBefore, point, boundaryCommand);
  if (end == RunEnd::ServerGone) return ReportConnectionLost();
  if (markOpen) {
    const HRESULT closed = CloseUndoMark(document);
    if (IsServerGone(closed)) return ReportConnectionLost();
    if (IsBusyRefusal(closed)) AppendLog(g_logPane, kUndoMarkOpenWarning);
  }
  // Only now: a U typed once the prompt shows must find the run's group closed.
  if (end == RunEnd::Drawn) AppendLog(g_logPane, kClosingPromptText);
}
