#!/usr/bin/env python3
"""The bands of the practice drawing's fill regions once button ① has cut them, and their
areas once button ② has classified them.

  bands.py regions-to-cut DRAWING.dxf WIDTH_SEGMENTS
                                    the sections whose fill region has more than one width
                                    class, as the width analysis (tools/width-segments) finds:
                                    one line each, "SECTION INSIDE_X,INSIDE_Y"
  bands.py picks DRAWING.dxf        one line per band of every fill region, as cut by the
                                    AREA_LINE lines in the drawing:
                                    "SECTION BAND INSIDE_X,INSIDE_Y LABEL_X,LABEL_Y"
  bands.py table RESULT.dxf OUT.csv per section and band the class and area of the
                                    boundary ② made in it, and per section the bands' sum
                                    against the fill region's own area; exit 1 when a
                                    section's sum is off by 0.01 m² or more

A band is a face of the fill region cut by the horizontal lines ① drew: AutoCAD's boundary
command traces that face from a point inside it. The faces are found on horizontal slabs
between every vertex height and every line height: inside a slab the region is a row of
trapezoids, and two trapezoids of stacked slabs belong to one face where they share a piece
of the height between them that no line covers.

Python 3 with Debian's python3-ezdxf.
"""
import csv
import os
import subprocess
import sys

import ezdxf

HERE = os.path.dirname(os.path.abspath(__file__))
EPS = 1e-6
LABEL_X = 14000         # the leaders' texts stand right of the sections (the station names
LABEL_PITCH = 1500      # are left of them), one above the other for the bands of a section
CLASS_LAYERS = {"AREA_UNDER_2500": "盛土①(2.5m未満)", "AREA_2500_4000": "盛土②(2.5m以上4.0m未満)",
                "AREA_OVER_4000": "盛土③(4.0m以上)"}
AGREEMENT_MM2 = 0.01e6  # 0.01 m² in the drawing's square millimetres


def shoelace(polygon):
    return sum(xa * yb - xb * ya for (xa, ya), (xb, yb) in zip(polygon, polygon[1:] + polygon[:1])) / 2


def inside(point, polygon):
    x, y = point
    hit = False
    for (xa, ya), (xb, yb) in zip(polygon, polygon[1:] + polygon[:1]):
        if (ya > y) != (yb > y) and x < xa + (xb - xa) * (y - ya) / (yb - ya):
            hit = not hit
    return hit


def spans(polygon, y0, y1):
    """The region's trapezoids between heights y0 < y1 (no vertex strictly between):
    (x_left(y0), x_right(y0), x_left(y1), x_right(y1)), left to right."""
    mid = (y0 + y1) / 2
    crossings = []
    for (xa, ya), (xb, yb) in zip(polygon, polygon[1:] + polygon[:1]):
        if (ya > mid) != (yb > mid):
            at = lambda y: xa + (xb - xa) * (y - ya) / (yb - ya)
            crossings.append((at(mid), at(y0), at(y1)))
    crossings.sort()
    return [(l[1], r[1], l[2], r[2]) for l, r in zip(crossings[0::2], crossings[1::2])]


def uncovered(a, b, cuts):
    """The length of [a, b] that no cut (x0, x1) covers."""
    length, x = 0.0, a
    for c0, c1 in sorted(cuts):
        if c1 <= x:
            continue
        if c0 >= b:
            break
        length += max(0.0, min(c0, b) - x)
        x = max(x, c1)
    return length + max(0.0, b - x)


def faces(polygon, cuts):
    """The faces of the polygon cut by horizontal lines: per face its area and a point well
    inside it (the middle of its widest trapezoid at mid-height)."""
    heights = sorted({y for _, y in polygon} | {y for y, _, _ in cuts})
    slabs = []  # per slab: (y0, y1, trapezoids)
    for y0, y1 in zip(heights, heights[1:]):
        if y1 - y0 > EPS:
            slabs.append((y0, y1, spans(polygon, y0, y1)))
    pieces = [(i, j) for i, (_, _, row) in enumerate(slabs) for j in range(len(row))]
    parent = {p: p for p in pieces}

    def root(p):
        while parent[p] != p:
            parent[p] = parent[parent[p]]
            p = parent[p]
        return p

    for i in range(len(slabs) - 1):
        y = slabs[i][1]
        line_pieces = [(x0, x1) for cy, x0, x1 in cuts if abs(cy - y) <= EPS]
        for j, below in enumerate(slabs[i][2]):
            for k, above in enumerate(slabs[i + 1][2]):
                a, b = max(below[2], above[0]), min(below[3], above[1])
                if b - a > EPS and uncovered(a, b, line_pieces) > EPS:
                    parent[root((i, j))] = root((i + 1, k))
    found = {}
    for i, j in pieces:
        y0, y1, row = slabs[i]
        l0, r0, l1, r1 = row[j]
        area = ((r0 - l0) + (r1 - l1)) / 2 * (y1 - y0)
        face = found.setdefault(root((i, j)), {"area": 0.0, "best": -1.0, "point": None})
        face["area"] += area
        if area > face["best"]:
            face["best"] = area
            face["point"] = (((l0 + l1) / 2 + (r0 + r1) / 2) / 2, (y0 + y1) / 2)
    # top to bottom, as a drafter works down a section
    return sorted(found.values(), key=lambda f: -f["point"][1])


