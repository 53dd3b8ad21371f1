#include "quantities/quantity_workflow.h"

#include <shellapi.h>
#include <shlobj.h>

#include <cmath>
#include <cwchar>
#include <string>
#include <vector>

#include "app/log_pane.h"
#include "cad/area_layers.h"
#include "cad/connect.h"
#include "cad/invoke.h"
#include "cad/object_reads.h"
#include "cad/run_checks.h"
#include "cad/text_format.h"
#include "quantities/quantity_sheet.h"
#include "quantities/quantity_table.h"

// ---- Texts ----------------------------------------------------------------

namespace {

const wchar_t kStartText[] = L"\n③ボタンがクリックされました。";
const wchar_t kModelSpaceFailedText[] = L"エラー: ModelSpaceの取得に失敗しました。処理を中断します。";
const wchar_t kNameFailedText[] = L"エラー: 図面の名前を取得できませんでした。処理を中断します。";
const wchar_t kUnreadableFormat[] =
    L"エラー: 読み取れない図形がありました（%d件）。集計表は作成していません。もう一度押してください。";
const wchar_t kDuplicateStationFormat[] =
    L"エラー: 同じ測点名が複数あります（%ls）。測点名の文字を確かめてから、もう一度押してください。";
const wchar_t kNoStationText[] =
    L"エラー: 測点名の文字（No.1 や No.1+10.0 など）が図面に見つかりませんでした。";
const wchar_t kNoBandText[] =
    L"エラー: 盛土区分の範囲が見つかりませんでした。先に②で範囲と引出線を作成してください。";
const wchar_t kDuplicateBandsFormat[] = L"注意: 同じ範囲が重ねて分類されています（%d件）。1回だけ集計しました。";
const wchar_t kSaveFailedFormat[] =
    L"エラー: 集計表を保存できませんでした（%ls）。Excel などで開いている場合は閉じてから、もう一度押してください。";
const wchar_t kSavedFormat[] = L"土量集計表を保存しました: %ls（測点 %d 件、範囲 %d 件）";
const wchar_t kPitchText[] = L"測点間の距離は No.1 = 20m として求めています（No.N+D は N×20m + D）。";
const wchar_t kNotOpenedFormat[] = L"集計表を開けませんでした。ファイルの場所: %ls";


const wchar_t kLightweightPolylineName[] = L"AcDbPolyline";
const wchar_t kOldPolylineName[] = L"AcDb2dPolyline";
const wchar_t kTextName[] = L"AcDbText";
const wchar_t kMTextName[] = L"AcDbMText";

// The prefix of the temporary file the sheet is written to first.
const wchar_t kTemporaryPrefix[] = L"brv";

void LocalTimeOfSystem(SYSTEMTIME* now) {
  GetLocalTime(now);
}

bool OpenWithAssociatedProgram(const std::wstring& path) {
  // No error dialog of the shell's own: a failure is logged instead.
  SHELLEXECUTEINFOW execute = {};
  execute.cbSize = sizeof(execute);
  execute.fMask = SEE_MASK_FLAG_NO_UI;
  execute.lpVerb = L"open";
  execute.lpFile = path.c_str();
  execute.nShow = SW_SHOWNORMAL;
  return ShellExecuteExW(&execute) != FALSE;
}

std::wstring DocumentsFolderOfUser() {
  wchar_t folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, folder))) {
    return std::wstring();
  }
  return folder;
}

// ---- Helpers --------------------------------------------------------------

// `format` filled with the arguments, in a buffer as long as they need.
template <typename... Args>
std::wstring Formatted(const wchar_t* format, std::size_t room, Args... args) {
  std::vector<wchar_t> text(std::wcslen(format) + room + 32);
  if (!FormatText(text.data(), text.size(), format, args...)) return std::wstring();
  return text.data();
}

void LogFormattedNumber(const wchar_t* format, int number) {
  AppendLog(g_logPane, Formatted(format, 16, number));
}

void LogFormattedText(const wchar_t* format, const std::wstring& text) {
  AppendLog(g_logPane, Formatted(format, text.size(), text.c_str()));
}

void ReportConnectionLost() {
  AppendLog(g_logPane, kConnectionLostText);
  AppendLog(g_logPane, kClosingPromptText);
}

