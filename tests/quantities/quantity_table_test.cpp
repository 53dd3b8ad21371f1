// Station names, the nearest-station rule, and the figures of the quantity
// table: rounding half up, the first row, one-class stations, the totals.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "quantities/quantity_table.h"

namespace {

// ---- Station names --------------------------------------------------------------

struct NameCase {
  const wchar_t* text;
  bool isStation;
  long long number;
  long long plusMicrometres;
  const wchar_t* label;
};

const NameCase kNameCases[] = {
    {L"No.12", true, 12, 0, L"No.12"},
    {L"NO.12+5.5", true, 12, 5500000, L"No.12+5.5"},
    {L"Ｎｏ．１２＋５", true, 12, 5000000, L"No.12+5"},
    {L"No 3", true, 3, 0, L"No.3"},
    {L"no3", true, 3, 0, L"No.3"},
    {L"nO.7+10.0", true, 7, 10000000, L"No.7+10.0"},
    {L" No. 1 + 10.25 ", true, 1, 10250000, L"No.1+10.25"},
    {L"\x3000Ｎｏ．２\x3000", true, 2, 0, L"No.2"},
    {L"No.0", true, 0, 0, L"No.0"},
    {L"No.007+0.000001", true, 7, 1, L"No.7+0.000001"},
    {L"No.9999999", true, 9999999, 0, L"No.9999999"},
    {L"No.", false, 0, 0, L""},
    {L"No", false, 0, 0, L""},
    {L"No.1+", false, 0, 0, L""},
    {L"No.1+5.", false, 0, 0, L""},
    {L"No.1+.5", false, 0, 0, L""},
    {L"No.1-5", false, 0, 0, L""},
    {L"No.1+5.1234567", false, 0, 0, L""},
    {L"No.12345678", false, 0, 0, L""},
    {L"No..1", false, 0, 0, L""},
    {L"No.1 拡幅", false, 0, 0, L""},
    {L"測点No.1", false, 0, 0, L""},
    {L"盛土①(2.5m未満)", false, 0, 0, L""},
    {L"Note", false, 0, 0, L""},
    {L"No.A", false, 0, 0, L""},
    {L"No.1\nNo.2", false, 0, 0, L""},
    {L"", false, 0, 0, L""},
};

TEST(ParseStationName, ReadsTheNamesAndNothingElse) {
  for (const NameCase& c : kNameCases) {
    StationName name;
    name.label = L"untouched";
    bool parsed = ParseStationName(c.text, &name);
    EXPECT_EQ(parsed, c.isStation) << c.text;
    if (parsed && c.isStation) {
      EXPECT_EQ(name.number, c.number) << c.text;
      EXPECT_EQ(name.plusMicrometres, c.plusMicrometres) << c.text;
      EXPECT_EQ(name.label, c.label) << c.text;
    } else if (!parsed) {
      EXPECT_EQ(name.label, L"untouched") << c.text;
    }
  }
}

struct MTextCase {
  const wchar_t* text;
  const wchar_t* stripped;
};

const MTextCase kMTextCases[] = {
    {L"{\\fMS Gothic|b0|i0|c128|p49;No.3}", L"No.3"},
    {L"\\A1;\\H700;\\C1;No.4+12.5", L"No.4+12.5"},
    {L"\\H2.5x;\\W0.8;\\Q15;\\T1.1;No.5", L"No.5"},
    {L"\\LNo.6\\l\\O\\o\\K\\k", L"No.6"},
    {L"\\pxqc;No.\\U+FF17", L"No.\xFF17"},
    {L"No.1\\PNo.2", L"No.1\nNo.2"},
    {L"No.\\~8", L"No.\xA0" L"8"},
    {L"\\{No.1\\}", L"{No.1}"},
    {L"a\\\\b", L"a\\b"},
    {L"\\S1^2;", L"1^2"},
    {L"\\H700", L""},  // a value never ended
    {L"No.9\\", L"No.9\\"},
};

TEST(StripMTextFormatting, RemovesTheCodes) {
  for (const MTextCase& c : kMTextCases) {
    EXPECT_EQ(StripMTextFormatting(c.text), c.stripped) << c.text;
  }
}

TEST(ParseStationName, FormattedMTextReadsAsItsText) {
  StationName name;
  ASSERT_TRUE(ParseStationName(StripMTextFormatting(L"{\\fMS Gothic|b0;\\H700;Ｎｏ．\\U+FF14＋12.5}"), &name));
  EXPECT_EQ(name.number, 4);
  EXPECT_EQ(name.plusMicrometres, 12500000);
  EXPECT_EQ(name.label, L"No.4+12.5");
  EXPECT_TRUE(ParseStationName(StripMTextFormatting(L"No.\\~8"), &name));
  EXPECT_EQ(name.label, L"No.8");
  EXPECT_FALSE(ParseStationName(StripMTextFormatting(L"No.1\\PNo.2"), &name));
  // a name alone on its line, the paragraph break after it
  ASSERT_TRUE(ParseStationName(StripMTextFormatting(L"No.7\\P"), &name));
  EXPECT_EQ(name.label, L"No.7");
}

// ---- The assignment ------------------------------------------------------------

StationMark Mark(const wchar_t* text, double x, double y) {
  StationMark mark;
  EXPECT_TRUE(ParseStationName(text, &mark.name)) << text;
  mark.x = x;
  mark.y = y;
  return mark;
}

Band MakeBand(int widthClass, double areaMm2, double minX, double minY, double maxX, double maxY) {
  Band band;
  band.widthClass = widthClass;
  band.areaMm2 = areaMm2;
  band.minX = minX;
  band.minY = minY;
  band.maxX = maxX;
  band.maxY = maxY;
  return band;
}

TEST(NearestStations, TakesTheCentreOfTheExtents) {
  const std::vector<StationMark> stations = {Mark(L"No.1", 0, 0), Mark(L"No.2", 0, 10000)};
  const std::vector<Band> bands = {
      // Its lower corner lies nearer No.1, its centre (5000, 6000) nearer No.2.
      MakeBand(0, 1, 0, 1000, 10000, 11000),
      // Its upper corner lies nearer No.2, its centre (5000, 4000) nearer No.1.
      MakeBand(0, 1, 0, -1000, 10000, 9000),
      // Exactly between: the first station.
      MakeBand(0, 1, -100, 4900, 100, 5100),
  };
  EXPECT_EQ(NearestStations(stations, bands), (std::vector<std::size_t>{1, 0, 0}));
}

// ---- The figures ----------------------------------------------------------------

TEST(AreaCentiSquareMetres, RoundsHalfUpAtTheHalfHundredth) {
  EXPECT_EQ(AreaCentiSquareMetres(5000), 1);           // 0.005 m² -> 0.01
  EXPECT_EQ(AreaCentiSquareMetres(4999.9), 0);         // 0.0049999 -> 0.00
  EXPECT_EQ(AreaCentiSquareMetres(4999.99999999), 1);  // the half, less binary noise
  EXPECT_EQ(AreaCentiSquareMetres(1234500), 123);      // 1.2345 -> 1.23
  EXPECT_EQ(AreaCentiSquareMetres(1235000), 124);      // 1.235 -> 1.24
  EXPECT_EQ(AreaCentiSquareMetres(14400000), 1440);
  EXPECT_EQ(AreaCentiSquareMetres(0), 0);
}

TEST(RoundHalfUp, HalvesGoUp) {
  EXPECT_EQ(RoundHalfUp(0.5), 1);
  EXPECT_EQ(RoundHalfUp(2.5), 3);
  EXPECT_EQ(RoundHalfUp(2.4999), 2);
  EXPECT_EQ(RoundHalfUp(0.1 + 0.2 + 0.2), 1);  // 0.5000000000000001 or a hair under
  EXPECT_EQ(RoundHalfUp(1e300), 1000000000000LL);  // clamped
  EXPECT_EQ(RoundHalfUp(-2.5), -3);
}

TableOutcome Build(const std::vector<StationMark>& stations, const std::vector<Band>& bands,
                   QuantityTable* table, std::wstring* duplicate = nullptr) {
  return BuildQuantityTable(stations, bands, table, duplicate);
}

TEST(BuildQuantityTable, FiguresStationByStation) {
  // Stations given out of order; each band lies beside its station's text.
  const std::vector<StationMark> stations = {
      Mark(L"No.2", 0, -20000), Mark(L"No.1", 0, 0), Mark(L"No.1+10", 0, -10000)};
  const std::vector<Band> bands = {
      MakeBand(0, 1235000, 1000, -500, 3000, 500),       // No.1, 1.24 (half up)
      MakeBand(2, 1000000, 4000, -500, 6000, 500),       // No.1, with the next: 2.00
      MakeBand(2, 1000000, 7000, -500, 9000, 500),
      MakeBand(0, 1000000, 1000, -10500, 3000, -9500),   // No.1+10, 1.00
      MakeBand(1, 3000000, 4000, -10500, 6000, -9500),   // 3.00
      MakeBand(1, 500000, 1000, -20500, 3000, -19500),   // No.2, 0.50
      MakeBand(2, 1500000, 4000, -20500, 6000, -19500),  // 1.50
  };
  QuantityTable table;
  ASSERT_EQ(Build(stations, bands, &table), TableOutcome::Made);
  ASSERT_EQ(table.rows.size(), 3u);

  const QuantityRow& first = table.rows[0];
  EXPECT_EQ(first.station, L"No.1");
  EXPECT_TRUE(first.first);
  EXPECT_EQ(first.chainageCm, 2000);
  EXPECT_EQ(first.areaCentiM2[0], 124);
  EXPECT_EQ(first.areaCentiM2[1], 0);  // no band of this class: 0.00
  EXPECT_EQ(first.areaCentiM2[2], 200);
  EXPECT_EQ(first.volumeSumDeciM3, 0);
  EXPECT_EQ(first.bands, 3);

  const QuantityRow& second = table.rows[1];
  EXPECT_EQ(second.station, L"No.1+10");
  EXPECT_FALSE(second.first);
  EXPECT_EQ(second.chainageCm, 3000);
  EXPECT_EQ(second.distanceCm, 1000);
  EXPECT_EQ(second.averageMilliM2[0], 1120);  // (1.24 + 1.00) / 2
  EXPECT_EQ(second.averageMilliM2[1], 1500);
  EXPECT_EQ(second.averageMilliM2[2], 1000);
  EXPECT_EQ(second.volumeDeciM3[0], 112);     // 10 m x 1.120 m²
  EXPECT_EQ(second.volumeDeciM3[1], 150);
  EXPECT_EQ(second.volumeDeciM3[2], 100);
  EXPECT_EQ(second.volumeSumDeciM3, 362);

  const QuantityRow& third = table.rows[2];
  EXPECT_EQ(third.station, L"No.2");
  EXPECT_EQ(third.distanceCm, 1000);
  EXPECT_EQ(third.averageMilliM2[1], 1750);
  EXPECT_EQ(third.volumeDeciM3[0], 50);
  EXPECT_EQ(third.volumeDeciM3[1], 175);
  EXPECT_EQ(third.volumeDeciM3[2], 75);

  EXPECT_EQ(table.totalDeciM3[0], 162);
  EXPECT_EQ(table.totalDeciM3[1], 325);
  EXPECT_EQ(table.totalDeciM3[2], 175);
  EXPECT_EQ(table.grandTotalDeciM3, 662);
  EXPECT_EQ(table.bandCount, 7);
  EXPECT_EQ(table.duplicateBands, 0);
}

TEST(BuildQuantityTable, AverageOfTheRoundedAreasAndVolumeHalfUpAtTheHalfTenth) {
  // 0.00 and 0.01 m² 10 m apart: the average 0.005, the volume 0.05 -> 0.1 m³.
  // The unrounded areas (0.004 and 0.0051) would give 0.046 -> 0.0.
  const std::vector<StationMark> stations = {Mark(L"No.3", 0, 0), Mark(L"No.3+10", 0, -10000)};
  const std::vector<Band> bands = {MakeBand(1, 4000, -10, -10, 10, 10),
                                   MakeBand(1, 5100, -10, -10010, 10, -9990)};
  QuantityTable table;
  ASSERT_EQ(Build(stations, bands, &table), TableOutcome::Made);
  EXPECT_EQ(table.rows[0].areaCentiM2[1], 0);
  EXPECT_EQ(table.rows[1].areaCentiM2[1], 1);
  EXPECT_EQ(table.rows[1].averageMilliM2[1], 5);
  EXPECT_EQ(table.rows[1].volumeDeciM3[1], 1);
  // 15 m x 0.030 m² = 0.45 -> 0.5 m³; 14.5 m x 0.030 m² = 0.435 -> 0.4 m³.
  const std::vector<Band> small = {MakeBand(0, 60000, -10, -10, 10, 10)};
  ASSERT_EQ(Build({Mark(L"No.1", 0, 0), Mark(L"No.1+15", 0, -10000)}, small, &table), TableOutcome::Made);
  EXPECT_EQ(table.rows[1].averageMilliM2[0], 30);
  EXPECT_EQ(table.rows[1].volumeDeciM3[0], 5);
  ASSERT_EQ(Build({Mark(L"No.1", 0, 0), Mark(L"No.1+14.5", 0, -10000)}, small, &table), TableOutcome::Made);
  EXPECT_EQ(table.rows[1].volumeDeciM3[0], 4);
}

// Absurd areas (clamped to 1e10 m²) over a long distance: the product of the
// distance and the average end area passes a 64-bit count, and the volume
// stays the largest there is instead of falling below that of a shorter stretch.
TEST(BuildQuantityTable, AVolumeTooLargeToCountNeverComesOutSmaller) {
  const std::vector<Band> huge = {MakeBand(0, 1e30, -10, -10, 10, 10)};
  QuantityTable shorter;
  ASSERT_EQ(Build({Mark(L"No.0", 0, 0), Mark(L"No.450", 0, -1e9)}, huge, &shorter), TableOutcome::Made);
  QuantityTable longer;
  ASSERT_EQ(Build({Mark(L"No.0", 0, 0), Mark(L"No.1000", 0, -1e9)}, huge, &longer), TableOutcome::Made);
  EXPECT_EQ(shorter.rows[1].volumeDeciM3[0], 900000LL * 5000000000000LL / 10000);  // exact
  EXPECT_GE(longer.rows[1].volumeDeciM3[0], shorter.rows[1].volumeDeciM3[0]);
  EXPECT_GE(longer.grandTotalDeciM3, shorter.grandTotalDeciM3);
}

TEST(BuildQuantityTable, OrdersByDistanceAlongTheRoad) {
  // No.1+25 (45 m) lies before No.3 (60 m) and after No.2 (40 m).
  const std::vector<StationMark> stations = {Mark(L"No.3", 0, 0), Mark(L"No.1+25", 0, 1000),
                                             Mark(L"No.2", 0, 2000)};
  QuantityTable table;
  ASSERT_EQ(Build(stations, {MakeBand(0, 1e6, 0, 0, 1, 1)}, &table), TableOutcome::Made);
  ASSERT_EQ(table.rows.size(), 3u);
  EXPECT_EQ(table.rows[0].station, L"No.2");
  EXPECT_EQ(table.rows[1].station, L"No.1+25");
  EXPECT_EQ(table.rows[1].distanceCm, 500);
  EXPECT_EQ(table.rows[2].station, L"No.3");
  EXPECT_EQ(table.rows[2].distanceCm, 1500);
  EXPECT_EQ(table.rows[0].bands + table.rows[1].bands + table.rows[2].bands, 1);
}

TEST(BuildQuantityTable, ABandLabelledTwiceCountsOnce) {
  const std::vector<StationMark> stations = {Mark(L"No.1", 0, 0)};
  const std::vector<Band> bands = {
      MakeBand(0, 2000000, 0, 0, 2000, 1000),
      MakeBand(0, 2009000, 0.9, -0.9, 2000.5, 1000.9),  // within 0.01 m² and 1 mm: the same
      MakeBand(0, 2000000, 0, 0, 2001.5, 1000),         // 1.5 mm wider: another band
      MakeBand(0, 2011000, 0, 0, 2000, 1000),           // 0.011 m² more: another band
  };
  QuantityTable table;
  ASSERT_EQ(Build(stations, bands, &table), TableOutcome::Made);
  EXPECT_EQ(table.duplicateBands, 1);
  EXPECT_EQ(table.bandCount, 3);
  EXPECT_EQ(table.rows[0].areaCentiM2[0], 601);  // 6.011 m²
}

TEST(BuildQuantityTable, RefusesWhatCannotMakeATable) {
  QuantityTable table;
  std::wstring duplicate;
  const std::vector<Band> bands = {MakeBand(0, 1e6, 0, 0, 1, 1)};
  EXPECT_EQ(Build({}, bands, &table, &duplicate), TableOutcome::NoStation);
  EXPECT_EQ(Build({}, {}, &table, &duplicate), TableOutcome::NoStation);
  EXPECT_EQ(Build({Mark(L"No.1", 0, 0)}, {}, &table, &duplicate), TableOutcome::NoBand);

  const struct {
    const wchar_t* a;
    const wchar_t* b;
    const wchar_t* reported;
  } sames[] = {
      {L"No.2", L"ＮＯ．２", L"No.2"},
      {L"No.2+5", L"No.2+5.0", L"No.2+5"},
      {L"No.2", L"No.2+0", L"No.2"},
  };
  for (const auto& same : sames) {
    duplicate.clear();
    EXPECT_EQ(Build({Mark(L"No.1", 0, 0), Mark(same.a, 0, 10), Mark(same.b, 0, 20)}, bands, &table,
                    &duplicate),
              TableOutcome::DuplicateStation)
        << same.b;
    EXPECT_EQ(duplicate, same.reported);
  }
  // The same place along the road under two names is no duplicate.
  EXPECT_EQ(Build({Mark(L"No.2", 0, 0), Mark(L"No.1+20", 0, 10)}, bands, &table), TableOutcome::Made);
}

}  // namespace
