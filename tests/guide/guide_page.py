#!/usr/bin/env python3
"""The rendered guide in a real browser: self-contained, every picture decodes.

  guide_page.py GUIDE_HTML OUT_DIR

- The page loads nothing from elsewhere: no script, style sheet, frame or
  link out of the page; every <img> is a PNG data URI whose picture has the
  width and height the tag gives.
- Headless Chromium (Debian's chromium) loads it and reports, for each picture,
  whether it decoded (complete, with a natural width above 0). The same report
  is first asked of a copy whose first picture is damaged, which must come back
  broken: so a report that cannot fail fails here.
- The page's title is its first-level heading, and no picture stands twice.
- OUT_DIR/guide-ja.png: the whole page as Chromium draws it (kept with the build).
"""
import base64
import html
import html.parser
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
REPORT_ID = "guide-image-report"
WIDTH = 1000  # of the browser window, in pixels
# Appended to a copy of the page: after the load, one JSON line of what each
# picture became and how tall the page is.
PROBE = """<script>
window.addEventListener("load", function () {
  var report = Array.prototype.map.call(document.images, function (img) {
    return {alt: img.alt, complete: img.complete, naturalWidth: img.naturalWidth};
  });
  var out = document.createElement("pre");
  out.id = "%s";
  out.textContent = JSON.stringify({images: report,
                                    height: document.documentElement.scrollHeight});
  document.body.appendChild(out);
});
</script>
""" % REPORT_ID

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message, flush=True)
    return condition


class PageParts(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.images, self.references, self.forbidden = [], [], []

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag in ("script", "link", "iframe", "object", "embed"):
            self.forbidden.append(tag)
        if tag == "img":
            self.images.append(attrs)
        for name in ("href", "src", "srcset", "action"):
            if name in attrs and tag != "img":
                self.references.append((tag, name, attrs[name]))


def check_static(page):
    parts = PageParts()
    parts.feed(page)
    check(not parts.forbidden, f"elements that load or run something: {parts.forbidden}")
    for tag, name, value in parts.references:
        check(value.startswith("#"), f"<{tag} {name}={value[:60]!r}> leads out of the page")
    check("url(" not in page and "@import" not in page, "the styles load something")
    check(len(parts.images) > 0, "the page has no picture")
    for img in parts.images:
        src = img.get("src", "")
        where = f"picture {img.get('alt', '')!r}"
        if not check(src.startswith("data:image/png;base64,"), f"{where}: not a PNG data URI"):
            continue
        data = base64.b64decode(src.split(",", 1)[1], validate=True)
        if not check(data[:8] == PNG_SIGNATURE and data[12:16] == b"IHDR", f"{where}: not a PNG"):
            continue
        size = struct.unpack(">II", data[16:24])
        check((img.get("width"), img.get("height")) == tuple(str(v) for v in size),
              f"{where}: tag size {img.get('width')}x{img.get('height')}, picture {size}")
    return len(parts.images)


def chromium(*args):
    """Runs headless Chromium with a fresh profile; returns its standard output."""
    profile = tempfile.mkdtemp(prefix="guide-chromium-")
    command = ["chromium", "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update",
               "--disable-sync", "--disable-dev-shm-usage", "--hide-scrollbars",
               f"--user-data-dir={profile}"]
    if os.geteuid() == 0:
        command.append("--no-sandbox")  # Chromium refuses to run as root with its sandbox
    try:
        result = subprocess.run(command + list(args), stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, timeout=120)
    finally:
        shutil.rmtree(profile, ignore_errors=True)
    if result.returncode != 0:
        raise RuntimeError(f"chromium {' '.join(args)}: exit {result.returncode}\n{result.stderr}")
    return result.stdout


def image_report(page, work_dir, name):
    """What Chromium made of each picture of `page`, and the page's height."""
    probe = os.path.join(work_dir, name)
    with open(probe, "w", encoding="utf-8") as f:
        f.write(page.replace("</body>", PROBE + "</body>", 1))
    dom = chromium("--dump-dom", "--virtual-time-budget=10000", f"--window-size={WIDTH},800",
                   "file://" + probe)
    m = re.search(r'<pre id="%s">(.*?)</pre>' % REPORT_ID, dom, re.S)
    if not m:
        raise RuntimeError(f"no image report from Chromium for {name}")
    return json.loads(html.unescape(m.group(1)))


def broken(report):
    return [i for i, img in enumerate(report["images"])
            if not (img["complete"] and img["naturalWidth"] > 0)]


def main(argv):
    guide, out_dir = argv
    os.makedirs(out_dir, exist_ok=True)
    with open(guide, encoding="utf-8") as f:
        page = f.read()
    count = check_static(page)
    # The page is named as the guide heads itself, and no picture stands twice.
    title = re.search(r"<title>(.*?)</title>", page, re.S)
    heading = re.search(r"<h1[^>]*>(.*?)</h1>", page, re.S)
    check(bool(title and heading) and title.group(1).strip() == re.sub(r"<[^>]+>", "", heading.group(1)).strip(),
          f"the page's title {title and title.group(1)!r} is not its heading {heading and heading.group(1)!r}")
    pictures = re.findall(r'src="(data:image/png;base64,[^"]*)"', page)
    check(len(set(pictures)) == len(pictures), "the same picture stands twice in the page")

    with tempfile.TemporaryDirectory(prefix="guide-page-") as work:
        # The first picture's data cut short: Chromium cannot decode it.
        damaged = re.sub(r'(src="data:image/png;base64,)([^"]{64})[^"]*"', r'\1\2"', page, count=1)
        damaged_report = image_report(damaged, work, "damaged.html")
        check(broken(damaged_report) == [0],
              f"the damaged copy's report {damaged_report['images']} does not show picture 1 broken")

        report = image_report(page, work, "guide.html")
        check(len(report["images"]) == count,
              f"Chromium saw {len(report['images'])} pictures, the page has {count}")
        for i in broken(report):
            check(False, f"picture {i + 1} ({report['images'][i]['alt']!r}) did not decode")
        print(f"{len(report['images'])} pictures decoded in Chromium, page height {report['height']} px")

    shot = os.path.join(out_dir, "guide-ja.png")
    if os.path.exists(shot):
        os.remove(shot)
    height = max(600, min(int(report["height"]), 30000))
    chromium(f"--screenshot={shot}", f"--window-size={WIDTH},{height}",
             "file://" + os.path.abspath(guide))
    if check(os.path.exists(shot), "Chromium wrote no screenshot"):
        with open(shot, "rb") as f:
            header = f.read(24)
        check(header[:8] == PNG_SIGNATURE and struct.unpack(">II", header[16:24]) == (WIDTH, height),
              f"screenshot {shot} is not a {WIDTH}x{height} PNG")
        print("screenshot:", shot)

    print("guide page:", "ok" if not failures else f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
