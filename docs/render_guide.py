#!/usr/bin/env python3
"""Renders the guide into one self-contained HTML page.

  render_guide.py GUIDE.md OUT.html VERSION
  render_guide.py --self-test          the line joining on a table of cases

@PROJECT_VERSION@ in the guide stands for VERSION, the version the build
gives (it is written once, in the top-level CMakeLists.txt). Markdown (Debian's python3-markdown) with tables and a table of contents.
Every picture the guide shows is a PNG file beside GUIDE.md; it is embedded in
the page as a data URI with its width and height, so the page works offline,
straight from the unpacked archive. The styles are inline too. A paragraph's
line break next to a Japanese character (before or after it) is dropped, since a
browser would show it as a blank: Japanese is written without blanks between
words. A picture that is missing or not a PNG, or a reference to anything
outside the page, stops the rendering. The same input gives the same bytes.
"""
import base64
import html
import os
import re
import struct
import sys
import xml.etree.ElementTree as ET

import markdown
from markdown.extensions import Extension
from markdown.extensions.toc import slugify_unicode
from markdown.treeprocessors import Treeprocessor

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"

# Characters of Japanese text: circled numbers, CJK punctuation, kana, kanji, full-width forms.
JAPANESE = re.compile("[\u2460-\u24ff\u3000-\u30ff\u3400-\u4dbf\u4e00-\u9fff\uf900-\ufaff\uff00-\uffef]")
# A line that starts a block of its own: a list item, a table row, a heading, a picture, a
# quote, a fence, a rule, the table of contents.
BLOCK_START = re.compile(r"^\s*(?:[-*+]\s|\d+\.\s|\||#|!\[|>|```|---|\[TOC\])")

STYLE = """
body { font-family: "Yu Gothic UI", "Yu Gothic", Meiryo, "IPAGothic", sans-serif;
       max-width: 60em; margin: 0 auto; padding: 1em 2em 3em; line-height: 1.7;
       color: #1b1b1b; background: #fff; }
h1 { border-bottom: 3px solid #2a6ebb; padding-bottom: .2em; }
h2 { border-bottom: 1px solid #bbb; margin-top: 2.2em; padding-bottom: .1em; }
h3 { margin-top: 1.6em; }
img { max-width: 100%; height: auto; border: 1px solid #999; display: block; margin: .6em 0; }
table { border-collapse: collapse; margin: .8em 0; width: 100%; }
th, td { border: 1px solid #aaa; padding: .35em .6em; vertical-align: top; text-align: left; }
th { background: #e8eef6; }
th:nth-child(2):nth-last-child(3), td:nth-child(2):nth-last-child(3) { width: 6.5em; }
p > em:only-child { font-style: normal; font-size: .95em; color: #444; }
code { font-family: Consolas, "MS Gothic", "IPAGothic", monospace; background: #f2f2f2;
       padding: 0 .2em; }
pre { background: #f2f2f2; padding: .6em; overflow-x: auto; }
.toc { background: #f7f7f7; border: 1px solid #ddd; padding: .2em 1em; }
"""


def png_data_uri(path):
    """(data URI, width, height) of a PNG file; exits when it is not one."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as error:
        sys.exit(f"render_guide: picture {path}: {error.strerror}")
    if data[:8] != PNG_SIGNATURE or data[12:16] != b"IHDR":
        sys.exit(f"render_guide: picture {path} is not a PNG file")
    width, height = struct.unpack(">II", data[16:24])
    return "data:image/png;base64," + base64.b64encode(data).decode("ascii"), width, height


class EmbedPictures(Treeprocessor):
    """Replaces each picture's file name by the picture itself."""

    def __init__(self, md, base_dir):
        super().__init__(md)
        self.base_dir = base_dir

    def run(self, root):
        for img in root.iter("img"):
            src = img.get("src", "")
            if ":" in src or src.startswith("/") or not src:
                sys.exit(f"render_guide: picture {src!r}: only files beside the guide can be embedded")
            uri, width, height = png_data_uri(os.path.join(self.base_dir, src))
            img.set("src", uri)
            img.set("width", str(width))
            img.set("height", str(height))
        for link in root.iter("a"):
            href = link.get("href", "")
            if not href.startswith("#"):
                sys.exit(f"render_guide: link {href!r}: the page links only within itself")
        return root


