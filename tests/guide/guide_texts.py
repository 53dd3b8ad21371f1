#!/usr/bin/env python3
"""Every text the program can show a user stands in the guide's tables.

  guide_texts.py GUIDE_HTML VERSION_HEADER SOURCE_DIR...
  guide_texts.py --self-test FIXTURE_DIR

The texts are read from the product's C++ sources (SOURCE_DIRs: every .cpp and
.h file in them), not listed by hand, so a text added to the program without
its row in the guide fails here.

Which wide string literals are texts shown to the user:
- Candidates are the wide literals (L"...", adjacent pieces joined as the
  compiler joins them) outside comments; narrow literals and character
  literals are not candidates.
- Raw literals (LR"(...)") are never texts: they hold the AutoLISP routine,
  code that AutoCAD reads.
- A literal with any character outside ASCII is a text: the program's
  interface is Japanese (log lines, message boxes and their caption, button
  captions, the banner, the leaders' class labels, the prompt AutoCAD shows
  for button 1), while everything it hands to AutoCAD, Windows or the file
  system as a name is ASCII (automation members, the ProgID, system variables,
  commands, layer names, file names, window classes, search markers).
- A literal in ASCII is a text too when it is passed to AppendLog or
  MessageBoxW (or SetWindowTextW), directly or as a constant defined from it,
  so an ASCII log line cannot slip through.
- Every wide literal of VERSION_HEADER, the generated header of the version
  texts (the banner's first line and the window caption), is a text.
A text matches the guide when each of its lines (line feeds split it; blanks at
either end and empty lines do not count) occurs in a cell of one of the
guide's tables, with runs of white space counted as one blank; a printf
conversion (%d, %ls, %s, %.3f, ...) stands for any value and %% for a percent sign.

--self-test runs the extraction on FIXTURE_DIR/sample.cpp and compares it with
FIXTURE_DIR/sample_texts.json, the texts that file must give.
"""
import glob
import html.parser
import json
import os
import re
import sys

SHOWING_CALLS = {"AppendLog", "MessageBoxW", "SetWindowTextW"}
STRING_PREFIXES = {"L", "u8", "u", "U", "R", "LR", "u8R", "uR", "UR"}
SIMPLE_ESCAPES = {"n": "\n", "r": "\r", "t": "\t", "a": "\a", "b": "\b", "f": "\f",
                  "v": "\v", "\\": "\\", "'": "'", '"': '"', "?": "?"}


class Token:
    def __init__(self, kind, value, line, wide=False, raw=False):
        self.kind, self.value, self.line, self.wide, self.raw = kind, value, line, wide, raw


def decode_escapes(body, where):
    out, i = [], 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out.append(c)
            i += 1
            continue
        e = body[i + 1]
        if e in SIMPLE_ESCAPES:
            out.append(SIMPLE_ESCAPES[e])
            i += 2
        elif e in "01234567":
            m = re.match(r"[0-7]{1,3}", body[i + 1:])
            out.append(chr(int(m.group(), 8)))
            i += 1 + len(m.group())
        elif e == "x":
            m = re.match(r"[0-9a-fA-F]+", body[i + 2:])
            out.append(chr(int(m.group(), 16)))
            i += 2 + len(m.group())
        elif e in "uU":
            n = 4 if e == "u" else 8
            out.append(chr(int(body[i + 2:i + 2 + n], 16)))
            i += 2 + n
        else:
            raise ValueError(f"{where}: unknown escape \\{e}")
    return "".join(out)


