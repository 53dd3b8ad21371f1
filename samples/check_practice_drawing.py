#!/usr/bin/env python3
"""The practice drawing as committed is the one its script writes, and a boundary can be
traced from inside each fill region.

  check_practice_drawing.py SAMPLES_DIR WORK_DIR

- make_cross_sections.py writes WORK_DIR/cross-sections.dxf: it must equal
  SAMPLES_DIR/cross-sections.dxf byte for byte (run the script again after changing it).
- ezdxf opens the drawing and its audit finds no error; the units are millimetres.
- The drawing opens showing its contents: the header extents hold every entity, and the
  active viewport's view holds the extents.
- Every ground line runs left to right without folding back, past both ends of the fill
  regions beside it.
- Every fill region is a closed polyline; its pick point lies inside it; no other line of
  the drawing passes through its inside and no text stands in it (AutoCAD's boundary
  command would then trace a smaller region, or go round the text).
- Every corner of a fill region's extents lies nearer its own section's station name than
  any other station name, so button ③ gives every band of the region to its section.
"""
import filecmp
import math
import os
import subprocess
import sys

import ezdxf
from ezdxf import bbox


def inside(point, polygon):
    x, y = point
    hit = False
    for (xa, ya), (xb, yb) in zip(polygon, polygon[1:] + polygon[:1]):
        if (ya > y) != (yb > y) and x < xa + (xb - xa) * (y - ya) / (yb - ya):
            hit = not hit
    return hit


def distance_to_edges(point, polygon):
    best = math.inf
    for (xa, ya), (xb, yb) in zip(polygon, polygon[1:] + polygon[:1]):
        dx, dy = xb - xa, yb - ya
        t = 0 if dx == dy == 0 else max(0, min(1, ((point[0] - xa) * dx + (point[1] - ya) * dy) / (dx * dx + dy * dy)))
        best = min(best, math.hypot(point[0] - xa - t * dx, point[1] - ya - t * dy))
    return best


def segments(entity):
    if entity.dxftype() == "LINE":
        yield (entity.dxf.start.x, entity.dxf.start.y), (entity.dxf.end.x, entity.dxf.end.y)
    elif entity.dxftype() == "LWPOLYLINE":
        points = [(p[0], p[1]) for p in entity.get_points("xy")]
        if entity.closed:
            points.append(points[0])
        yield from zip(points, points[1:])


def station_failures(msp, fills, picks):
    """Each fill region's extents lie nearer its own station name (the pick list names its
    section) than any other."""
    stations = {e.dxf.text: (e.dxf.insert.x, e.dxf.insert.y) for e in msp
                if e.dxftype() == "TEXT" and e.dxf.layer == "TEXT" and e.dxf.text.startswith("No.")}
    failures = []
    for (name, point, _), fill in zip(picks, fills):
        if name not in stations:
            failures.append(f"no station name {name}")
            continue
        points = [(p[0], p[1]) for p in fill.get_points("xy")]
        xs, ys = [x for x, _ in points], [y for _, y in points]
        for corner in [(x, y) for x in (min(xs), max(xs)) for y in (min(ys), max(ys))]:
            nearest = min(stations, key=lambda s: math.dist(stations[s], corner))
            if nearest != name:
                failures.append(f"a corner of {name}'s fill at {corner[0]:.0f},{corner[1]:.0f} lies "
                                f"nearer the station name {nearest}")
    return failures


def view_failures(doc):
    """The header extents hold every entity, and the opening view holds the extents."""
    failures = []
    lo, hi = doc.header.get("$EXTMIN"), doc.header.get("$EXTMAX")
    if lo is None or hi is None or lo[0] > hi[0] or lo[1] > hi[1]:
        return [f"no header extents ({lo}, {hi})"]
    for entity in doc.modelspace():
        box = bbox.extents([entity])
        if not box.has_data:
            continue
        if (box.extmin.x < lo[0] - 1 or box.extmin.y < lo[1] - 1 or
                box.extmax.x > hi[0] + 1 or box.extmax.y > hi[1] + 1):
            failures.append(f"a {entity.dxftype()} on {entity.dxf.layer} lies outside the header extents")
    viewport = doc.viewports.get("*Active")[0]
    cx, cy = viewport.dxf.center[0], viewport.dxf.center[1]
    half_h = viewport.dxf.height / 2
    half_w = half_h * viewport.dxf.aspect_ratio
    if not (cx - half_w <= lo[0] and hi[0] <= cx + half_w and cy - half_h <= lo[1] and hi[1] <= cy + half_h):
        failures.append(f"the opening view (centre {cx:.0f},{cy:.0f}, height {2 * half_h:.0f}) "
                        f"does not show the extents {lo[0]:.0f},{lo[1]:.0f} to {hi[0]:.0f},{hi[1]:.0f}")
    if viewport.dxf.height > 2 * max(hi[1] - lo[1], (hi[0] - lo[0]) / viewport.dxf.aspect_ratio):
        failures.append(f"the opening view (height {viewport.dxf.height:.0f}) is far larger than the drawing")
    return failures