// Reads a point property (VT_ARRAY|VT_R8, at least x and y) of `object`.
ReadOutcome ReadPointProperty(IDispatch* object, const wchar_t* name, double* x, double* y) {
  VARIANT result;
  VariantInit(&result);
  HRESULT read = InvokeByName(DispatchPropertyGet, &result, object, name, 0);
  bool isPoint = false;
  if (SUCCEEDED(read) && result.vt == (VT_ARRAY | VT_R8)) {
    std::vector<double> reals = ArrayReals(result.parray);
    if (reals.size() >= 2 && std::isfinite(reals[0]) && std::isfinite(reals[1])) {
      *x = reals[0];
      *y = reals[1];
      isPoint = true;
    }
  }
  VariantClear(&result);
  return OutcomeOf(read, isPoint);
}

// The entity's extents from GetBoundingBox(MinPoint, MaxPoint), two out
// parameters that AutoCAD fills with points.
ReadOutcome ReadBoundingBox(IDispatch* entity, Band* band) {
  VARIANT minPoint;
  VariantInit(&minPoint);
  VARIANT maxPoint;
  VariantInit(&maxPoint);
  VARIANT minArgument;
  VariantInit(&minArgument);
  minArgument.vt = VT_BYREF | VT_VARIANT;
  minArgument.pvarVal = &minPoint;
  VARIANT maxArgument;
  VariantInit(&maxArgument);
  maxArgument.vt = VT_BYREF | VT_VARIANT;
  maxArgument.pvarVal = &maxPoint;
  // Last parameter first: MaxPoint, then MinPoint.
  HRESULT got = InvokeByName(DispatchMethod, nullptr, entity, L"GetBoundingBox", 2, &maxArgument,
                             &minArgument);
  bool haveBox = false;
  if (SUCCEEDED(got) && minPoint.vt == (VT_ARRAY | VT_R8) && maxPoint.vt == (VT_ARRAY | VT_R8)) {
    std::vector<double> low = ArrayReals(minPoint.parray);
    std::vector<double> high = ArrayReals(maxPoint.parray);
    if (low.size() >= 2 && high.size() >= 2 && std::isfinite(low[0]) && std::isfinite(low[1]) &&
        std::isfinite(high[0]) && std::isfinite(high[1])) {
      band->minX = low[0];
      band->minY = low[1];
      band->maxX = high[0];
      band->maxY = high[1];
      haveBox = true;
    }
  }
  VariantClear(&minPoint);
  VariantClear(&maxPoint);
  return OutcomeOf(got, haveBox);
}

// The extents of the polyline's vertices, x and y of each group of `stride`
// values of its Coordinates.
ReadOutcome ReadVertexExtents(IDispatch* entity, std::size_t stride, Band* band) {
  VARIANT result;
  VariantInit(&result);
  HRESULT read = InvokeByName(DispatchPropertyGet, &result, entity, L"Coordinates", 0);
  bool haveExtents = false;
  if (SUCCEEDED(read) && result.vt == (VT_ARRAY | VT_R8)) {
    std::vector<double> reals = ArrayReals(result.parray);
    for (std::size_t i = 0; i + stride <= reals.size(); i += stride) {
      double x = reals[i], y = reals[i + 1];
      if (!std::isfinite(x) || !std::isfinite(y)) {
        haveExtents = false;
        break;
      }
      if (!haveExtents) {
        band->minX = band->maxX = x;
        band->minY = band->maxY = y;
        haveExtents = true;
      } else {
        band->minX = x < band->minX ? x : band->minX;
        band->maxX = x > band->maxX ? x : band->maxX;
        band->minY = y < band->minY ? y : band->minY;
        band->maxY = y > band->maxY ? y : band->maxY;
      }
    }
  }
  VariantClear(&result);
  return OutcomeOf(read, haveExtents);
}

// The width class of a layer name (AutoCAD's layer names ignore case), or -1. The class
// layers lead AreaLayerTable, narrowest class first.
int ClassOfLayer(const std::wstring& layer) {
  for (int k = 0; k < kWidthClassCount; ++k) {
    if (CompareStringOrdinal(layer.c_str(), static_cast<int>(layer.size()), AreaLayerTable[k].name, -1, TRUE) ==
        CSTR_EQUAL) {
      return k;
    }
  }
  return -1;
}

// What model space holds for the table.
struct DrawingContents {
  std::vector<Band> bands;
  std::vector<StationMark> stations;
  int unreadable = 0;  // bands or station names whose figures could not be read
};

// Counts an entity that may have been a band or a station name but could not be
// read as one: no table is made from a drawing read in part. ServerGone stays.
ReadOutcome CountUnreadable(ReadOutcome got, DrawingContents* contents) {
  if (got == ReadOutcome::ServerGone) return got;
  ++contents->unreadable;
  return ReadOutcome::Done;
}