def tokenize(text, name):
    """Identifiers, numbers, punctuation and string literals; comments dropped."""
    tokens, i, line, n = [], 0, 1, len(text)
    while i < n:
        c = text[i]
        if c == "\n":
            line += 1
            i += 1
        elif c.isspace():
            i += 1
        elif text.startswith("//", i):
            while i < n and text[i] != "\n":
                i += 1
        elif text.startswith("/*", i):
            end = text.index("*/", i + 2)
            line += text.count("\n", i, end)
            i = end + 2
        elif c.isalpha() or c == "_":
            j = i
            while j < n and (text[j].isalnum() or text[j] == "_"):
                j += 1
            word = text[i:j]
            if j < n and text[j] == '"' and word in STRING_PREFIXES:
                wide, raw = word.startswith("L"), word.endswith("R")
                if raw:
                    open_paren = text.index("(", j)
                    delimiter = text[j + 1:open_paren]
                    close = text.index(")" + delimiter + '"', open_paren)
                    value = text[open_paren + 1:close]
                    end = close + len(delimiter) + 2
                else:
                    value, end = read_quoted(text, j, name, line)
                tokens.append(Token("string", value, line, wide, raw))
                line += text.count("\n", i, end)
                i = end
            elif j < n and text[j] == "'" and word in STRING_PREFIXES:
                _, i = read_quoted(text, j, name, line, quote="'")
                tokens.append(Token("char", "", line))
            else:
                tokens.append(Token("ident", word, line))
                i = j
        elif c.isdigit():
            m = re.match(r"[0-9][0-9a-zA-Z_.']*(?:[eEpP][-+][0-9]+)?", text[i:])
            tokens.append(Token("number", m.group(), line))
            i += len(m.group())
        elif c == '"':
            value, i = read_quoted(text, i, name, line)
            tokens.append(Token("string", value, line))
        elif c == "'":
            _, i = read_quoted(text, i, name, line, quote="'")
            tokens.append(Token("char", "", line))
        else:
            tokens.append(Token("punct", c, line))
            i += 1
    return tokens


def read_quoted(text, start, name, line, quote='"'):
    """(decoded body, index after the closing quote) of a literal opening at start."""
    i = start + 1
    while text[i] != quote:
        if text[i] == "\n":
            raise ValueError(f"{name}:{line}: unterminated literal")
        i += 2 if text[i] == "\\" else 1
    return decode_escapes(text[start + 1:i], f"{name}:{line}"), i + 1


def join_literals(tokens):
    """Adjacent string literals become one, wide if any piece is."""
    out = []
    for t in tokens:
        if t.kind == "string" and out and out[-1].kind == "string" and out[-1].raw == t.raw:
            last = out[-1]
            out[-1] = Token("string", last.value + t.value, last.line, last.wide or t.wide, t.raw)
        else:
            out.append(t)
    return out


def matching_close(tokens, i):
    depth = 0
    for j in range(i, len(tokens)):
        if tokens[j].kind == "punct" and tokens[j].value == "(":
            depth += 1
        elif tokens[j].kind == "punct" and tokens[j].value == ")":
            depth -= 1
            if depth == 0:
                return j
    return len(tokens) - 1


def defined_name(tokens, i):
    """The constant a literal at index i initialises (NAME[] = or NAME =), or None."""
    if i < 2 or tokens[i - 1].value != "=":
        return None
    j = i - 2
    if tokens[j].value == "]":
        while j >= 0 and tokens[j].value != "[":
            j -= 1
        j -= 1
    return tokens[j].value if j >= 0 and tokens[j].kind == "ident" else None


def shown_texts(path):
    """The wide literals of one source file that are shown to the user."""
    with open(path, encoding="utf-8") as f:
        tokens = join_literals(tokenize(f.read(), path))
    constants, shown = {}, set()
    for i, t in enumerate(tokens):
        if t.kind == "string" and t.wide and not t.raw:
            name = defined_name(tokens, i)
            if name:
                constants[name] = i
    for i, t in enumerate(tokens):
        if (t.kind == "ident" and t.value in SHOWING_CALLS and i + 1 < len(tokens)
                and tokens[i + 1].value == "("):
            for arg in tokens[i + 1:matching_close(tokens, i + 1)]:
                if arg.kind == "string":
                    shown.add(id(arg))
                elif arg.kind == "ident" and arg.value in constants:
                    shown.add(id(tokens[constants[arg.value]]))
    texts = []
    for t in tokens:
        if t.kind != "string" or not t.wide or t.raw:
            continue
        if id(t) in shown or any(ord(ch) > 0x7F for ch in t.value):
            texts.append(t.value)
    return texts


def all_literals(path):
    with open(path, encoding="utf-8") as f:
        tokens = join_literals(tokenize(f.read(), path))
    return [t.value for t in tokens if t.kind == "string" and t.wide and not t.raw]


