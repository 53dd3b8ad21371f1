#!/usr/bin/python3
"""End-to-end scenarios: brevolt.exe against the stand-in CAD simcad.exe under Wine.

Each scenario is a JSON file (see scenarios/README.md): a DXF fixture, the scripted user's
answers at AutoCAD's prompts, simcad's options, the driver verbs that work brevolt's window,
and what must hold afterwards in brevolt's log pane, in simcad's state file, transcript and
reference report. One stand-in holds AutoCAD's ProgID in a prefix at once, so each scenario
runs in a Wine slot (wine_slots.py): the one ctest gave the test, or --slot N; with none it
does not start. The slot's prefix is copied afresh for each scenario.

usage: scenario_runner.py --build BUILD_DIR [--slot N] [--variant NAME] SCENARIO.json [...]
"""

import argparse
import glob
import json
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import time

import wine_slots

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import quantity_sheet_check  # noqa: E402


# ---------------------------------------------------------------------------------------
# Processes under Wine
# ---------------------------------------------------------------------------------------

def windows_path(path):
    """The Wine path of a Linux path (drive Z: is the root)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def driver_text(text):
    """A TEXT argument for brevolt_driver: non-ASCII spelt \\uXXXX, whatever the locale."""
    return "".join(c if ord(c) < 128 else "\\u%04x" % ord(c) for c in text)


class Build:
    def __init__(self, folder):
        self.folder = os.path.abspath(folder)
        self.wine = "wine"
        self.simcad = os.path.join(self.folder, "simcad", "win", "simcad.exe")
        self.brevolt = os.path.join(self.folder, "app", "brevolt.exe")
        self.driver = os.path.join(self.folder, "tests", "driver", "brevolt_driver.exe")
        self.prefix = None  # the slot's, once a scenario runs in it
        self.environment = None

    def enter(self, place):
        """Runs Wine in the slot `place` (a wine_slots.Session). The tool runs from a copy
        inside the slot's prefix, so what it leaves beside itself stays in the slot."""
        self.prefix = place.prefix
        self.environment = place.environment
        tools = os.path.join(self.prefix, "drive_c", "app")
        os.makedirs(tools, exist_ok=True)
        self.brevolt = shutil.copy2(os.path.join(self.folder, "app", "brevolt.exe"), tools)

    def tool(self, relative):
        """A build of the tool other than app/brevolt.exe, copied beside the slot's."""
        return shutil.copy2(os.path.join(self.folder, relative), os.path.dirname(self.brevolt))

    def start(self, exe, args, log_path):
        log = open(log_path, "wb")
        return subprocess.Popen([self.wine, exe] + args, stdout=log, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL, env=self.environment)

    def drive(self, verbs, timeout=120):
        """Runs brevolt_driver with the verbs; returns (exit code, parsed JSON lines, raw)."""
        args = []
        for verb in verbs:
            args += [driver_text(str(part)) for part in verb]
        result = subprocess.run([self.wine, self.driver] + args, capture_output=True,
                                timeout=timeout, stdin=subprocess.DEVNULL, env=self.environment)
        lines = []
        for raw in result.stdout.decode("utf-8", "replace").splitlines():
            raw = raw.strip()
            if raw.startswith("{"):
                try:
                    lines.append(json.loads(raw))
                except ValueError:
                    pass
        return result.returncode, lines, result.stdout.decode("utf-8", "replace") + \
            result.stderr.decode("utf-8", "replace")


# Process-id requests of a ["simcad", ...] step: the runner acts on the stand-in itself.
# Other requests ("escape", "type") are files in the output folder that simcad takes.
PROCESS_REQUESTS = ("kill", "kill-on-signal", "stop", "cont")