def region_picks():
    """(section name, inside point) of every fill region, from the drawing's script."""
    text = subprocess.run([sys.executable, os.path.join(HERE, "make_cross_sections.py"), "--picks"],
                          check=True, capture_output=True, text=True).stdout
    out = []
    for line in text.splitlines():
        if line.strip():
            name, point, _ = line.split()
            out.append((name, tuple(float(v) for v in point.split(","))))
    return out


def fill_regions(msp):
    """(section name, polygon) of each fill region of the drawing."""
    polygons = [[(p[0], p[1]) for p in e.get_points("xy")]
                for e in msp if e.dxftype() == "LWPOLYLINE" and e.dxf.layer == "FILL" and e.closed]
    regions = []
    for name, point in region_picks():
        holding = [p for p in polygons if inside(point, p)]
        if len(holding) != 1:
            sys.exit(f"bands: the pick point of {name} is inside {len(holding)} fill regions")
        regions.append((name, holding[0]))
    return regions


def band_lines(msp):
    return [(e.dxf.start.y, min(e.dxf.start.x, e.dxf.end.x), max(e.dxf.start.x, e.dxf.end.x))
            for e in msp if e.dxftype() == "LINE" and e.dxf.layer == "AREA_LINE"
            and abs(e.dxf.start.y - e.dxf.end.y) <= EPS]


def print_regions_to_cut(path, width_segments):
    msp = ezdxf.readfile(path).modelspace()
    picks = dict(region_picks())
    for name, polygon in fill_regions(msp):
        vertices = "".join(f"{x!r} {y!r}\n" for x, y in polygon)
        found = subprocess.run([width_segments], input=vertices, check=True, capture_output=True,
                               text=True).stdout
        if found.strip():
            x, y = picks[name]
            print(f"{name} {x:g},{y:g}")


def print_picks(path):
    msp = ezdxf.readfile(path).modelspace()
    lines = band_lines(msp)
    for name, polygon in fill_regions(msp):
        top = max(y for _, y in polygon)
        for number, face in enumerate(faces(polygon, lines), start=1):
            x, y = face["point"]
            print(f"{name} {number} {x:.3f},{y:.3f} {LABEL_X},{top + 800 - (number - 1) * LABEL_PITCH:.3f}")


def write_table(path, out_path):
    msp = ezdxf.readfile(path).modelspace()
    regions = fill_regions(msp)
    bands = [(e.dxf.layer, [(p[0], p[1]) for p in e.get_points("xy")])
             for e in msp if e.dxftype() == "LWPOLYLINE" and e.dxf.layer in CLASS_LAYERS and e.closed]
    rows, failures = [], []
    for name, polygon in regions:
        own = [(layer, b) for layer, b in bands
               if inside(faces(b, [])[0]["point"], polygon)]
        total = 0.0
        for number, (layer, band) in enumerate(sorted(own, key=lambda lb: -max(y for _, y in lb[1])), 1):
            area = abs(shoelace(band))
            total += area
            rows.append([name, str(number), CLASS_LAYERS[layer], f"{area / 1e6:.3f}"])
        region_area = abs(shoelace(polygon))
        agrees = abs(total - region_area) < AGREEMENT_MM2
        rows.append([name, "合計", "", f"{total / 1e6:.3f}",
                     f"範囲の面積 {region_area / 1e6:.3f} と" + ("一致" if agrees else "不一致")])
        if not own:
            failures.append(f"{name}: no classified band")
        elif not agrees:
            failures.append(f"{name}: the bands add up to {total / 1e6:.3f} m², the region is "
                            f"{region_area / 1e6:.3f} m²")
    with open(out_path, "w", encoding="utf-8-sig", newline="") as f:
        writer = csv.writer(f)
        writer.writerow(["測点", "範囲", "区分", "面積(m2)", "照合"])
        writer.writerows(rows)
    for failure in failures:
        print("bands:", failure, file=sys.stderr)
    return 1 if failures else 0


def main(argv):
    if len(argv) == 3 and argv[0] == "regions-to-cut":
        print_regions_to_cut(argv[1], argv[2])
        return 0
    if len(argv) == 2 and argv[0] == "picks":
        print_picks(argv[1])
        return 0
    if len(argv) == 3 and argv[0] == "table":
        return write_table(argv[1], argv[2])
    sys.exit(__doc__)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