def ground_failures(msp, fills):
    """Each ground line runs left to right (a bench's riser straight down), and some ground line spans each fill region."""
    failures = []
    grounds = [[(p[0], p[1]) for p in e.get_points("xy")]
               for e in msp if e.dxftype() == "LWPOLYLINE" and e.dxf.layer == "GROUND"]
    for line in grounds:
        for a, b in zip(line, line[1:]):
            if b[0] < a[0] - 1e-6:  # risers of benches stand vertical
                failures.append(f"a ground line folds back at {a[0]:.0f},{a[1]:.0f}")
                break
    for index, fill in enumerate(fills):
        xs, ys = [p[0] for p in fill], [p[1] for p in fill]
        beside = [g for g in grounds if min(p[1] for p in g) <= max(ys) + 1000 and max(p[1] for p in g) >= min(ys) - 1000]
        if not any(g[0][0] < min(xs) and g[-1][0] > max(xs) for g in beside):
            failures.append(f"no ground line runs past both ends of fill region {index + 1}")
    return failures


def main(argv):
    samples, work = argv
    os.makedirs(work, exist_ok=True)
    made = os.path.join(work, "cross-sections.dxf")
    script = os.path.join(samples, "make_cross_sections.py")
    subprocess.run([sys.executable, script, made], check=True)
    failures = []
    if not filecmp.cmp(made, os.path.join(samples, "cross-sections.dxf"), shallow=False):
        failures.append("samples/cross-sections.dxf is not what make_cross_sections.py writes")

    doc = ezdxf.readfile(made)
    audit = doc.audit()
    if audit.has_errors:
        failures.append(f"ezdxf audit: {[str(e.message) for e in audit.errors]}")
    if doc.header.get("$INSUNITS") != 4:
        failures.append(f"$INSUNITS {doc.header.get('$INSUNITS')}, not 4 (millimetres)")
    msp = doc.modelspace()
    fills = [e for e in msp if e.dxftype() == "LWPOLYLINE" and e.dxf.layer == "FILL"]
    if not fills or not all(f.closed for f in fills):
        failures.append("the fill regions are not all closed polylines")
    polygons = [[(p[0], p[1]) for p in f.get_points("xy")] for f in fills]
    picks = subprocess.run([sys.executable, script, "--picks"], check=True, capture_output=True,
                           text=True).stdout.split("\n")
    picks = [line.split() for line in picks if line.strip()]
    if len(picks) != len(polygons):
        failures.append(f"{len(picks)} pick points for {len(polygons)} fill regions")
    for name, point, _ in picks:
        p = tuple(float(v) for v in point.split(","))
        if sum(inside(p, poly) for poly in polygons) != 1:
            failures.append(f"the pick point of {name} is not inside exactly one fill region")
    for entity in msp:
        for index, polygon in enumerate(polygons):
            if entity is fills[index]:
                continue
            if entity.dxftype() == "TEXT":
                at = (entity.dxf.insert.x, entity.dxf.insert.y)
                if inside(at, polygon):
                    failures.append(f"text {entity.dxf.text!r} stands inside fill region {index + 1}")
                continue
            for a, b in segments(entity):
                steps = max(1, int(math.hypot(b[0] - a[0], b[1] - a[1]) / 50))
                for k in range(steps + 1):
                    p = (a[0] + (b[0] - a[0]) * k / steps, a[1] + (b[1] - a[1]) * k / steps)
                    if inside(p, polygon) and distance_to_edges(p, polygon) > 1:
                        failures.append(f"a {entity.dxf.layer} {entity.dxftype()} passes through "
                                        f"fill region {index + 1} at {p[0]:.0f},{p[1]:.0f}")
                        break
                else:
                    continue
                break
    failures += station_failures(msp, fills, picks)
    failures += view_failures(doc)
    failures += ground_failures(msp, polygons)
    for f in failures:
        print("FAIL:", f)
    print(f"practice drawing: {len(polygons)} fill regions,",
          "ok" if not failures else f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