def act_on_simcad(checker, simcad, out, step, condition):
    """Kills, stops or continues simcad.exe by its process id (wine execs into the Windows
    process, so the id Popen gave is the stand-in's own). `condition` tracks the process:
    "running", "stopped" or "killed"."""
    request = step[1]
    if request == "kill-on-signal":
        wait_ms = int(step[2]) if len(step) > 2 else 30000
        if not wait_for(lambda: os.path.exists(os.path.join(out, "signal")) or simcad.poll() is not None,
                        wait_ms / 1000.0):
            checker.check(False, "simcad wrote no signal file within %d ms" % wait_ms)
    if request in ("kill", "kill-on-signal"):
        if simcad.poll() is None:
            os.kill(simcad.pid, signal.SIGKILL)
        try:
            simcad.wait(timeout=10)
        except subprocess.TimeoutExpired:
            checker.check(False, "simcad did not end when killed")
        return "killed"
    if request == "stop":
        os.kill(simcad.pid, signal.SIGSTOP)
        return "stopped"
    os.kill(simcad.pid, signal.SIGCONT)
    return "running"


def wait_for(predicate, seconds):
    end = time.time() + seconds
    while time.time() < end:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


# ---------------------------------------------------------------------------------------
# What the stand-in wrote
# ---------------------------------------------------------------------------------------

CALL_LINE = re.compile(r'^com: (?P<object>.+?)\.(?P<member>\w+|#-?\d+) (?P<kind>[\w|]+) '
                       r'\[(?P<args>.*)\] => (?P<result>.*) (?P<hr>\S+)$')
STRING_ARG = re.compile(r'VT_BSTR "((?:[^"\\]|\\.)*)"')


def unescape(text):
    out, i = [], 0
    table = {"n": "\n", "r": "\r", "t": "\t", "\\": "\\", '"': '"'}
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text):
            out.append(table.get(text[i + 1], text[i + 1]))
            i += 2
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def parse_calls(transcript):
    calls = []
    for line in transcript.splitlines():
        match = CALL_LINE.match(line)
        if match:
            call = match.groupdict()
            call["strings"] = [unescape(s) for s in STRING_ARG.findall(call["args"])]
            calls.append(call)
    return calls


# ---------------------------------------------------------------------------------------
# Checks
# ---------------------------------------------------------------------------------------

class Checker:
    def __init__(self, name):
        self.name = name
        self.failures = []

    def check(self, condition, message):
        if not condition:
            self.failures.append(message)
        return condition


def close_to(a, b, tolerance=1e-6):
    return abs(a - b) <= tolerance * max(1.0, abs(b))


def number_value(text):
    """A number written in a scenario: a number, or an expression such as "20000/3"."""
    if isinstance(text, (int, float)):
        return float(text)
    return float(eval(text, {"__builtins__": {}}, {}))  # scenario files are ours


def values_match(have, wanted):
    """Numbers within tolerance (lists element by element), anything else equal."""
    if isinstance(wanted, list):
        return isinstance(have, list) and len(have) == len(wanted) and \
            all(values_match(h, w) for h, w in zip(have, wanted))
    if isinstance(wanted, bool) or not isinstance(wanted, (int, float, str)) or \
            (isinstance(wanted, str) and not isinstance(have, (int, float))):
        return have == wanted
    return isinstance(have, (int, float)) and not isinstance(have, bool) and \
        close_to(have, number_value(wanted))


def entity_matches(entity, spec):
    return all(key in entity and values_match(entity[key], wanted)
               for key, wanted in spec.items() if key != "count")


def log_lines(log):
    return log.replace("\r\n", "\n").split("\n")


