#include "quantities/quantity_sheet.h"

namespace {

const wchar_t kRecordEnd[] = L"\r\n";

// The heading's fixed notes: the station pitch and the unit areas are read in.
const wchar_t kPitchNote[] = L"測点間隔 20m (No.1 = 20m)";
const wchar_t kUnitNote[] = L"面積は図面の単位を mm として求めています";
const wchar_t kDrawingLabel[] = L"図面";
const wchar_t kMadeAtLabel[] = L"作成日時";
const wchar_t kTotalLabel[] = L"合計";
const wchar_t kFileSuffix[] = L"_土量集計.csv";

// The classes as the sheet heads their columns, and as the log names them.
const wchar_t* const kClassHeads[kWidthClassCount] = {
    L"盛土① 2.5m未満", L"盛土② 2.5m以上4.0m未満", L"盛土③ 4.0m以上"};
const wchar_t* const kClassShortNames[kWidthClassCount] = {L"盛土①", L"盛土②", L"盛土③"};

// Decimals of each kind of figure.
constexpr int kLengthDecimals = 2;
constexpr int kAreaDecimals = 2;
constexpr int kAverageDecimals = 3;
constexpr int kVolumeDecimals = 1;

// Appends the fields as one record.
void AppendRecord(std::wstring* out, const std::vector<std::wstring>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out->push_back(L',');
    out->append(CsvField(fields[i]));
  }
  out->append(kRecordEnd);
}

void AppendUtf8(std::string* out, unsigned long cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::wstring FixedDecimal(long long value, int decimals) {
  const bool negative = value < 0;
  unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value)
                                          : static_cast<unsigned long long>(value);
  std::wstring digits = std::to_wstring(magnitude);
  if (digits.size() <= static_cast<std::size_t>(decimals)) {
    digits.insert(0, decimals + 1 - digits.size(), L'0');
  }
  if (decimals > 0) digits.insert(digits.size() - decimals, 1, L'.');
  return negative ? L"-" + digits : digits;
}

std::wstring CsvField(const std::wstring& text) {
  if (text.find_first_of(L",\"\r\n") == std::wstring::npos) return text;
  std::wstring quoted = L"\"";
  for (wchar_t c : text) {
    if (c == L'"') quoted.push_back(L'"');
    quoted.push_back(c);
  }
  quoted.push_back(L'"');
  return quoted;
}

std::wstring QuantityCsvText(const QuantityTable& table, const QuantitySheetHeading& heading) {
  std::wstring out;
  AppendRecord(&out, {kDrawingLabel, heading.drawingName});
  AppendRecord(&out, {kMadeAtLabel, heading.madeAt});
  AppendRecord(&out, {kPitchNote});
  AppendRecord(&out, {kUnitNote});

  std::vector<std::wstring> header = {L"測点", L"追加距離(m)", L"区間距離(m)"};
  for (const wchar_t* head : kClassHeads) {
    header.push_back(std::wstring(head) + L" 断面積(m2)");
    header.push_back(std::wstring(head) + L" 平均断面積(m2)");
    header.push_back(std::wstring(head) + L" 土量(m3)");
  }
  header.push_back(L"土量計(m3)");
  AppendRecord(&out, header);

  for (const QuantityRow& row : table.rows) {
    std::vector<std::wstring> fields = {row.station, FixedDecimal(row.chainageCm, kLengthDecimals),
                                        row.first ? L"" : FixedDecimal(row.distanceCm, kLengthDecimals)};
    for (int k = 0; k < kWidthClassCount; ++k) {
      fields.push_back(FixedDecimal(row.areaCentiM2[k], kAreaDecimals));
      fields.push_back(row.first ? L"" : FixedDecimal(row.averageMilliM2[k], kAverageDecimals));
      fields.push_back(row.first ? L"" : FixedDecimal(row.volumeDeciM3[k], kVolumeDecimals));
    }
    fields.push_back(row.first ? L"" : FixedDecimal(row.volumeSumDeciM3, kVolumeDecimals));
    AppendRecord(&out, fields);
  }

  std::vector<std::wstring> total = {kTotalLabel, L"", L""};
  for (int k = 0; k < kWidthClassCount; ++k) {
    total.push_back(L"");
    total.push_back(L"");
    total.push_back(FixedDecimal(table.totalDeciM3[k], kVolumeDecimals));
  }
  total.push_back(FixedDecimal(table.grandTotalDeciM3, kVolumeDecimals));
  AppendRecord(&out, total);
  return out;
}

std::string Utf8WithByteOrderMark(const std::wstring& text) {
  std::string out = "\xEF\xBB\xBF";
  out.reserve(text.size() * 3 + 3);
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned long cp = static_cast<unsigned long>(text[i]);
    if (sizeof(wchar_t) == 2 && cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() &&
        text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<unsigned long>(text[i + 1]) - 0xDC00);
      ++i;
    } else if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      cp = 0xFFFD;
    }
    AppendUtf8(&out, cp);
  }
  return out;
}

std::vector<std::wstring> StationLogLines(const QuantityTable& table) {
  std::vector<std::wstring> lines;
  for (const QuantityRow& row : table.rows) {
    std::wstring line = row.station + L":";
    for (int k = 0; k < kWidthClassCount; ++k) {
      line += k == 0 ? L" " : L" / ";
      line += std::wstring(kClassShortNames[k]) + L" " + FixedDecimal(row.areaCentiM2[k], kAreaDecimals) + L" m2";
    }
    line += L"（範囲 " + std::to_wstring(row.bands) + L" 件）";
    lines.push_back(line);
  }
  return lines;
}

std::wstring QuantitySheetFileName(const std::wstring& drawingName) {
  std::wstring stem = drawingName;
  const std::size_t dot = stem.rfind(L'.');
  if (dot != std::wstring::npos && dot > 0) stem.erase(dot);
  return stem + kFileSuffix;
}
