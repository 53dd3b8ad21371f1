#!/usr/bin/env python3
"""brevolt.exe in a real window under Wine, driven by brevolt_driver.

  window_test.py WINE_RUN BREVOLT_EXE DRIVER_EXE OUT_DIR

Checks the main window (class, caption, styles, outer size), its four
controls (class, id, text, style, rectangle, creation order), the banner, both
connection failures a press can meet without a running AutoCAD (ProgID not
registered: log line and message box; registered but nothing running: the
same for the second failure), the busy guard while a message box is up, that
WM_COMMAND is judged by its id alone and returns 0, and a clean exit with
code 0. Writes screenshots to OUT_DIR (window.png, msgbox.png).

Uses the DISPLAY it is given (scripts/dev-env.sh exports one) or starts its
own Xvfb. Leaves the prefix's registry as it found it.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

WINE_RUN, BREVOLT, DRIVER, OUT_DIR = sys.argv[1:5]

PROGID_KEY = r"HKCR\AutoCAD.Application"
# Wine draws brevolt's caption and frame itself (no window manager on Xvfb),
# so the screenshot shows the whole window; brevolt.exe alone is affected.
DECORATION_KEY = r"HKCU\Software\Wine\AppDefaults\brevolt.exe"
UNUSED_CLSID = "{6B1D3F0E-57A2-4C1B-9E8D-2F4A7C9B0E11}"

ROW1_LOG = "エラー: AutoCADのCLSID取得に失敗しました。"
ROW1_BOX = "AutoCADのCLSID取得に失敗しました。"
ROW2_LOG = "エラー: AutoCADが見つかりません。起動して図面を開いてください。"
ROW2_BOX = "AutoCADが見つかりません。AutoCADを起動して図面を開いてください。"

WS_VISIBLE, WS_CLIPSIBLINGS, WS_EX_WINDOWEDGE = 0x10000000, 0x04000000, 0x100
MAIN_STYLE = 0x00CA0000    # WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX
BUTTON_STYLE = 0x50010001  # WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON
LOG_STYLE = 0x50200844     # WS_CHILD | WS_VISIBLE | WS_VSCROLL | ES_MULTILINE |
                           # ES_AUTOVSCROLL | ES_READONLY
CONTROLS = {
    1001: ("button", "① 盛土幅員境界線の作図 (2.5m/4.0m)", BUTTON_STYLE, (10, 10, 480, 35)),
    1002: ("button", "② 盛土区分の範囲・引出線作成 (ESCで作図・終了)", BUTTON_STYLE,
           (10, 50, 480, 35)),
    1004: ("button", "③ 土量集計表の作成 (CSV)", BUTTON_STYLE, (10, 90, 480, 35)),
    1003: ("edit", None, LOG_STYLE, (10, 135, 480, 300)),
}

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message, flush=True)
    return condition


def wine(*args, check_rc=True):
    result = subprocess.run([WINE_RUN, *args], stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, encoding="utf-8", errors="replace")
    if check_rc and result.returncode != 0:
        raise RuntimeError(f"wine {' '.join(args)}: exit {result.returncode}\n"
                           f"{result.stdout}{result.stderr}")
    return result


class DriverError(Exception):
    pass


def driver_argument(value):
    """Non-ASCII characters as \\uXXXX: Wine decodes arguments in the locale's charset.
    Control characters too (CR LF of a log text), so they survive the command line."""
    return "".join(c if 0x20 <= ord(c) < 0x80 else "\\u%04x" % ord(c) for c in str(value))


def drive(*verbs):
    """Runs the driver with the given verbs; returns its JSON lines."""
    result = wine(DRIVER, *[driver_argument(v) for v in verbs], check_rc=False)
    lines = [json.loads(line) for line in result.stdout.splitlines() if line.strip()]
    if result.returncode != 0:
        raise DriverError(f"driver {' '.join(map(str, verbs))}: exit {result.returncode}\n"
                          f"{result.stdout}{result.stderr}")
    return lines


def key_exists(key):
    return wine("reg", "query", key, check_rc=False).returncode == 0


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def screenshot(name, *rects):
    """Crops the X screen to the smallest rectangle holding the given ones."""
    shot = os.path.join(OUT_DIR, name)
    left = max(min(r["x"] for r in rects), 0)
    top = max(min(r["y"] for r in rects), 0)
    right = max(r["x"] + r["width"] for r in rects)
    bottom = max(r["y"] + r["height"] for r in rects)
    geometry = "%dx%d+%d+%d" % (right - left, bottom - top, left, top)
    subprocess.run(["import", "-window", "root", "-crop", geometry, "+repage", shot],
                   check=True)
    print("screenshot:", shot, flush=True)


def ensure_display():
    """The X display to use: the given one if it answers, else a private Xvfb."""
    if os.environ.get("DISPLAY") and subprocess.run(
            ["xdpyinfo"], capture_output=True).returncode == 0:
        return None
    for n in range(150, 200):
        if os.path.exists(f"/tmp/.X11-unix/X{n}") or os.path.exists(f"/tmp/.X{n}-lock"):
            continue
        xvfb = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1280x1024x24",
                                 "-nolisten", "tcp"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        os.environ["DISPLAY"] = f":{n}"
        for _ in range(50):
            if subprocess.run(["xdpyinfo"], capture_output=True).returncode == 0:
                return xvfb
            time.sleep(0.1)
        return xvfb
    raise RuntimeError("no free X display")


def press_and_expect_failure(button, log_line, box_text, log_before):
    """Presses `button`; expects `log_line`, then the error box; checks the guard."""
    drive("press", button, "wait-log", log_line, 10000)
    box, = drive("wait-msgbox", 10000)
    check(box["caption"] == "エラー", f"message box caption {box['caption']!r}")
    check(box["text"] == box_text, f"message box text {box['text']!r}")
    check(box["icon"], "message box shows no icon")
    check([b["id"] for b in box["buttons"]] == [1], f"message box buttons {box['buttons']}")

    # While the box is up the press is still running: the three buttons are
    # disabled, and a command that reaches the window anyway starts nothing
    # (a second attempt would log again and block on a second box).
    states = drive("enabled", 1001, "enabled", 1002, "enabled", 1004)
    check(not any(state["enabled"] for state in states),
          f"buttons during the press: {states}")
    try:
        results = drive("send-command", 1001, 3000, "send-command", 1002, 3000,
                        "send-command", 1004, 3000)
        check([r["result"] for r in results] == [0, 0, 0],
              f"WM_COMMAND results during a press: {results}")
    except DriverError as error:
        check(False, f"WM_COMMAND during a press did not return at once: {error}")
    log, = drive("log-json")
    check(log["log"] == log_before + log_line + "\r\n",
          f"log while the box is up: {log['log']!r}")

    drive("answer-msgbox", 1, "wait-enabled", 1001, 5000, "wait-enabled", 1002, 5000,
          "wait-enabled", 1004, 5000)
    drive("no-msgbox", 500)
    log, = drive("log-json")
    check(log["log"] == log_before + log_line + "\r\n",
          f"log after the box was closed: {log['log']!r}")
    return log["log"]


def check_window(info):
    window = info[0]
    check(window["class"] == "BrevoltClass", f"class {window['class']!r}")
    check(window["caption"] == "Brevolt v1.0.0 - Vantrel", f"caption {window['caption']!r}")
    style = int(window["style"], 16)
    check(style & WS_VISIBLE and style & ~(WS_VISIBLE | WS_CLIPSIBLINGS) == MAIN_STYLE,
          f"window style {window['style']}")
    check(int(window["exstyle"], 16) & ~WS_EX_WINDOWEDGE == 0,
          f"window extended style {window['exstyle']}")
    check(int(window["classstyle"], 16) == 0x40, f"class style {window['classstyle']}")
    rect = window["rect"]
    check((rect["x"], rect["y"], rect["width"], rect["height"]) == (100, 100, 516, 485),
          f"outer rectangle {rect}")

    controls = {c["control"]: c for c in info if "control" in c}
    # Children are listed in z-order, which is their creation order.
    check(list(controls) == [1001, 1002, 1004, 1003], f"control ids in z-order {list(controls)}")
    for cid, (cls, text, cstyle, crect) in CONTROLS.items():
        c = controls.get(cid)
        if c is None:
            continue
        check(c["class"].lower() == cls, f"control {cid} class {c['class']!r}")
        if text is not None:
            check(c["text"] == text, f"control {cid} text {c['text']!r}")
        check(int(c["style"], 16) == cstyle, f"control {cid} style {c['style']}")
        check(int(c["exstyle"], 16) == 0, f"control {cid} extended style {c['exstyle']}")
        r = c["rect"]
        check((r["x"], r["y"], r["width"], r["height"]) == crect, f"control {cid} rect {r}")
        check(c["enabled"], f"control {cid} disabled at start")
    limit = next(entry["loglimit"] for entry in info if "loglimit" in entry)
    # EM_LIMITTEXT 0 lifts the multi-line default of about 30000 characters.
    check(limit >= 0x7FFFFFFE, f"log pane text limit {limit}")
    return rect


def check_banner(text):
    lines = text.split("\r\n")
    check(len(lines) == 7 and lines[6] == "", f"banner is not six CR LF lines: {text!r}")
    if len(lines) < 7:
        return
    check(lines[0] == "Brevolt v1.0.0", f"banner line 1 {lines[0]!r}")
    check(lines[1] and lines[2] and "\r" not in lines[1] + lines[2] and
          "\n" not in lines[1] + lines[2], f"banner attribution lines {lines[1:3]!r}")
    check(lines[3] == "-" * 42, f"banner rule {lines[3]!r}")
    check(lines[4] == "AutoCADを開いた状態で目的のボタンを押してください。",
          f"banner line 5 {lines[4]!r}")
    check(lines[5] == "", f"banner line 6 {lines[5]!r}")


def run_window():
    brevolt = subprocess.Popen([WINE_RUN, BREVOLT], stdin=subprocess.DEVNULL)
    try:
        info = drive("wait-window", 30000, "info")[1:]
        rect = check_window(info)
        banner, = drive("log-json")
        banner = banner["log"]
        check_banner(banner)

        # Row 1: the ProgID is not registered.
        log = press_and_expect_failure(1001, ROW1_LOG, ROW1_BOX, banner)

        # Row 2: registered, but no such object running; both buttons connect.
        wine("reg", "add", PROGID_KEY + r"\CLSID", "/ve", "/d", UNUSED_CLSID, "/f")
        box = drive("press", 1002, "wait-log", ROW2_LOG, 10000, "wait-msgbox", 10000)[-1]
        screenshot("msgbox.png", rect, box["rect"])
        drive("answer-msgbox", 1, "wait-enabled", 1001, 5000)
        log += ROW2_LOG + "\r\n"
        log = press_and_expect_failure(1001, ROW2_LOG, ROW2_BOX, log)

        # The id alone counts: a command with another notification code in
        # the high word (1, as from an accelerator) still runs the press.
        drive("notify", 1002, 1, "wait-log", log + ROW2_LOG, 10000, "wait-msgbox", 10000)
        drive("answer-msgbox", 1, "wait-enabled", 1001, 5000, "wait-enabled", 1002, 5000)
        log += ROW2_LOG + "\r\n"

        # Button 3 connects as the other two do.
        drive("press", 1004, "wait-log", log + ROW2_LOG, 10000, "wait-msgbox", 10000)
        drive("answer-msgbox", 1, "wait-enabled", 1004, 5000)
        log += ROW2_LOG + "\r\n"

        # Other ids (the log pane's own notifications) start nothing.
        result, = drive("send-command", 1003, 3000)
        check(result["result"] == 0, f"WM_COMMAND 1003 result {result['result']}")
        drive("notify", 1003, 0x0300, "no-msgbox", 500)  # EN_CHANGE
        after, = drive("log-json")
        check(after["log"] == log, f"WM_COMMAND 1003 changed the log: {after['log']!r}")

        screenshot("window.png", rect)

        result = drive("close", "wait-exit", 15000)
        check(result[-1]["exit"] == 0, f"exit code {result[-1]['exit']}")
        check(brevolt.wait(timeout=15) == 0, f"wine exit code {brevolt.returncode}")
    finally:
        if brevolt.poll() is None:
            try:
                for _ in range(3):
                    drive("answer-msgbox", 1)
            except DriverError:
                pass
            try:
                drive("close", "wait-exit", 5000)
            except DriverError:
                pass
            try:
                brevolt.wait(timeout=10)
            except subprocess.TimeoutExpired:
                brevolt.kill()


def main():
    os.makedirs(OUT_DIR, exist_ok=True)
    xvfb = ensure_display()
    workdir = tempfile.mkdtemp(prefix="brevolt-window-")
    saved_progid = os.path.join(workdir, "progid.reg")
    had_progid = key_exists(PROGID_KEY)
    had_decoration = key_exists(DECORATION_KEY)
    try:
        if had_progid:  # set aside a registration someone left, and put it back after
            wine("reg", "export", PROGID_KEY, windows_path(saved_progid), "/y")
            wine("reg", "delete", PROGID_KEY, "/f")
        if not had_decoration:
            wine("reg", "add", DECORATION_KEY + r"\X11 Driver", "/v", "Decorated", "/d", "N",
                 "/f")
        run_window()
    except DriverError as error:
        check(False, str(error))
    finally:
        if key_exists(PROGID_KEY):
            wine("reg", "delete", PROGID_KEY, "/f", check_rc=False)
        if had_progid:
            wine("reg", "import", windows_path(saved_progid), check_rc=False)
        if not had_decoration:
            wine("reg", "delete", DECORATION_KEY, "/f", check_rc=False)
        shutil.rmtree(workdir, ignore_errors=True)
        if xvfb is not None:
            xvfb.terminate()
    print("window test:", "FAILED" if failures else "ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