def check_expectations(checker, expect, log, state, calls, references, brevolt_exit, transcript="",
                       simcad_killed=False):
    lines = log_lines(log)
    for text in expect.get("log_contains", []):
        checker.check(text in log, "log lacks %r" % text)
    for text in expect.get("log_absent", []):
        checker.check(text not in log, "log has %r" % text)
    if "log_tail" in expect:
        # The last lines of the pane (a final line break ignored), exactly.
        tail = list(lines)
        while tail and tail[-1] == "":
            tail.pop()
        wanted = expect["log_tail"]
        checker.check(tail[-len(wanted):] == wanted,
                      "log ends with %r, expected %r" % (tail[-len(wanted):], wanted))

    if simcad_killed:
        # Nothing of the stand-in's survives a kill: only the log and the exit code count.
        checker.check(brevolt_exit == expect.get("exit_code", 0),
                      "brevolt exit code %r, expected %r" % (brevolt_exit, expect.get("exit_code", 0)))
        return
    if state is None:
        checker.check(False, "no state file")
        return
    layers = {layer["name"]: layer["color"] for layer in state["layers"]}
    for name, color in expect.get("layers", {}).items():
        checker.check(layers.get(name) == color, "layer %s has colour %r, expected %r" % (name, layers.get(name), color))
    states = {layer["name"]: layer for layer in state["layers"]}
    for name, wanted in expect.get("layer_states", {}).items():
        got = {key: states.get(name, {}).get(key) for key in wanted}
        checker.check(got == wanted, "layer %s is %r, expected %r" % (name, got, wanted))
    if "layer_order" in expect:
        names = [layer["name"] for layer in state["layers"]]
        checker.check(names == expect["layer_order"], "layers are %r" % names)

    live = [e for e in state["entities"] if not e["erased"]]
    if "live_counts" in expect:
        counts = {}
        for entity in live:
            counts[entity["type"]] = counts.get(entity["type"], 0) + 1
        checker.check(counts == expect["live_counts"], "live entities %r, expected %r" % (counts, expect["live_counts"]))
    for spec in expect.get("entities", []):
        found = [e for e in state["entities"] if entity_matches(e, spec)]
        wanted = spec.get("count", 1)
        checker.check(len(found) == wanted, "%d entities match %r, expected %d" % (len(found), spec, wanted))
    if "lines_in_order" in expect:
        drawn = [e for e in state["entities"] if e["type"] == "LINE"]
        wanted = expect["lines_in_order"]
        ok = len(drawn) == len(wanted) and all(entity_matches(e, w) for e, w in zip(drawn, wanted))
        checker.check(ok, "lines drawn %r, expected in order %r" %
                      ([(e.get("start"), e.get("end"), e["layer"]) for e in drawn], wanted))
    for name, value in expect.get("sysvars", {}).items():
        checker.check(state["sysvars"].get(name) == value,
                      "system variable %s is %r, expected %r" % (name, state["sysvars"].get(name), value))

    sent = [c["strings"][0] for c in calls if c["member"] == "SendCommand" and c["strings"]]
    if "commands" in expect:
        checker.check(sent == expect["commands"], "commands received %r, expected %r" % (sent, expect["commands"]))
    members = [c["member"] for c in calls]
    for member in expect.get("calls_absent", []):
        checker.check(member not in members, "%s was called" % member)
    for spec in expect.get("calls", []):
        found = [c for c in calls if all(c.get(k) == v for k, v in spec.items() if k != "count")]
        wanted = spec.get("count")
        if wanted is None:
            checker.check(len(found) > 0, "no call like %r" % spec)
        else:
            checker.check(len(found) == wanted, "%d calls like %r, expected %d" % (len(found), spec, wanted))
    if "call_sequence" in expect:
        # These members, in this order, as a subsequence of every call received.
        wanted = expect["call_sequence"]
        got = ["%s.%s %s" % (c["object"].split(" ")[0], c["member"], c["kind"]) for c in calls]
        position = 0
        for item in got:
            if position < len(wanted) and item == wanted[position]:
                position += 1
        checker.check(position == len(wanted),
                      "call sequence %r not found in order (stopped at %r) in %r" %
                      (wanted, wanted[position] if position < len(wanted) else None, got))

    if "transcript_in_order" in expect:
        # Each text on a transcript line of its own, after the line of the text before it.
        wanted = expect["transcript_in_order"]
        position = 0
        for line in transcript.splitlines():
            if position < len(wanted) and wanted[position] in line:
                position += 1
        checker.check(position == len(wanted), "transcript lacks %r after %r" %
                      (wanted[position] if position < len(wanted) else None, wanted[:position]))

    if references is None:
        checker.check(False, "no reference report")
    elif not expect.get("allow_held", False):
        checker.check(references["held"] == [], "references still held: %r" % references["held"])
    checker.check(brevolt_exit == expect.get("exit_code", 0),
                  "brevolt exit code %r, expected %r" % (brevolt_exit, expect.get("exit_code", 0)))


