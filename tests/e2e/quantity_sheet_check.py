"""The quantity sheet button ③ wrote, against the one this module works out on its own from
the drawing the stand-in saved: the bands (closed polylines on the class layers), the
station names (TEXT and MTEXT reading No.N or No.N+D), each band given to the nearest
station name by the centre of its extents, a band labelled twice counted once, the areas
rounded half up to 0.01 m², the volumes by the average end area method to 0.1 m³.

Used by scenario_runner.py ("quantity_sheet" in a scenario's "expect").
"""
import csv
import io
import re
from decimal import Decimal, ROUND_HALF_UP

CLASS_LAYERS = ["AREA_UNDER_2500", "AREA_2500_4000", "AREA_OVER_4000"]
CLASS_HEADS = ["盛土① 2.5m未満", "盛土② 2.5m以上4.0m未満", "盛土③ 4.0m以上"]
HEADER = ["測点", "追加距離(m)", "区間距離(m)"] + \
    [head + part for head in CLASS_HEADS for part in (" 断面積(m2)", " 平均断面積(m2)", " 土量(m3)")] + \
    ["土量計(m3)"]
NOTES = ["測点間隔 20m (No.1 = 20m)", "面積は図面の単位を mm として求めています"]
STATION = re.compile(r"[Nn][Oo]\.?(\d+)(?:\+(\d+(?:\.\d+)?))?")
HUNDREDTH, THOUSANDTH, TENTH = Decimal("0.01"), Decimal("0.001"), Decimal("0.1")


def strip_mtext(text):
    """MTEXT formatting codes removed: \\P a line break, codes with a value up to ";" gone,
    \\L \\l \\O \\o \\K \\k gone, \\~ a space, braces gone."""
    text = re.sub(r"\\[ACcfFHQTWp][^;]*;", "", text)
    text = re.sub(r"\\[LlOoKkX]", "", text)
    text = text.replace("\\P", "\n").replace("\\~", " ")
    text = re.sub(r"\\U\+([0-9A-Fa-f]{4})", lambda m: chr(int(m.group(1), 16)), text)
    text = re.sub(r"(?<!\\)[{}]", "", text)
    return re.sub(r"\\([\\{}])", r"\1", text)


def station_name(text):
    """(N, D in metres as Decimal, label) of a station name, or None."""
    text = "".join(chr(ord(c) - 0xFEE0) if 0xFF01 <= ord(c) <= 0xFF5E else c for c in text)
    text = re.sub(r"[ \t\u3000\u00a0]", "", text)
    match = STATION.fullmatch(text)
    if not match:
        return None
    number = int(match.group(1))
    plus = Decimal(match.group(2) or "0")
    label = "No.%d" % number + ("+" + match.group(2) if match.group(2) else "")
    return number, plus, label


def read_drawing(path):
    """The stations [(N, D, label, x, y)] and bands [(class, area mm², x0, y0, x1, y1)]."""
    import ezdxf
    doc = ezdxf.readfile(path)
    stations, bands = [], []
    for entity in doc.modelspace():
        kind = entity.dxftype()
        if kind in ("TEXT", "MTEXT"):
            text = entity.dxf.text if kind == "TEXT" else strip_mtext(entity.text)
            name = station_name(text)
            if name:
                stations.append(name + (entity.dxf.insert.x, entity.dxf.insert.y))
        elif kind == "LWPOLYLINE" and entity.closed:
            layer = entity.dxf.layer.upper()
            if layer not in CLASS_LAYERS:
                continue
            points = [(p[0], p[1]) for p in entity.get_points("xy")]
            area = abs(sum(xa * yb - xb * ya for (xa, ya), (xb, yb) in zip(points, points[1:] + points[:1]))) / 2
            xs, ys = [x for x, _ in points], [y for _, y in points]
            bands.append((CLASS_LAYERS.index(layer), area, min(xs), min(ys), max(xs), max(ys)))
    return stations, bands