// Reads one polyline: a band when it is a closed polyline on a class layer.
ReadOutcome ReadPolyline(IDispatch* entity, std::size_t stride, DrawingContents* contents) {
  std::wstring layer;
  ReadOutcome got = ReadTextProperty(entity, L"Layer", &layer);
  if (got != ReadOutcome::Done) return CountUnreadable(got, contents);
  Band band;
  band.widthClass = ClassOfLayer(layer);
  if (band.widthClass < 0) return ReadOutcome::Done;
  bool closed = true;  // a polyline whose Closed cannot be read counts as closed
  got = ReadBoolProperty(entity, L"Closed", &closed);
  if (got == ReadOutcome::ServerGone) return got;
  if (got == ReadOutcome::Done && !closed) return ReadOutcome::Done;
  got = ReadRealProperty(entity, L"Area", &band.areaMm2);
  if (got == ReadOutcome::Done && !std::isfinite(band.areaMm2)) got = ReadOutcome::Failed;
  if (got != ReadOutcome::Done) return CountUnreadable(got, contents);
  band.areaMm2 = std::fabs(band.areaMm2);
  got = ReadBoundingBox(entity, &band);
  if (got == ReadOutcome::Failed) got = ReadVertexExtents(entity, stride, &band);
  if (got != ReadOutcome::Done) return CountUnreadable(got, contents);
  contents->bands.push_back(band);
  return ReadOutcome::Done;
}

// Reads one TEXT or MTEXT: a station mark when it reads as a station name.
ReadOutcome ReadStationText(IDispatch* entity, bool isMText, DrawingContents* contents) {
  std::wstring text;
  ReadOutcome got = ReadTextProperty(entity, L"TextString", &text);
  if (got != ReadOutcome::Done) return CountUnreadable(got, contents);
  StationMark mark;
  if (!ParseStationName(isMText ? StripMTextFormatting(text) : text, &mark.name)) return ReadOutcome::Done;
  got = ReadPointProperty(entity, L"InsertionPoint", &mark.x, &mark.y);
  if (got != ReadOutcome::Done) return CountUnreadable(got, contents);
  contents->stations.push_back(mark);
  return ReadOutcome::Done;
}

// Reads every entity of model space once.
ReadOutcome ReadDrawing(IDispatch* modelSpace, long count, DrawingContents* contents) {
  for (long index = 0; index < count; ++index) {
    HeldObject entity;
    ReadOutcome got = ReadItem(modelSpace, index, &entity.object);
    std::wstring objectName;
    if (got == ReadOutcome::Done) got = ReadObjectName(entity.object, &objectName);
    if (got != ReadOutcome::Done) {
      if (CountUnreadable(got, contents) == ReadOutcome::ServerGone) return got;
      continue;
    }
    if (objectName == kLightweightPolylineName) {
      got = ReadPolyline(entity.object, 2, contents);
    } else if (objectName == kOldPolylineName) {
      got = ReadPolyline(entity.object, 3, contents);
    } else if (objectName == kTextName || objectName == kMTextName) {
      got = ReadStationText(entity.object, objectName == kMTextName, contents);
    }
    if (got == ReadOutcome::ServerGone) return got;
  }
  return ReadOutcome::Done;
}

// `folder` and `file` joined by one backslash.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& file) {
  if (folder.empty()) return file;
  wchar_t last = folder.back();
  return last == L'\\' || last == L'/' ? folder + file : folder + L"\\" + file;
}

// Writes `bytes` to a new temporary file in `folder` and moves it over `target`,
// so a failed write leaves an older sheet whole. A read-only target is refused,
// as Windows refuses to replace one. False, with nothing left behind, on failure.
bool WriteSheetFile(const std::wstring& folder, const std::wstring& target, const std::string& bytes) {
  DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
    return false;
  }
  wchar_t temporary[MAX_PATH] = {};
  if (GetTempFileNameW(folder.c_str(), kTemporaryPrefix, 0, temporary) == 0) return false;
  HANDLE file = CreateFileW(temporary, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    DeleteFileW(temporary);
    return false;
  }
  bool written = true;
  std::size_t done = 0;
  while (written && done < bytes.size()) {
    DWORD wrote = 0;
    DWORD chunk = static_cast<DWORD>(bytes.size() - done > 1u << 20 ? 1u << 20 : bytes.size() - done);
    written = WriteFile(file, bytes.data() + done, chunk, &wrote, nullptr) != FALSE && wrote == chunk;
    done += wrote;
  }
  written = FlushFileBuffers(file) != FALSE && written;
  written = CloseHandle(file) != FALSE && written;
  if (written &&
      MoveFileExW(temporary, target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE) {
    return true;
  }
  DeleteFileW(temporary);
  return false;
}