def check_dxf_output(checker, path, state):
    """The DXF the stand-in wrote opens in ezdxf and holds what the state file says."""
    try:
        import ezdxf
    except ImportError:
        return  # no reader here: the state file's checks stand alone
    if state is None:
        return
    try:
        doc = ezdxf.readfile(path)
    except (OSError, ezdxf.DXFError) as error:
        checker.check(False, "the written DXF does not open: %s" % error)
        return
    # A layer that is off has its colour negative in the DXF.
    layers = {layer.dxf.name: (abs(layer.dxf.color), layer.is_on(), layer.is_frozen(), layer.is_locked())
              for layer in doc.layers}
    for layer in state["layers"]:
        wanted = (layer["color"], layer["on"], layer["frozen"], layer["locked"])
        checker.check(layers.get(layer["name"]) == wanted,
                      "DXF layer %s has colour, on, frozen, locked %r, the state %r" %
                      (layer["name"], layers.get(layer["name"]), wanted))
    written = sorted((e.dxftype(), e.dxf.layer) for e in doc.modelspace())
    live = sorted((e["type"], e["layer"]) for e in state["entities"]
                  if not e["erased"] and e.get("space") != "paper")  # a layout's are not model space's
    checker.check(written == live, "DXF entities %r, live in the state %r" % (written, live))


# ---------------------------------------------------------------------------------------
# brevolt's surroundings: its environment, a handle log left from an earlier run
# ---------------------------------------------------------------------------------------

def start_brevolt(build, scenario, work):
    """brevolt.exe; with "brevolt_env" through a batch file that sets those variables first,
    since Wine gives a process started from Linux the TMP and TEMP of its registry."""
    log = os.path.join(work, "brevolt.log")
    exe = build.tool(scenario["brevolt_exe"]) if "brevolt_exe" in scenario else build.brevolt
    variables = scenario.get("brevolt_env")
    if not variables:
        return build.start(exe, [], log)
    launcher = os.path.join(work, "brevolt.cmd")
    with open(launcher, "w", encoding="ascii", newline="\r\n") as f:
        f.write("@echo off\n")
        for name, value in variables.items():
            f.write("set %s=%s\n" % (name, value))
        f.write('"%s"\n' % windows_path(exe))
    return build.start("cmd", ["/c", windows_path(launcher)], log)


def place_stale_handle_log(build, spec):
    """"stale_handle_log" {"text", "read_only"}: that file as earthwork_handles.txt in the
    prefix's temporary folder before brevolt starts. Returns its path, or None."""
    if not spec:
        return None
    folders = glob.glob(os.path.join(build.prefix, "drive_c", "users", "*", "[Tt]emp"))
    if not folders:
        return None
    path = os.path.join(folders[0], "earthwork_handles.txt")
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(spec["text"])
    if spec.get("read_only"):
        os.chmod(path, 0o444)  # Wine shows it read-only
    return path


