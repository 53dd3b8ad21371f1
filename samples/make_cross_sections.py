#!/usr/bin/env python3
"""Writes the practice drawing: five road cross-sections (横断図) in millimetres.

  make_cross_sections.py OUT.dxf [--section NAME]   the drawing (only that section with --section)
  make_cross_sections.py --picks [--section NAME]   where to pick: one line per fill region,
                                                    "NAME INSIDE_X,INSIDE_Y LABEL_X,LABEL_Y"

Each section has its station name (No.1 ...) and a short note as TEXT, the ground line
(GROUND), the design section (DESIGN: formation and slopes) and its fill regions (FILL),
each a closed polyline. No line crosses the inside of a fill region, so AutoCAD's boundary
command traces each region from a point inside it, and no text stands inside one. The
station names stand in a column left of the sections, each at the mid-height of its
section's fill regions, so every part of a section's fill lies nearer its own name than any
other (button ③ gives each band to the nearest station name).

  No.1  widening of a road against an existing slope cut in benches (段切り), a berm (小段)
        on the new slope
  No.2  a valley filled to the formation, both walls cut in benches
  No.3  a sidehill section (片切片盛): a road half in cut, half in fill on a hillside, the
        fill a wedge on the downhill side
  No.4  an embankment on gentle ground, both slopes with a berm
  No.5  an old embankment raised and widened on both sides: one fill region shaped like an
        upside-down U, each arm 2.4 m wide, 16 m from the outer edge of one arm to the other

Python 3 with Debian's python3-ezdxf; the same script gives the same file, byte for byte
(ezdxf's fixed metadata: no time stamp, no random GUID; string hashing pinned, since ezdxf
writes some objects in the order of a set).
"""
import argparse
import math
import os
import sys

# ezdxf orders some table objects by string hash: pin it, or one run in three writes them
# in another order.
if os.environ.get("PYTHONHASHSEED") != "0":
    os.environ["PYTHONHASHSEED"] = "0"
    os.execv(sys.executable, [sys.executable] + sys.argv)

import ezdxf
from ezdxf import bbox, units
from ezdxf.enums import TextEntityAlignment

# Layers: name, AutoCAD colour index, what it holds.
LAYERS = [
    ("GROUND", 8, "現況地盤線"),
    ("DESIGN", 4, "計画断面線"),
    ("FILL", 6, "盛土範囲"),
    ("CL", 9, "中心線"),
    ("TEXT", 7, "測点名・注記"),
]
SECTION_PITCH = 12000  # vertical distance between the formations of two sections
STATION_HEIGHT = 700   # text height of a station name
NOTE_HEIGHT = 450
SCALE_NOTE = "縮尺 1:100（単位 mm）"
VIEW_MARGIN = 1.05     # the opening view shows the extents with 5 % to spare
STATION_X = -20000     # the column of station names, left of every ground line and label


def benches(x0, y0, x1, y1, rise):
    """A slope from (x0, y0) down to (x1, y1), with the ground below it, cut in benches of the
    given rise: a vertical riser down from each upper corner into the ground, then a level
    tread out to the old slope. The points from the top of the slope to its foot."""
    points = [(x0, y0)]
    steps = max(1, round((y0 - y1) / rise))
    for k in range(1, steps + 1):
        y = y0 + (y1 - y0) * k / steps
        x = x0 + (x1 - x0) * k / steps
        points.append((points[-1][0], y))
        points.append((x, y))
    return dedupe(points)


def dedupe(points):
    out = []
    for p in points:
        p = (round(p[0], 3), round(p[1], 3))
        if not out or out[-1] != p:
            out.append(p)
    return out


def section_1():
    """Widening against a benched slope, a berm on the new slope."""
    # Existing: road surface up to its shoulder at (0, 0), slope 1:1 down to (3000, -3000),
    # natural ground falling 1:4 beyond. New: formation 2.0 m wider, slope 1:1.5 down to a
    # 1.0 m berm at -3000, then 1:1.8 down to the ground.
    ground_far = (13000, -3000 - 10000 / 4)
    toe_d = (7500 - 3000) / (4 - 1.8)  # depth below -3000 where 1:1.8 meets 1:4
    toe = (7500 + 1.8 * toe_d, -3000 - toe_d)
    benched = benches(0, 0, 3000, -3000, 1000)
    fill = [(0, 0), (2000, 0), (6500, -3000), (7500, -3000), toe] + [(3000, -3000)] + benched[::-1][1:-1]
    ground = [(-12000, 3200), (-7500, 1400), (-6000, 0)] + benched + [toe, ground_far]
    design = [(-7500, 1400), (-6000, 0), (2000, 0), (6500, -3000), (7500, -3000), toe]
    return {
        "name": "No.1",
        "note": "拡幅盛土（段切り・小段）",
        "ground": ground,
        "design": design,
        "fills": [("No.1 拡幅", fill, (3200, -1800), (-12800, 3800))],
    }


