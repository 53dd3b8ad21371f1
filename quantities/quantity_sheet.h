// Button ③'s texts, portable: the quantity table as CSV for Excel (UTF-8 with
// a byte-order mark, CRLF, fields quoted where needed) and the lines the log
// pane lists per station.
#pragma once

#include <string>
#include <vector>

#include "quantities/quantity_table.h"

// What the sheet's first lines say besides the fixed notes.
struct QuantitySheetHeading {
  std::wstring drawingName;  // the document's Name, e.g. "cross-sections.dxf"
  std::wstring madeAt;       // the date and time it was made, e.g. "2026-12-19 07:00"
};

// `value` counted in 10^-decimals units, written with a point and exactly
// `decimals` decimals: FixedDecimal(1234, 2) is "12.34", FixedDecimal(-5, 1) "-0.5".
std::wstring FixedDecimal(long long value, int decimals);

// One CSV field: quoted when it holds a comma, a double quote, CR or LF, with
// every double quote inside doubled.
std::wstring CsvField(const std::wstring& text);

// The sheet's records, each ended by CR LF: the heading lines, the column header,
// one row per station, the total row.
std::wstring QuantityCsvText(const QuantityTable& table, const QuantitySheetHeading& heading);

// `text` in UTF-8 after the byte-order mark EF BB BF. A lone surrogate becomes
// U+FFFD.
std::string Utf8WithByteOrderMark(const std::wstring& text);

// One log line per station: its name and its three section areas, e.g.
// "No.1: 盛土① 1.23 m2 / 盛土② 0.00 m2 / 盛土③ 4.50 m2（範囲 2 件）".
std::vector<std::wstring> StationLogLines(const QuantityTable& table);

// The file name beside the drawing: the drawing's name without its extension and
// "_土量集計.csv"; "cross-sections.dxf" gives "cross-sections_土量集計.csv".
std::wstring QuantitySheetFileName(const std::wstring& drawingName);
