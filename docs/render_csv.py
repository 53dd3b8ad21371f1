#!/usr/bin/env python3
"""A picture of a CSV file as a spreadsheet program shows it: the cells in a grid, numbers
to the right, for the guide's figure of button ③'s quantity table.

  render_csv.py TABLE.csv OUT.png

The CSV is read as Excel reads a UTF-8 file with a byte-order mark; headless Chromium
(Debian's chromium) draws the grid and takes the picture, which is then cut to the table.
"""
import csv
import html
import os
import re
import shutil
import subprocess
import sys
import tempfile

NUMBER = re.compile(r"^-?\d+(\.\d+)?$")
WIDTH = 2000


def page(rows):
    columns = max(len(r) for r in rows)
    letters = [chr(ord("A") + i) if i < 26 else "A" + chr(ord("A") + i - 26) for i in range(columns)]
    out = ["<!DOCTYPE html><html lang='ja'><head><meta charset='utf-8'><style>",
           "body{margin:0;background:#fff;font:13px 'IPAGothic','IPAPGothic',sans-serif}",
           "table{border-collapse:collapse} td,th{border:1px solid #c8c8c8;padding:2px 6px;"
           "white-space:nowrap;height:20px} th{background:#eef0f3;color:#444;font-weight:normal}"
           "td.n{text-align:right} th.r{min-width:28px}"
           # the table's own rows wrap their headings in narrow columns, as Excel's
           # wrapped cells do; the title lines above run on into the empty cells
           "tr.grid td{white-space:normal;max-width:120px}",
           "</style></head><body><table>",
           "<tr><th class='r'></th>" + "".join(f"<th>{c}</th>" for c in letters) + "</tr>"]
    for index, row in enumerate(rows, start=1):
        values = row + [""] * (columns - len(row))
        grid = len([v for v in row if v]) >= 3
        cells, column = [], 0
        while column < columns:
            value = values[column]
            span = 1
            if not grid and value:
                # a title line's text runs on over the empty cells after it, as in Excel
                while column + span < columns and not values[column + span] and span < 4:
                    span += 1
            kind = " class='n'" if NUMBER.match(value) else ""
            spanned = f" colspan='{span}'" if span > 1 else ""
            cells.append(f"<td{kind}{spanned}>{html.escape(value)}</td>")
            column += span
        row_class = " class='grid'" if grid else ""
        out.append(f"<tr{row_class}><th class='r'>{index}</th>{''.join(cells)}</tr>")
    out.append("</table></body></html>")
    return "\n".join(out)


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    source, target = argv
    with open(source, encoding="utf-8-sig", newline="") as f:
        rows = list(csv.reader(f))
    if not rows:
        sys.exit(f"render_csv: {source} holds no rows")
    work = tempfile.mkdtemp(prefix="render-csv-")
    try:
        sheet = os.path.join(work, "sheet.html")
        with open(sheet, "w", encoding="utf-8") as f:
            f.write(page(rows))
        height = 40 + 25 * (len(rows) + 1)
        command = ["chromium", "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update",
                   "--disable-sync", "--disable-dev-shm-usage", "--hide-scrollbars",
                   f"--user-data-dir={os.path.join(work, 'profile')}",
                   f"--screenshot={os.path.abspath(target)}", f"--window-size={WIDTH},{height}"]
        if os.geteuid() == 0:
            command.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
        subprocess.run(command + ["file://" + sheet], stdin=subprocess.DEVNULL,
                       capture_output=True, check=True, timeout=120)
        # the grid alone: the white page round it cut away
        subprocess.run(["mogrify", "-trim", "+repage", target], check=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
