// Button ③'s figures, portable: the station names read from the drawing's
// texts, each band given to its nearest station, and the table of section areas
// by width class with the volumes between stations by the average end area
// method. No COM and no file here; the workflow feeds it what it read.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// ---- Station names ------------------------------------------------------------

// The width classes, in the order of their layers and of the table's columns.
constexpr int kWidthClassCount = 3;

// One No. is 20 m along the road, as on Japanese road plans.
constexpr long long kStationPitchMetres = 20;

// A station name read from a text: No.N or No.N+D.
struct StationName {
  long long number = 0;        // N
  long long plusMicrometres = 0;  // D in micrometres (millionths of a metre); 0 without "+D"
  std::wstring label;          // the name as the table shows it: "No.N" or "No.N+D"
};

// The text with MTEXT formatting codes removed: \P becomes a line break, \~ a
// no-break space, \\ \{ \} their character, \U+XXXX its character; codes with a value up
// to ";" (\A \C \c \f \F \H \Q \T \W \p) go with their value; \L \l \O \o \K \k
// \X go; \S...; keeps the stacked parts; unescaped braces go.
std::wstring StripMTextFormatting(const std::wstring& text);

// Full-width ASCII forms (U+FF01 to U+FF5E) turned to their ASCII characters and
// every space (ASCII, ideographic U+3000, no-break U+00A0, tab) removed.
std::wstring NormalizeStationText(const std::wstring& text);

// True, with `*station` filled, when the text (already stripped of MTEXT codes
// where it is an MTEXT) reads No.N or No.N+D after NormalizeStationText: "No" in
// any case, the point optional, N a whole number, D a decimal number of metres
// (at most six decimals).
bool ParseStationName(const std::wstring& text, StationName* station);

// ---- What the drawing holds -----------------------------------------------------

// A station name and where its text stands.
struct StationMark {
  StationName name;
  double x = 0;  // the text's insertion point
  double y = 0;
};

// One classified band: a closed polyline on a class layer.
struct Band {
  int widthClass = 0;     // 0 under 2500, 1 from 2500 to under 4000, 2 4000 and over
  double areaMm2 = 0;     // its Area, in square drawing units (millimetres)
  double minX = 0, minY = 0, maxX = 0, maxY = 0;  // its extents
};

// Two bands are one band labelled twice when their areas differ by at most
// this (0.01 m² in mm²) and each of their extents' coordinates by at most 1 mm.
constexpr double kSameBandAreaMm2 = 10000;
constexpr double kSameBandExtentMm = 1;

// ---- The table ------------------------------------------------------------------

// One station's row. Areas in hundredths of a square metre, averages in
// thousandths, volumes in tenths of a cubic metre, lengths in centimetres: the
// figures as the table shows them, exact.
struct QuantityRow {
  std::wstring station;          // its label
  long long chainageCm = 0;      // N x 20 m + D
  bool first = false;            // the first station: no distance, average or volume
  long long distanceCm = 0;      // from the previous station
  long long areaCentiM2[kWidthClassCount] = {};
  long long averageMilliM2[kWidthClassCount] = {};
  long long volumeDeciM3[kWidthClassCount] = {};
  long long volumeSumDeciM3 = 0;  // the three volumes added
  int bands = 0;                 // bands counted at this station
};

struct QuantityTable {
  std::vector<QuantityRow> rows;  // in the order of their chainage
  long long totalDeciM3[kWidthClassCount] = {};
  long long grandTotalDeciM3 = 0;
  int bandCount = 0;        // bands counted (a band labelled twice counts once)
  int duplicateBands = 0;   // the copies left out
};

// How building the table ended.
enum class TableOutcome {
  Made,
  DuplicateStation,  // two station names read the same; `*duplicate` holds its label
  NoStation,         // no station name at all
  NoBand,            // no band at all
};

// Rounds a non-negative `value` half up to a whole number; a value a hair under
// the half (by the noise of binary fractions) counts as the half.
long long RoundHalfUp(double value);

// Square millimetres to hundredths of a square metre, rounded half up.
long long AreaCentiSquareMetres(double areaMm2);

// The band each band after its first copy is: for each band, the index of the
// earlier band it repeats, or its own index.
std::vector<std::size_t> FirstCopies(const std::vector<Band>& bands);

// For each band, the index in `stations` of the station name nearest to the
// centre of its extents (the first of equally near ones).
std::vector<std::size_t> NearestStations(const std::vector<StationMark>& stations,
                                         const std::vector<Band>& bands);

// Builds the table: checks the stations (a name read twice, none at all) and the
// bands (none at all), gives each band once to its nearest station, sums each
// station's areas by class, rounds them, and from the second station on takes
// the distance, the average end areas and the volumes; then the totals.
TableOutcome BuildQuantityTable(const std::vector<StationMark>& stations,
                                const std::vector<Band>& bands, QuantityTable* table,
                                std::wstring* duplicate);