def expected_rows(stations, bands):
    """The sheet's station rows and total row as lists of texts, and the counts."""
    counted = []
    for band in bands:
        if not any(abs(band[1] - other[1]) <= 10000 and
                   all(abs(a - b) <= 1 for a, b in zip(band[2:], other[2:])) for other in counted):
            counted.append(band)
    stations = sorted(stations, key=lambda s: (s[0] * 20 + s[1], s[0], s[1]))
    sums = [[0.0] * 3 for _ in stations]
    counts = [0] * len(stations)
    for widthClass, area, x0, y0, x1, y1 in counted:
        cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
        nearest = min(range(len(stations)),
                      key=lambda i: ((stations[i][3] - cx) ** 2 + (stations[i][4] - cy) ** 2, i))
        sums[nearest][widthClass] += area
        counts[nearest] += 1
    rows, totals, previous = [], [Decimal(0)] * 3, None
    for i, (number, plus, label, _, _) in enumerate(stations):
        chainage = (number * 20 + plus).quantize(HUNDREDTH, ROUND_HALF_UP)
        areas = [(Decimal(repr(s)) / 1000000).quantize(HUNDREDTH, ROUND_HALF_UP) for s in sums[i]]
        row = [label, "%.2f" % chainage]
        if previous is None:
            row.append("")
            for area in areas:
                row += ["%.2f" % area, "", ""]
            row.append("")
        else:
            distance = chainage - previous[0]
            row.append("%.2f" % distance)
            volumes = []
            for k, area in enumerate(areas):
                average = (previous[1][k] + area) / 2
                volume = (distance * average).quantize(TENTH, ROUND_HALF_UP)
                volumes.append(volume)
                totals[k] += volume
                row += ["%.2f" % area, "%.3f" % average, "%.1f" % volume]
            row.append("%.1f" % sum(volumes))
        rows.append(row)
        previous = (chainage, areas)
    total = ["合計", "", ""]
    for value in totals:
        total += ["", "", "%.1f" % value]
    total.append("%.1f" % sum(totals))
    return rows + [total], len(stations), len(counted), counts


def check_sheet(checker, sheet_path, drawing_path, drawing_name, log, expected):
    """The sheet's bytes, lines and figures; the log's lines of the run."""
    try:
        with open(sheet_path, "rb") as f:
            data = f.read()
    except OSError:
        checker.check(False, "no quantity sheet at %s" % sheet_path)
        return
    checker.check(data.startswith(b"\xef\xbb\xbf"), "the sheet has no byte-order mark")
    checker.check(data.endswith(b"\r\n") and b"\n" not in data.replace(b"\r\n", b""),
                  "the sheet's lines do not all end with CR LF")
    records = list(csv.reader(io.StringIO(data[3:].decode("utf-8"), newline="")))
    checker.check(records[:1] == [["図面", drawing_name]], "sheet line 1 %r" % records[:1])
    checker.check(len(records) > 1 and records[1][0] == "作成日時" and
                  re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d", records[1][1] if len(records[1]) > 1 else ""),
                  "sheet line 2 %r" % records[1:2])
    checker.check(records[2:4] == [[NOTES[0]], [NOTES[1]]], "sheet lines 3 and 4 %r" % records[2:4])
    checker.check(records[4:5] == [HEADER], "sheet header %r" % records[4:5])
    stations, bands = read_drawing(drawing_path)
    rows, station_count, band_count, counts = expected_rows(stations, bands)
    have = records[5:]
    checker.check(have == rows, "sheet rows\n  %r\nworked out from the drawing\n  %r" % (have, rows))
    for key, value in (("stations", station_count), ("bands", band_count)):
        if key in expected:
            checker.check(expected[key] == value, "%d %s in the drawing, the scenario says %d" %
                          (value, key, expected[key]))
    saved = "土量集計表を保存しました: "
    tail = "（測点 %d 件、範囲 %d 件）" % (station_count, band_count)
    checker.check(any(line.startswith(saved) and line.endswith(expected.get("file", "") + tail)
                      for line in log.replace("\r\n", "\n").split("\n")),
                  "no log line %r...%r" % (saved, tail))
    for row, count in zip(rows, counts):
        line = "%s: 盛土① %s m2 / 盛土② %s m2 / 盛土③ %s m2（範囲 %d 件）" % (
            row[0], row[3], row[6], row[9], count)
        checker.check(line in log, "no log line %r" % line)