// The date and time the sheet was made, e.g. "2026-12-19 07:05".
std::wstring MadeAtText() {
  SYSTEMTIME now = {};
  g_quantityLocalTime(&now);
  wchar_t text[32];
  if (!FormatText(text, 32, L"%04d-%02d-%02d %02d:%02d", now.wYear, now.wMonth, now.wDay, now.wHour,
                  now.wMinute)) {
    return std::wstring();
  }
  return text;
}

}  // namespace

// ---- Operations -----------------------------------------------------------

void (*g_quantityLocalTime)(SYSTEMTIME* now) = LocalTimeOfSystem;
bool (*g_quantityOpenSheet)(const std::wstring& path) = OpenWithAssociatedProgram;
std::wstring (*g_quantityDocumentsFolder)() = DocumentsFolderOfUser;

void MakeQuantitySheet(IDispatch* document) {
  if (!document) return;
  AppendLog(g_logPane, kStartText);
  if (WarnUnlessMillimetres(document) == RunCheck::ServerGone) return ReportConnectionLost();

  std::wstring name;
  std::wstring folder;
  ReadOutcome got = ReadTextProperty(document, L"Name", &name);
  if (got == ReadOutcome::ServerGone) return ReportConnectionLost();
  if (got != ReadOutcome::Done || name.empty()) {
    AppendLog(g_logPane, kNameFailedText);
    return;
  }
  got = ReadTextProperty(document, L"Path", &folder);
  if (got == ReadOutcome::ServerGone) return ReportConnectionLost();
  // A drawing never saved has no folder: its sheet goes to Documents.
  if (got != ReadOutcome::Done || folder.empty()) folder = g_quantityDocumentsFolder();

  DrawingContents contents;
  {
    HeldObject modelSpace;
    got = GetObjectProperty(document, L"ModelSpace", &modelSpace.object);
    if (got == ReadOutcome::ServerGone) return ReportConnectionLost();
    long count = 0;
    if (got == ReadOutcome::Done) got = ReadCount(modelSpace.object, &count);
    if (got == ReadOutcome::ServerGone) return ReportConnectionLost();
    if (got != ReadOutcome::Done) {
      AppendLog(g_logPane, kModelSpaceFailedText);
      return;
    }
    if (ReadDrawing(modelSpace.object, count, &contents) == ReadOutcome::ServerGone) {
      return ReportConnectionLost();
    }
  }
  if (contents.unreadable > 0) {
    LogFormattedNumber(kUnreadableFormat, contents.unreadable);
    return;
  }

  QuantityTable table;
  std::wstring duplicate;
  switch (BuildQuantityTable(contents.stations, contents.bands, &table, &duplicate)) {
    case TableOutcome::Made: break;
    case TableOutcome::DuplicateStation: return LogFormattedText(kDuplicateStationFormat, duplicate);
    case TableOutcome::NoStation: return AppendLog(g_logPane, kNoStationText);
    case TableOutcome::NoBand: return AppendLog(g_logPane, kNoBandText);
  }

  const std::wstring target = JoinPath(folder, QuantitySheetFileName(name));
  QuantitySheetHeading heading;
  heading.drawingName = name;
  heading.madeAt = MadeAtText();
  if (folder.empty() || !WriteSheetFile(folder, target, Utf8WithByteOrderMark(QuantityCsvText(table, heading)))) {
    LogFormattedText(kSaveFailedFormat, target);
    return;
  }
  // Said only once the sheet stands: it tells how the sheet counted the band.
  if (table.duplicateBands > 0) LogFormattedNumber(kDuplicateBandsFormat, table.duplicateBands);

  std::vector<wchar_t> saved(std::wcslen(kSavedFormat) + target.size() + 64);
  if (FormatText(saved.data(), saved.size(), kSavedFormat, target.c_str(), static_cast<int>(table.rows.size()),
                 table.bandCount)) {
    AppendLog(g_logPane, saved.data());
  }
  AppendLog(g_logPane, kPitchText);
  for (const std::wstring& line : StationLogLines(table)) AppendLog(g_logPane, line);
  if (!g_quantityOpenSheet(target)) LogFormattedText(kNotOpenedFormat, target);
  AppendLog(g_logPane, kClosingPromptText);
}