def act_on_handle_log(checker, build, step, replaced):
    """["handle-log", ACTION, ...]: another program's hand on the handle log in the prefix's
    temporary folder while brevolt waits; the log must exist. "append" TEXT appends TEXT (line
    ends as written), "delete" deletes the file, "truncate" cuts it to nothing in place,
    "replace-with-folder" deletes it and makes a folder of its name (noted in `replaced`, for
    remove_replaced_handle_logs); "wait-records" N MS waits up to MS until the log holds N
    records (lines not starting with "#"), so a later step acts after the command's own."""
    folders = glob.glob(os.path.join(build.prefix, "drive_c", "users", "*", "[Tt]emp"))
    path = os.path.join(folders[0], "earthwork_handles.txt") if folders else None
    action = step[1] if len(step) > 1 else None
    if action == "wait-records" and len(step) > 3 and path is not None:
        deadline = time.time() + step[3] / 1000.0
        while True:
            try:
                with open(path, encoding="utf-8", errors="replace") as f:
                    records = [l for l in f.read().splitlines() if l and not l.startswith("#")]
            except OSError:
                records = []
            if len(records) >= step[2] or time.time() > deadline:
                break
            time.sleep(0.05)
        checker.check(len(records) >= step[2],
                      "the handle log held %d records, not %d, within %d ms" % (len(records), step[2], step[3]))
        return
    known = action in ("append", "delete", "truncate", "replace-with-folder") and \
        (action != "append" or len(step) > 2)
    if not known or path is None or not os.path.isfile(path):
        checker.check(False, "no handle log to act on, or no such action: %r" % step)
        return
    if action == "append":
        with open(path, "a", encoding="utf-8", newline="") as f:
            f.write(step[2])
    elif action == "delete":
        os.remove(path)
    elif action == "truncate":
        with open(path, "r+b") as f:
            f.truncate(0)
    else:
        os.remove(path)
        os.mkdir(path)
        replaced.append(path)


def remove_replaced_handle_logs(checker, replaced):
    """The folders a "replace-with-folder" step made must still stand at the end (brevolt
    removes no folder of another program's); they are removed so that later scenarios find
    none."""
    for path in replaced:
        checker.check(os.path.isdir(path), "the folder put in the handle log's place is gone")
        shutil.rmtree(path, ignore_errors=True)


def remove_stale_handle_log(checker, path, spec):
    """Checks that the stale log is as it was placed (nothing appended, nothing cut), then
    removes it so that later scenarios find none."""
    if path is None:
        if spec:
            checker.check(False, "no temporary folder in the prefix for the stale handle log")
        return
    try:
        with open(path, encoding="utf-8", newline="") as f:
            checker.check(f.read() == spec["text"], "the stale handle log was changed")
        os.chmod(path, 0o644)
        os.remove(path)
    except OSError as error:
        checker.check(False, "the stale handle log: %s" % error)


# ---------------------------------------------------------------------------------------
# One scenario
# ---------------------------------------------------------------------------------------

# ---------------------------------------------------------------------------------------
# Button ③'s sheet: the drawing in a folder of the scenario's own, Documents redirected
# ---------------------------------------------------------------------------------------

SHEET_SUFFIX = "_土量集計.csv"
SHELL_FOLDERS = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Explorer\User Shell Folders"


def sheet_name(drawing_name):
    return os.path.splitext(drawing_name)[0] + SHEET_SUFFIX


def redirect_documents(build, folder):
    """Points the slot prefix's Documents folder (User Shell Folders, Personal) at `folder`, so
    a sheet for a drawing never saved lands there and not in the Linux home Wine links it to.
    Returns what to restore: (type, value) or None."""
    query = subprocess.run([build.wine, "reg", "query", SHELL_FOLDERS, "/v", "Personal"],
                           capture_output=True, text=True, stdin=subprocess.DEVNULL, env=build.environment)
    saved = None
    for line in query.stdout.splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3 and parts[0] == "Personal":
            saved = (parts[1], parts[2])
    subprocess.run([build.wine, "reg", "add", SHELL_FOLDERS, "/v", "Personal", "/t", "REG_SZ",
                    "/d", windows_path(folder), "/f"], capture_output=True, stdin=subprocess.DEVNULL,
                   env=build.environment)
    return saved


def restore_documents(build, saved):
    if saved is None:
        subprocess.run([build.wine, "reg", "delete", SHELL_FOLDERS, "/v", "Personal", "/f"],
                       capture_output=True, stdin=subprocess.DEVNULL, env=build.environment)
    else:
        subprocess.run([build.wine, "reg", "add", SHELL_FOLDERS, "/v", "Personal", "/t", saved[0],
                        "/d", saved[1], "/f"], capture_output=True, stdin=subprocess.DEVNULL,
                       env=build.environment)


