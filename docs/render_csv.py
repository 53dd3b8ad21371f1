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
WIDTH = 1500


def page(rows):
    columns = max(len(r) for r in rows)
    letters = [chr(ord("A") + i) if i < 26 else "A" + chr(ord("A") + i - 26) for i in range(columns)]
    out = ["<!DOCTYPE html><html lang='ja'><head><meta charset='utf-8'><style>",
           "body{margin:0;background:#fff;font:13px 'IPAGothic','IPAPGothic',sans-serif}",
           "table{border-collapse:collapse} td,th{border:1px solid #c8c8c8;padding:2px 6px;"
           "white-space:nowrap;height:20px} th{background:#eef0f3;color:#444;font-weight:normal}"
           "td.n{text-align:right} th.r{min-width:28px}",
           "</style></head><body><table>",
           "<tr><th class='r'></th>" + "".join(f"<th>{c}</th>" for c in letters) + "</tr>"]
    for index, row in enumerate(rows, start=1):
        cells = []
        for value in row + [""] * (columns - len(row)):
            kind = " class='n'" if NUMBER.match(value) else ""
            cells.append(f"<td{kind}>{html.escape(value)}</td>")
        out.append(f"<tr><th class='r'>{index}</th>{''.join(cells)}</tr>")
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