def product_texts(version_header, source_dirs):
    """{text: [where]} for the product sources and the version header."""
    texts = {}
    for directory in source_dirs:
        files = sorted(glob.glob(os.path.join(directory, "*.cpp")) +
                       glob.glob(os.path.join(directory, "*.h")))
        found = 0
        for path in files:
            for text in shown_texts(path):
                texts.setdefault(text, []).append(os.path.relpath(path))
                found += 1
        if found == 0:
            sys.exit(f"guide_texts: no texts found in {directory}: a wrong folder?")
    version_texts = all_literals(version_header)
    if not version_texts:
        sys.exit(f"guide_texts: no texts in {version_header}")
    for text in version_texts:
        texts.setdefault(text, []).append(os.path.basename(version_header))
    return texts


CONVERSION = re.compile(r"%(%|[-+ #0]*[0-9]*(?:\.[0-9]+)?(?:hh|h|ll|l|L|z|j|t|I64)?[diouxXeEfgGcsSp])")


def line_pattern(line):
    """A regular expression for one line of a text as the guide may show it."""
    parts, pos = [], 0
    for m in CONVERSION.finditer(line):
        parts.append(re.escape(line[pos:m.start()]))
        parts.append("%" if m.group(1) == "%" else ".+?")
        pos = m.end()
    parts.append(re.escape(line[pos:]))
    return re.compile("".join(parts))


def normalise(text):
    return re.sub(r"\s+", " ", text).strip()


class TableCells(html.parser.HTMLParser):
    """The text of every table cell of a page (<br> as a line break)."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.cells, self.current = [], None

    def handle_starttag(self, tag, attrs):
        if tag in ("td", "th"):
            self.current = []
        elif tag == "br" and self.current is not None:
            self.current.append("\n")

    def handle_endtag(self, tag):
        if tag in ("td", "th") and self.current is not None:
            self.cells.append(normalise("".join(self.current)))
            self.current = None

    def handle_data(self, data):
        if self.current is not None:
            self.current.append(data)


def missing_from(cells, text):
    """The lines of text that no cell holds."""
    missing = []
    for line in text.replace("\r\n", "\n").split("\n"):
        line = normalise(line)
        if not line:
            continue
        pattern = line_pattern(line)
        if not any(pattern.search(cell) for cell in cells):
            missing.append(line)
    return missing


def self_test(fixture_dir):
    got = shown_texts(os.path.join(fixture_dir, "sample.cpp"))
    with open(os.path.join(fixture_dir, "sample_texts.json"), encoding="utf-8") as f:
        expected = json.load(f)
    failures = 0
    if got != expected:
        print("extraction of sample.cpp:\n  got      %s\n  expected %s" %
              (json.dumps(got, ensure_ascii=False), json.dumps(expected, ensure_ascii=False)))
        failures += 1
    # The matching: a conversion stands for a value, %% for a percent sign, and
    # every line must be found.
    cells = ["幅員境界線の作図が完了しました。(作図数: 12本)", "進捗 50% です", "一行目"]
    cases = [("幅員境界線の作図が完了しました。(作図数: %d本)", []),
             ("進捗 %d%% です", []),
             ("\n一行目\n二行目", ["二行目"]),
             ("幅員境界線の作図が完了しました。(作図数: 本)", ["幅員境界線の作図が完了しました。(作図数: 本)"])]
    for text, want in cases:
        if missing_from(cells, text) != want:
            print(f"matching {text!r}: missing {missing_from(cells, text)}, expected {want}")
            failures += 1
    print("self-test:", "ok" if failures == 0 else f"{failures} failed")
    return 1 if failures else 0


def main(argv):
    if len(argv) == 2 and argv[0] == "--self-test":
        return self_test(argv[1])
    if len(argv) < 3:
        sys.exit(__doc__)
    guide, version_header, source_dirs = argv[0], argv[1], argv[2:]
    texts = product_texts(version_header, source_dirs)
    parser = TableCells()
    with open(guide, encoding="utf-8") as f:
        parser.feed(f.read())
    if not parser.cells:
        sys.exit(f"guide_texts: {guide} has no table")
    failures = 0
    for text, where in texts.items():
        missing = missing_from(parser.cells, text)
        if missing:
            failures += 1
            print(f"not in the guide's tables ({', '.join(sorted(set(where)))}): {text!r}")
            for line in missing:
                print(f"    line {line!r}")
    print(f"{len(texts)} texts of the program, {failures} missing from the guide")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