def place_sheet_before(folder, drawing_name, spec):
    """"sheet_before" {"text", "read_only"}: an older sheet beside the drawing."""
    if not spec:
        return None
    path = os.path.join(folder, sheet_name(drawing_name))
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(spec["text"])
    if spec.get("read_only"):
        os.chmod(path, 0o444)
    return path


def check_sheets(checker, expect, scenario, folders, drawing_name, out, log, before):
    """The sheet where the scenario wants it (computed from the saved drawing), and no
    other sheet or temporary file in the drawing's folder or Documents."""
    spec = expect.get("quantity_sheet")
    wanted = None
    if spec is not None:
        name = spec.get("drawing_name", drawing_name)  # the document's Name, when not the file's
        wanted = os.path.join(folders[spec.get("in", "drawing")], sheet_name(name))
        quantity_sheet_check.check_sheet(checker, wanted, os.path.join(out, "drawing.dxf"), name,
                                         log, dict(spec, file=sheet_name(name)))
    for folder in folders.values():
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            if path in (wanted, before) or name == drawing_name:
                continue
            checker.check(False, "%s left in %s" % (name, folder))
    if before:
        spec = scenario["sheet_before"]
        with open(before, encoding="utf-8", newline="") as f:
            checker.check(f.read() == spec["text"], "the older sheet was changed")
        os.chmod(before, 0o644)