def section_2():
    """A valley filled to the formation, both walls benched."""
    # Walls: left 1:1.2 and right 1:1.0 from a 1.0 m wide floor at -6000 up to the formation.
    floor_l, floor_r, depth = -500, 500, 6000
    top_l, top_r = floor_l - 1.2 * depth, floor_r + 1.0 * depth
    left = benches(top_l, 0, floor_l, -depth, 1000)
    right = benches(top_r, 0, floor_r, -depth, 1000)
    fill = [(top_l, 0), (top_r, 0)] + right[1:] + left[::-1][:-1]
    fill = dedupe(fill)
    ground = [(-12000, 2500), (top_l - 2000, 1200), (top_l, 0)] + left + right[::-1] + \
             [(top_r + 2000, 1500), (11000, 2600)]
    design = [(top_l - 1800, 1200), (top_l - 300, 0), (top_r + 300, 0), (top_r + 1800, 1500)]
    return {
        "name": "No.2",
        "note": "谷埋め盛土（両側段切り）",
        "ground": dedupe(ground),
        "design": design,
        "fills": [("No.2 谷埋め", fill, (0, -3000), (-12800, 2800))],
    }


def section_3():
    """Half cut, half fill on a hillside: the fill is a wedge."""
    # Ground falling 1:2.5 to the right through (0, 0); formation from -5000 to 4500 at 0;
    # cut slope 1:0.8 on the left, fill slope 1:1.5 on the right down to the ground.
    daylight = 0
    toe_d = 4500 / (2.5 - 1.5)
    toe = (4500 + 1.5 * toe_d, -toe_d)
    cut_y = 5000 / (2.5 - 0.8)
    cut_top = (-5000 - 0.8 * cut_y, cut_y)
    fill = [(daylight, 0), (4500, 0), toe]
    ground = [(-12000, 12000 / 2.5), cut_top, (daylight, 0), toe, (13000, -13000 / 2.5)]
    design = [cut_top, (-5000, 0), (4500, 0), toe]
    return {
        "name": "No.3",
        "note": "片切片盛（山腹の道路・谷側の盛土）",
        "ground": ground,
        "design": design,
        "fills": [("No.3 片盛", fill, (3000, -1200), (-12800, 5000))],
    }


def section_4():
    """An embankment on gentle ground, a berm on each slope."""
    # Formation 10 m wide at 0; slopes 1:1.5 down to berms 1.0 m wide at -2500, then 1:1.8
    # down to the ground, which falls 1:20 to the right from -3500 at the centre.
    def ground_y(x):
        return -3500 - x / 20

    def toe(side):
        x_berm = side * (5000 + 1.5 * 2500 + 1000)
        # x = x_berm + side * 1.8 * d at y = -2500 - d, on the ground
        d = 0
        for _ in range(60):
            x = x_berm + side * 1.8 * d
            d = -2500 - ground_y(x)
        return (round(x_berm + side * 1.8 * d, 3), round(-2500 - d, 3))

    lt, rt = toe(-1), toe(1)
    fill = [(-5000, 0), (5000, 0), (8750, -2500), (9750, -2500), rt, lt, (-9750, -2500), (-8750, -2500)]
    # the ground runs on 2.5 m past each toe
    ground = [(lt[0] - 2500, ground_y(lt[0] - 2500)), lt, rt, (rt[0] + 2500, ground_y(rt[0] + 2500))]
    design = [lt, (-9750, -2500), (-8750, -2500), (-5000, 0), (5000, 0), (8750, -2500), (9750, -2500), rt]
    return {
        "name": "No.4",
        "note": "盛土（両側のり面・小段）",
        "ground": ground,
        "design": design,
        "fills": [("No.4 盛土", fill, (0, -1700), (-12800, 1500))],
    }


def section_5():
    """An old embankment raised and widened on both sides: an upside-down U of fill."""
    # Old: top 7.0 m wide at -600, slopes 1:1.5 down to the ground at -4000. New: formation
    # 10.0 m wide at 0, slopes 1:1.5 parallel to the old ones, 2.4 m outside them.
    old_top, ground = -600, -4000
    old_x = 3500 + 1.5 * (old_top - ground)   # old toe
    new_x = 5000 + 1.5 * (0 - ground)         # new toe
    fill = [(-new_x, ground), (-5000, 0), (5000, 0), (new_x, ground), (old_x, ground),
            (3500, old_top), (-3500, old_top), (-old_x, ground)]
    ground_line = [(-12500, ground), (12500, ground)]
    design = [(-new_x, ground), (-5000, 0), (5000, 0), (new_x, ground)]
    old = [(-old_x, ground), (-3500, old_top), (3500, old_top), (old_x, ground)]
    return {
        "name": "No.5",
        "note": "嵩上げ・両側腹付け（逆U字の盛土）",
        "ground": ground_line,
        "design": design,
        "old": old,
        "fills": [("No.5 腹付け", fill, (-1.5 * (old_top - ground) / 2 - 3500 - 1200, (old_top + ground) / 2),
                   (-12800, 1500))],
    }