class EmbedPicturesExtension(Extension):
    def __init__(self, base_dir):
        super().__init__()
        self.base_dir = base_dir

    def extendMarkdown(self, md):
        # After the inline patterns have made the <img> elements.
        md.treeprocessors.register(EmbedPictures(md, self.base_dir), "embed_pictures", 0)


def join_japanese_lines(text):
    """Joins a paragraph's lines without the blank a browser would show between them where
    the break has Japanese on either side; other breaks and block structure stay."""
    out, fenced = [], False
    for line in text.split("\n"):
        if line.lstrip().startswith("```"):
            fenced = not fenced
        previous = out[-1] if out else ""
        joinable = (not fenced and out and previous.strip() and line.strip()
                    and not BLOCK_START.match(line) and not previous.lstrip().startswith(("|", "#"))
                    and not previous.endswith("  ") and not previous.lstrip().startswith("```"))
        if joinable and (JAPANESE.match(previous[-1]) or JAPANESE.match(line.lstrip()[0])):
            out[-1] = previous + line.lstrip()
        else:
            out.append(line)
    return "\n".join(out)


# (source, what the joining makes of it)
JOIN_CASES = [
    ("あります。\nBrevolt は", "あります。Brevolt は"),
    ("AutoCAD\nの画面", "AutoCADの画面"),
    ("**「実行」**\nをクリック", "**「実行」**をクリック"),
    ("次の2つの\n  作図をします。", "次の2つの作図をします。"),
    ("the last\nline", "the last\nline"),
    ("終わります。\n\n次の段落", "終わります。\n\n次の段落"),
    ("手順です。\n- 項目", "手順です。\n- 項目"),
    ("手順です。\n1. 項目", "手順です。\n1. 項目"),
    ("| 表示 | 場所 |\n|---|---|", "| 表示 | 場所 |\n|---|---|"),
    ("## 見出し\n本文", "## 見出し\n本文"),
    ("図です。\n![図](a.png)", "図です。\n![図](a.png)"),
    ("```\nあ\nい\n```", "```\nあ\nい\n```"),
    ("改行します。  \n次の行", "改行します。  \n次の行"),
]


def self_test():
    failures = 0
    for source, expected in JOIN_CASES:
        got = join_japanese_lines(source)
        if got != expected:
            print(f"join {source!r}: got {got!r}, expected {expected!r}")
            failures += 1
    print("self-test:", "ok" if not failures else f"{failures} failed")
    return 1 if failures else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        sys.exit(self_test())
    if len(sys.argv) != 4:
        sys.exit("usage: render_guide.py GUIDE.md OUT.html VERSION")
    source, target, version = sys.argv[1:]
    with open(source, encoding="utf-8") as f:
        text = f.read().replace("@PROJECT_VERSION@", version)
    text = join_japanese_lines(text)
    md = markdown.Markdown(extensions=[
        "tables",
        "toc",
        EmbedPicturesExtension(os.path.dirname(os.path.abspath(source))),
    ], extension_configs={"toc": {"slugify": slugify_unicode, "title": "目次", "toc_depth": "2-3"}})
    body = md.convert(text)
    # the page's title is the guide's own heading, the one first-level heading
    heading = re.search(r"^# (.+)$", text, re.M)
    title = html.escape(heading.group(1).strip()) if heading else "Brevolt"
    page = ("<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"utf-8\">\n"
            "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
            f"<title>{title}</title>\n<style>{STYLE}</style>\n</head>\n<body>\n{body}\n"
            "</body>\n</html>\n")
    os.makedirs(os.path.dirname(os.path.abspath(target)), exist_ok=True)
    with open(target, "w", encoding="utf-8", newline="\n") as f:
        f.write(page)


if __name__ == "__main__":
    main()