def read_json(path):
    try:
        with open(path, encoding="utf-8") as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def run_scenario(build, path, work_root, variant=None):
    with open(path, encoding="utf-8") as f:
        scenario = json.load(f)
    name = os.path.splitext(os.path.basename(path))[0]
    simcad_options = list(scenario.get("simcad", []))
    if variant is not None:
        # The same scenario against the stand-in with that variant's options added.
        variants = scenario.get("variants", {})
        if variant not in variants:
            print("FAIL %s@%s — the scenario has no such variant" % (name, variant))
            return False
        simcad_options += variants[variant]
        name += "@" + variant
    checker = Checker(name)
    work = os.path.join(work_root, name)
    shutil.rmtree(work, ignore_errors=True)
    out = os.path.join(work, "out")
    os.makedirs(out)

    drawing = os.path.normpath(os.path.join(os.path.dirname(path), "..", "fixtures", scenario["drawing"]))
    # "drawing_copy": the drawing opened from a folder of the scenario's own, where button ③
    # writes its sheet; "documents_folder": Documents redirected to one for the run.
    folders = {}
    if scenario.get("drawing_copy"):
        folders["drawing"] = os.path.join(work, "drawing")
        os.makedirs(folders["drawing"])
        drawing = shutil.copy(drawing, folders["drawing"])
    drawing_name = os.path.basename(drawing)
    documents_saved = False
    if scenario.get("documents_folder"):
        folders["documents"] = os.path.join(work, "documents")
        os.makedirs(folders["documents"])
        documents_saved = redirect_documents(build, folders["documents"])
    sheet_before = place_sheet_before(folders.get("drawing", work), drawing_name,
                                      scenario.get("sheet_before"))
    timing = []
    script = os.path.join(work, "input.txt")
    with open(script, "w", encoding="utf-8") as f:
        f.write("\n".join(scenario.get("input", [])) + "\n")

    simcad_args = [windows_path(drawing), "--input", windows_path(script), "--out", windows_path(out)]
    simcad_args += [str(a) for a in simcad_options]
    started = time.time()
    simcad_log = os.path.join(work, "simcad.log")
    simcad = build.start(build.simcad, simcad_args, simcad_log)
    ready_or_ended = lambda: os.path.exists(os.path.join(out, "ready")) or simcad.poll() is not None
    wait_for(ready_or_ended, 30)
    if simcad.poll() == 1 and not os.path.exists(os.path.join(out, "ready")) and \
            os.path.getsize(simcad_log) == 0:
        # Wine's loader gave up before the stand-in ran (the stand-in's own failures exit 2
        # and say why); seen once in hundreds of starts on a loaded machine. Once more.
        print("simcad: Wine ended its start with exit code 1 and no output after %.1f s; started again"
              % (time.time() - started))
        started = time.time()
        simcad = build.start(build.simcad, simcad_args, simcad_log)
    if not wait_for(ready_or_ended, 30):
        checker.check(False, "simcad did not become ready")
    elif simcad.poll() is not None and not os.path.exists(os.path.join(out, "ready")):
        checker.check(False, "simcad ended before it was ready, exit code %r after %.1f s" %
                      (simcad.returncode, time.time() - started))
    if simcad.poll() is None:
        running_in = wine_slots.prefix_of(simcad.pid)
        checker.check(running_in == build.prefix,
                      "simcad runs in the prefix %r, not in the slot's %r" % (running_in, build.prefix))
    brevolt = None
    brevolt_exit = None
    log = ""
    simcad_condition = "running"
    stale_log = place_stale_handle_log(build, scenario.get("stale_handle_log"))
    replaced_logs = []  # folders made by ["handle-log", "replace-with-folder"]
    if simcad.poll() is None:
        brevolt = start_brevolt(build, scenario, work)
        # Driver verbs run in one driver call each stretch; a ["simcad", REQUEST] step
        # between them asks the stand-in (e.g. "escape": Esc pressed in AutoCAD), or acts on
        # its process ("kill", "kill-on-signal", "stop", "cont").
        stretches, current = [], [["wait-window", 20000]]
        for verb in scenario.get("driver", []):
            if verb and verb[0] in ("simcad", "handle-log", "time"):
                stretches += [current, verb]
                current = []
            else:
                current.append(verb)
        stretches.append(current)
        code, lines, raw = 0, [], ""
        for stretch in stretches:
            if code != 0 or not stretch:
                continue
            if stretch[0] == "handle-log":
                act_on_handle_log(checker, build, stretch, replaced_logs)
                continue
            if stretch[0] == "time":  # ["time", LABEL]: the time since the last mark
                timing.append((stretch[1], time.time()))
                continue
            if stretch[0] == "simcad" and stretch[1] in PROCESS_REQUESTS:
                simcad_condition = act_on_simcad(checker, simcad, out, stretch, simcad_condition)
                continue
            if stretch[0] == "simcad":
                request = os.path.join(out, stretch[1])
                # "type": the text the person types once the command line is idle
                with open(request, "w", encoding="utf-8", newline="") as f:
                    f.write(str(stretch[2]) if stretch[1] == "type" and len(stretch) > 2 else "")
                if not wait_for(lambda: not os.path.exists(request), 30 if stretch[1] == "type" else 10):
                    checker.check(False, "simcad did not take the request %r" % stretch[1])
                continue
            code, more, text = build.drive(stretch)
            lines += more
            raw += text
        with open(os.path.join(work, "driver.log"), "w", encoding="utf-8") as f:
            f.write(raw)
        checker.check(code == 0, "driver verbs failed: %s" % raw.strip()[-400:])
        for line in lines:  # a scenario's own wait-exit (brevolt closed by its verbs)
            if "exit" in line:
                brevolt_exit = line["exit"]
        finish = [["log-json"]]
        if not scenario.get("brevolt_exits_itself", False):
            finish.append(["close"])
        finish.append(["wait-exit", 20000])
        code, lines, raw = build.drive(finish)
        with open(os.path.join(work, "driver-finish.log"), "a", encoding="utf-8") as f:
            f.write(raw)
        for line in lines:
            if "log" in line:
                log = line["log"]
            if "exit" in line:
                brevolt_exit = line["exit"]
        with open(os.path.join(work, "brevolt-log.txt"), "w", encoding="utf-8") as f:
            f.write(log)
        try:
            brevolt.wait(timeout=20)
        except subprocess.TimeoutExpired:
            brevolt.kill()
            checker.check(False, "brevolt did not exit")
    simcad_killed = simcad_condition == "killed"
    if simcad_condition == "stopped":
        os.kill(simcad.pid, signal.SIGCONT)
    if not simcad_killed:
        # The stand-in writes its outputs when asked to quit.
        open(os.path.join(out, "quit"), "w").close()
        try:
            simcad.wait(timeout=30)
        except subprocess.TimeoutExpired:
            simcad.kill()
            checker.check(False, "simcad did not quit")
    state = read_json(os.path.join(out, "state.json"))
    references = read_json(os.path.join(out, "references.json"))
    transcript = ""
    if os.path.exists(os.path.join(out, "transcript.txt")):
        with open(os.path.join(out, "transcript.txt"), encoding="utf-8") as f:
            transcript = f.read()
    calls = parse_calls(transcript)
    check_expectations(checker, scenario.get("expect", {}), log, state, calls, references, brevolt_exit,
                       transcript, simcad_killed)
    if documents_saved is not False:
        restore_documents(build, documents_saved)
    if folders:
        check_sheets(checker, scenario.get("expect", {}), scenario, folders, drawing_name, out, log,
                     sheet_before)
    for (_, earlier), (label, at) in zip(timing, timing[1:]):
        print("time: %s %.2f s" % (label, at - earlier))
        with open(os.path.join(work, "timing.txt"), "a", encoding="utf-8") as f:
            f.write("%s %.2f s\n" % (label, at - earlier))
    if not simcad_killed:
        check_dxf_output(checker, os.path.join(out, "drawing.dxf"), state)
    remove_replaced_handle_logs(checker, replaced_logs)
    for pattern in scenario.get("expect", {}).get("prefix_files_absent", []):  # under drive_c
        left = glob.glob(os.path.join(build.prefix, "drive_c", pattern))
        checker.check(not left, "files left in the Wine prefix: %s" % left)
    for left in scenario.get("expect", {}).get("files_absent_beside_brevolt", []):
        checker.check(not os.path.exists(os.path.join(os.path.dirname(build.brevolt), left)),
                      "%s left beside brevolt.exe" % left)
    remove_stale_handle_log(checker, stale_log, scenario.get("stale_handle_log"))
    elapsed = time.time() - started
    if checker.failures:
        # The slot's prefix is copied afresh for the next test: keep its temporary folder.
        for temp in glob.glob(os.path.join(build.prefix, "drive_c", "users", "*", "[Tt]emp")):
            shutil.copytree(temp, os.path.join(work, "prefix-temp"), symlinks=True, dirs_exist_ok=True)
        print("FAIL %s (%.1f s) — outputs in %s" % (name, elapsed, work))
        for failure in checker.failures:
            print("  - " + failure)
    else:
        print("ok   %s (%.1f s)" % (name, elapsed))
    sys.stdout.flush()
    return not checker.failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", help="folder for the scenarios' outputs")
    parser.add_argument("--slot", type=int, help="the Wine slot to run in (default: the one ctest gave)")
    parser.add_argument("--variant", help="run the scenarios' variant of that name (their \"variants\")")
    parser.add_argument("scenarios", nargs="+")
    options = parser.parse_args()
    build = Build(options.build)
    work = options.work or os.path.join(build.folder, "e2e-work")
    os.makedirs(work, exist_ok=True)
    try:
        slot = options.slot if options.slot is not None else wine_slots.slot_from_environment()
    except wine_slots.SlotError as error:
        print("FAIL %s" % error)
        return 1
    results = []
    for path in options.scenarios:
        with wine_slots.session(build.folder, slot) as place:
            build.enter(place)
            print("slot %d: %s" % (slot, build.prefix))
            results.append(run_scenario(build, path, work, options.variant))
    failed = results.count(False)
    print("%d of %d scenarios passed" % (len(results) - failed, len(results)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
