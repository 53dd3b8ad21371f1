// The quantity sheet's bytes (byte-order mark, quoting, CR LF, fixed decimals)
// against a small expected file, and the per-station log lines.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quantities/quantity_sheet.h"
#include "quantities/quantity_table.h"

namespace {

std::string ReadFile(const char* path) {
  std::string bytes;
  FILE* file = std::fopen(path, "rb");
  if (!file) return bytes;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.append(buffer, got);
  std::fclose(file);
  return bytes;
}

StationMark Mark(const wchar_t* text, double y) {
  StationMark mark;
  EXPECT_TRUE(ParseStationName(text, &mark.name));
  mark.y = y;
  return mark;
}

Band MakeBand(int widthClass, double areaMm2, double y) {
  Band band;
  band.widthClass = widthClass;
  band.areaMm2 = areaMm2;
  band.minX = 1000;
  band.maxX = 3000;
  band.minY = y - 500;
  band.maxY = y + 500;
  return band;
}

QuantityTable ThreeStations() {
  const std::vector<StationMark> stations = {Mark(L"No.1", 0), Mark(L"No.1+10", -10000), Mark(L"No.2", -20000)};
  const std::vector<Band> bands = {
      MakeBand(0, 1235000, 0),       MakeBand(2, 2000000, 0),      MakeBand(0, 1000000, -10000),
      MakeBand(1, 3000000, -10000),  MakeBand(1, 500000, -20000),  MakeBand(2, 1500000, -20000)};
  QuantityTable table;
  EXPECT_EQ(BuildQuantityTable(stations, bands, &table, nullptr), TableOutcome::Made);
  return table;
}

TEST(QuantityCsvText, MatchesTheExpectedFileByteForByte) {
  QuantitySheetHeading heading;
  heading.drawingName = L"a,\"b\".dxf";
  heading.madeAt = L"2026-12-19 07:00";
  const std::string bytes = Utf8WithByteOrderMark(QuantityCsvText(ThreeStations(), heading));
  const std::string expected = ReadFile(EXPECTED_SHEET_CSV);
  ASSERT_FALSE(expected.empty()) << EXPECTED_SHEET_CSV;
  EXPECT_EQ(bytes, expected);
}

TEST(CsvField, QuotesWhereNeeded) {
  EXPECT_EQ(CsvField(L"No.1"), L"No.1");
  EXPECT_EQ(CsvField(L""), L"");
  EXPECT_EQ(CsvField(L"a,b"), L"\"a,b\"");
  EXPECT_EQ(CsvField(L"say \"x\""), L"\"say \"\"x\"\"\"");
  EXPECT_EQ(CsvField(L"two\r\nlines"), L"\"two\r\nlines\"");
  EXPECT_EQ(CsvField(L"lf\n"), L"\"lf\n\"");
}

TEST(FixedDecimal, WritesExactlyTheDecimals) {
  EXPECT_EQ(FixedDecimal(1234, 2), L"12.34");
  EXPECT_EQ(FixedDecimal(5, 2), L"0.05");
  EXPECT_EQ(FixedDecimal(0, 3), L"0.000");
  EXPECT_EQ(FixedDecimal(1120, 3), L"1.120");
  EXPECT_EQ(FixedDecimal(-5, 1), L"-0.5");
  EXPECT_EQ(FixedDecimal(7, 0), L"7");
}

TEST(Utf8WithByteOrderMark, EncodesEveryPlane) {
  EXPECT_EQ(Utf8WithByteOrderMark(L""), "\xEF\xBB\xBF");
  EXPECT_EQ(Utf8WithByteOrderMark(L"A\u00E9\u571F"), "\xEF\xBB\xBF" "A\xC3\xA9\xE5\x9C\x9F");
  EXPECT_EQ(Utf8WithByteOrderMark(L"\U0001F600"), "\xEF\xBB\xBF\xF0\x9F\x98\x80");
  std::wstring lone(1, static_cast<wchar_t>(0xD800));
  EXPECT_EQ(Utf8WithByteOrderMark(lone), "\xEF\xBB\xBF\xEF\xBF\xBD");
}

TEST(StationLogLines, ListsEachStationsAreas) {
  EXPECT_EQ(StationLogLines(ThreeStations()),
            (std::vector<std::wstring>{
                L"No.1: 盛土① 1.24 m2 / 盛土② 0.00 m2 / 盛土③ 2.00 m2（範囲 2 件）",
                L"No.1+10: 盛土① 1.00 m2 / 盛土② 3.00 m2 / 盛土③ 0.00 m2（範囲 2 件）",
                L"No.2: 盛土① 0.00 m2 / 盛土② 0.50 m2 / 盛土③ 1.50 m2（範囲 2 件）",
            }));
}

TEST(QuantitySheetFileName, IsTheDrawingsNameWithoutExtension) {
  EXPECT_EQ(QuantitySheetFileName(L"cross-sections.dxf"), L"cross-sections_土量集計.csv");
  EXPECT_EQ(QuantitySheetFileName(L"No.1-5.v2.dwg"), L"No.1-5.v2_土量集計.csv");
  EXPECT_EQ(QuantitySheetFileName(L"Drawing1"), L"Drawing1_土量集計.csv");
}

}  // namespace