SECTIONS = [section_1, section_2, section_3, section_4, section_5]


def inside(point, polygon):
    x, y = point
    hit = False
    for (xa, ya), (xb, yb) in zip(polygon, polygon[1:] + polygon[:1]):
        if (ya > y) != (yb > y) and x < xa + (xb - xa) * (y - ya) / (yb - ya):
            hit = not hit
    return hit


def sections(only):
    chosen = []
    for index, make in enumerate(SECTIONS):
        s = make()
        if only and s["name"] != only:
            continue
        s["dy"] = -index * SECTION_PITCH if not only else 0
        for name, fill, pick, _ in s["fills"]:
            if not inside(pick, fill):
                sys.exit(f"make_cross_sections: the pick point of {name} is not inside it")
        chosen.append(s)
    if not chosen:
        sys.exit(f"make_cross_sections: no section {only}")
    return chosen


def fill_mid_height(section):
    """The height halfway between the lowest and the highest point of the section's fills,
    to the millimetre."""
    ys = [y for _, fill, _, _ in section["fills"] for _, y in fill]
    return round((min(ys) + max(ys)) / 2)


def shifted(points, dy):
    return [(x, y + dy) for x, y in points]


def write(path, only):
    ezdxf.options.write_fixed_meta_data_for_testing = True
    doc = ezdxf.new("R2010", setup=False)
    doc.units = units.MM
    doc.header["$INSUNITS"] = 4
    doc.header["$MEASUREMENT"] = 1
    doc.header["$LUNITS"] = 2
    doc.styles.new("JP", dxfattribs={"font": "msgothic.ttc"})
    for name, color, description in LAYERS:
        doc.layers.add(name, color=color).description = description
    msp = doc.modelspace()
    for s in sections(only):
        dy = s["dy"]
        msp.add_lwpolyline(shifted(s["ground"], dy), dxfattribs={"layer": "GROUND"})
        if "old" in s:
            msp.add_lwpolyline(shifted(s["old"], dy), dxfattribs={"layer": "GROUND"})
        msp.add_lwpolyline(shifted(s["design"], dy), dxfattribs={"layer": "DESIGN"})
        for _, fill, _, _ in s["fills"]:
            msp.add_lwpolyline(shifted(fill, dy), close=True, dxfattribs={"layer": "FILL"})
        # The centre line: a short mark above the formation, clear of every fill region.
        msp.add_line((0, dy + 600), (0, dy + 2200), dxfattribs={"layer": "CL"})
        msp.add_text("CL", height=NOTE_HEIGHT, dxfattribs={"layer": "CL", "style": "JP"}).set_placement(
            (0, dy + 2400), align=TextEntityAlignment.BOTTOM_CENTER)
        ty = fill_mid_height(s)
        msp.add_text(s["name"], height=STATION_HEIGHT,
                     dxfattribs={"layer": "TEXT", "style": "JP"}).set_placement((STATION_X, dy + ty))
        msp.add_text(s["note"], height=NOTE_HEIGHT,
                     dxfattribs={"layer": "TEXT", "style": "JP"}).set_placement((STATION_X, dy + ty - 1000))
    msp.add_text(SCALE_NOTE, height=STATION_HEIGHT,
                 dxfattribs={"layer": "TEXT", "style": "JP"}).set_placement((-12000, 4600))
    open_zoomed_to_extents(doc)
    doc.saveas(path, encoding="utf-8")


def open_zoomed_to_extents(doc):
    """Header extents of everything drawn, and the active viewport fitted to them, so the
    drawing opens showing its contents rather than a metre round the origin."""
    extents = bbox.extents(doc.modelspace())
    lo = (math.floor(extents.extmin.x), math.floor(extents.extmin.y), 0)
    hi = (math.ceil(extents.extmax.x), math.ceil(extents.extmax.y), 0)
    # ezdxf writes the header's extents from the model space layout's when saving
    doc.modelspace().dxf.extmin = lo
    doc.modelspace().dxf.extmax = hi
    viewport = doc.viewports.get("*Active")[0]
    aspect = viewport.dxf.aspect_ratio
    width, height = hi[0] - lo[0], hi[1] - lo[1]
    viewport.dxf.center = ((lo[0] + hi[0]) / 2, (lo[1] + hi[1]) / 2)
    viewport.dxf.height = round(max(height, width / aspect) * VIEW_MARGIN)


def picks(only):
    for s in sections(only):
        for name, _, (px, py), (lx, ly) in s["fills"]:
            print(f"{name.split()[0]} {px:g},{py + s['dy']:g} {lx:g},{ly + s['dy']:g}")


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out", nargs="?")
    parser.add_argument("--picks", action="store_true")
    parser.add_argument("--section")
    args = parser.parse_args(argv)
    if args.picks:
        picks(args.section)
    elif args.out:
        write(args.out, args.section)
    else:
        parser.error("give OUT.dxf or --picks")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
