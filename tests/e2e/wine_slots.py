#!/usr/bin/python3
"""Wine slots: the prefixes the end-to-end tests run in, several at once.

One stand-in can hold AutoCAD's ProgID and its entry in the running object table per
prefix, so each test that starts one runs in a slot of its own, which ctest hands out
(the resource "wine_slot", RESOURCE_GROUPS and the slots file ctest reads, written
at configure time). Under BUILD/wine-slots:

    template/     a prefix made by scripts/wine-prefix.sh
    N/pristine/   slot N as made once per build: a copy of the template with the stand-in's
                  ProgID registered in it
    N/prefix/     what a test runs in: a fresh copy of N/pristine at each start, with its
                  own wineserver and its own Xvfb display
    N.lock        held by the test using slot N

A test starts from its slot as it was made: processes still running in the slot's prefix
(a stopped or killed stand-in's leftovers, a wineserver) are ended first, and the prefix is
copied afresh, so nothing of one test's (its temporary folder, registry changes, files
beside the tool) reaches the next. The copies hard-link the template's program files
(DLLs, executables, NLS tables, fonts), which nothing writes, and copy everything else.

usage: wine_slots.py setup --build BUILD_DIR [--count N]   (the fixture test: every slot)
       wine_slots.py run --build BUILD_DIR -- EXE [ARGS...] (EXE under Wine in the test's slot)
"""

import argparse
import concurrent.futures
import contextlib
import ctypes
import fcntl
import os
import shutil
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", ".."))
RESOURCE = "wine_slot"
SLOT_VARIABLE = "CTEST_RESOURCE_GROUP_0_" + RESOURCE.upper()
SLOT_COUNT_FILE = "wine-slot-count"
# Program files that only Wine's prefix update replaces: hard-linked into the copies.
LINKED_SUFFIXES = (".dll", ".exe", ".drv", ".sys", ".ocx", ".cpl", ".acm", ".ax", ".nls",
                   ".tlb", ".ttf", ".ttc", ".fon", ".ds", ".vxd", ".msstyles", ".mui", ".com")
BASE_ENVIRONMENT = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}


class SlotError(Exception):
    pass


def slots_folder(build):
    return os.path.join(os.path.abspath(build), "wine-slots")


def template_prefix(build):
    return os.path.join(slots_folder(build), "template")


def slot_folder(build, slot):
    return os.path.join(slots_folder(build), str(slot))


def slot_from_environment(environment=None):
    """The slot ctest gave this test: CTEST_RESOURCE_GROUP_0_WINE_SLOT is "id:N,slots:1".
    Raises SlotError when there is none."""
    environment = os.environ if environment is None else environment
    text = environment.get(SLOT_VARIABLE, "")
    fields = dict(part.split(":", 1) for part in text.split(",") if ":" in part)
    if not fields.get("id", "").isdigit():
        raise SlotError("no Wine slot given (%s is %r): run it with ctest --preset windows, or "
                        "ctest --resource-spec-file BUILD/wine-slots.json, or name a slot with "
                        "--slot N" % (SLOT_VARIABLE, text))
    return int(fields["id"])


# ---------------------------------------------------------------------------------------
# Copies of prefixes
# ---------------------------------------------------------------------------------------

def copy_prefix(source, target):
    """A copy of the prefix `source` at `target` (which must not exist): program files
    hard-linked, everything else copied, symbolic links kept as links."""
    def copy(path, destination):
        if path.lower().endswith(LINKED_SUFFIXES) and not os.path.islink(path):
            try:
                os.link(path, destination)
                return destination
            except OSError:
                pass
        return shutil.copy2(path, destination, follow_symlinks=False)
    shutil.copytree(source, target, symlinks=True, copy_function=copy)


def remove_tree(path):
    """Removes `path`, also read-only files and folders a test left in it."""
    def writable_then_retry(function, failed, _):
        parent = os.path.dirname(failed)
        for item in (parent, failed):
            try:
                if not os.path.islink(item):
                    os.chmod(item, 0o755)
            except OSError:
                pass
        function(failed)
    if os.path.lexists(path):
        shutil.rmtree(path, onerror=writable_then_retry)


# ---------------------------------------------------------------------------------------
# Processes of a prefix
# ---------------------------------------------------------------------------------------

def processes_of(prefix):
    """Ids of the processes whose environment names `prefix` as WINEPREFIX: everything
    Wine started in it (programs, services, its wineserver)."""
    wanted = b"WINEPREFIX=" + os.fsencode(prefix) + b"\0"
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as f:
                environ = f.read()
        except OSError:
            continue
        if (b"\0" + environ).find(b"\0" + wanted) >= 0:
            found.append(int(entry))
    return found


def prefix_of(pid):
    """The WINEPREFIX a running process was started with, or None."""
    try:
        with open("/proc/%d/environ" % pid, "rb") as f:
            for item in f.read().split(b"\0"):
                if item.startswith(b"WINEPREFIX="):
                    return os.fsdecode(item[len(b"WINEPREFIX="):])
    except OSError:
        pass
    return None


def end_prefix(prefix, environment, grace=15.0):
    """Ends everything running in `prefix`: its wineserver is told to kill its clients and
    quit, then whatever is left (a stopped process, one the server lost) is killed.
    Returns the ids of processes that did not end."""
    if os.path.isdir(prefix):
        subprocess.run(["wineserver", "-k"], env=environment, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            subprocess.run(["wineserver", "-w"], env=environment, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=grace)
        except subprocess.TimeoutExpired:
            pass
    end = time.time() + grace
    left = processes_of(prefix)
    while left and time.time() < end:
        for pid in left:
            for sig in (signal.SIGCONT, signal.SIGKILL):
                try:
                    os.kill(pid, sig)
                except OSError:
                    pass
        time.sleep(0.1)
        left = processes_of(prefix)
    return left


def remove_server_folder(prefix):
    """The folder the prefix's ended wineserver leaves (its lock file) in Wine's temporary
    folder, named by the prefix folder's device and inode: a fresh copy of the prefix has a
    new one, so each would stay behind."""
    try:
        with open(os.path.join(prefix, "wineserver")) as f:
            parent = f.read().strip()
        where = os.stat(prefix)
    except OSError:
        return
    if not parent or "/" in parent or parent.startswith("."):
        return
    folder = os.path.join("/tmp", parent, "server-%x-%x" % (where.st_dev, where.st_ino))
    try:
        if set(os.listdir(folder)) <= {"lock"}:
            shutil.rmtree(folder, ignore_errors=True)
    except OSError:
        pass


def prefix_environment(prefix, display=None):
    environment = dict(os.environ)
    environment.update(BASE_ENVIRONMENT)
    environment["WINEPREFIX"] = prefix
    if display is not None:
        environment["DISPLAY"] = display
    return environment


def end_with_parent():
    """In a child before exec: it gets SIGTERM when this process dies (a test killed at its
    time-out leaves no display behind)."""
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


@contextlib.contextmanager
def xvfb_display():
    """A private Xvfb for the block: yields its DISPLAY (Xvfb picks a free number)."""
    reader, writer = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(writer), "-screen", "0", "1280x1024x24",
                               "-nolisten", "tcp"], pass_fds=(writer,), stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              preexec_fn=end_with_parent)
    os.close(writer)
    number = b""
    with os.fdopen(reader, "rb") as f:
        number = f.readline().strip()
    try:
        if not number.isdigit():
            raise SlotError("Xvfb did not start (exit code %r)" % server.poll())
        yield ":" + number.decode()
    finally:
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


# ---------------------------------------------------------------------------------------
# The pool
# ---------------------------------------------------------------------------------------

def template_stamp(build):
    ready = os.path.join(template_prefix(build), ".brevolt-ready")
    return str(os.stat(ready).st_mtime_ns) if os.path.exists(ready) else None


def make_template(build):
    subprocess.run([os.path.join(ROOT, "scripts", "wine-prefix.sh"), template_prefix(build)],
                   check=True, stdin=subprocess.DEVNULL)


def make_pristine(build, slot, display):
    """Slot N's pristine prefix from the template, with the stand-in's ProgID registered,
    unless it is there already for this template."""
    folder = slot_folder(build, slot)
    pristine = os.path.join(folder, "pristine")
    stamp_path = os.path.join(folder, "pristine.stamp")
    stamp = template_stamp(build)
    if os.path.exists(stamp_path) and os.path.isdir(pristine):
        with open(stamp_path) as f:
            if f.read() == stamp:
                return
    os.makedirs(folder, exist_ok=True)
    environment = prefix_environment(pristine, display)
    end_prefix(pristine, environment)
    remove_tree(pristine)
    with contextlib.suppress(FileNotFoundError):
        os.remove(stamp_path)
    copy_prefix(template_prefix(build), pristine)
    simcad = os.path.join(os.path.abspath(build), "simcad", "win", "simcad.exe")
    subprocess.run(["wine", simcad, "--register"], env=environment, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
    # The registry reaches the prefix's files when its wineserver ends by itself.
    subprocess.run(["wineserver", "-w"], env=environment, timeout=300)
    with open(os.path.join(pristine, "system.reg"), encoding="utf-8", errors="replace") as f:
        if "AutoCAD.Application" not in f.read():
            raise SlotError("slot %d: the stand-in's registration is not in its registry" % slot)
    with open(stamp_path, "w") as f:
        f.write(stamp)


def slot_count(build):
    with open(os.path.join(os.path.abspath(build), SLOT_COUNT_FILE)) as f:
        return int(f.read().strip())


def setup(build, count):
    """The template and every slot's pristine prefix (each slot under its lock)."""
    make_template(build)

    def make(slot):
        with slot_lock(build, slot):
            make_pristine(build, slot, display)
    with xvfb_display() as display, concurrent.futures.ThreadPoolExecutor(count) as pool:
        list(pool.map(make, range(count)))  # raises what a slot raised
    print("%d Wine slots ready in %s" % (count, slots_folder(build)))


@contextlib.contextmanager
def slot_lock(build, slot):
    os.makedirs(slots_folder(build), exist_ok=True)
    with open(os.path.join(slots_folder(build), "%d.lock" % slot), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


class Session:
    """A test's place in slot N: the prefix, and the environment that runs Wine in it."""

    def __init__(self, slot, prefix, environment):
        self.slot = slot
        self.prefix = prefix
        self.environment = environment


@contextlib.contextmanager
def session(build, slot):
    """Slot N for the block: its leftovers ended, its prefix copied afresh from the slot's
    pristine one, a wineserver and an Xvfb of its own; everything ended afterwards."""
    folder = slot_folder(build, slot)
    pristine = os.path.join(folder, "pristine")
    prefix = os.path.join(folder, "prefix")
    with slot_lock(build, slot):
        if not os.path.isdir(pristine):
            make_template(build)
            with xvfb_display() as display:
                make_pristine(build, slot, display)
        left = end_prefix(prefix, prefix_environment(prefix))
        if left:
            # Still running after SIGKILL: leave that copy to them, the test gets a new one
            # (another folder is another wineserver).
            os.rename(prefix, "%s.stuck-%d" % (prefix, time.time()))
            print("slot %d: processes %r did not end; the slot is reset" % (slot, left))
        for stale in os.listdir(folder):
            if stale.startswith("prefix.stuck-") and not processes_of(os.path.join(folder, stale)):
                remove_tree(os.path.join(folder, stale))
        remove_tree(prefix)
        copy_prefix(pristine, prefix)
        with xvfb_display() as display:
            environment = prefix_environment(prefix, display)
            try:
                subprocess.Popen(["wineserver", "-p"], env=environment, stdin=subprocess.DEVNULL,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).wait(timeout=30)
                # Wine's own services start now, detached from the test's output pipes.
                subprocess.run(["wine", "cmd", "/c", "exit"], env=environment, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)
                yield Session(slot, prefix, environment)
            finally:
                left = end_prefix(prefix, environment)
                if left:
                    print("slot %d: processes %r did not end" % (slot, left))
                else:
                    remove_server_folder(prefix)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("command", choices=("setup", "run"))
    parser.add_argument("--build", required=True)
    parser.add_argument("--count", type=int, help="slots to make (default: the build's pool size)")
    parser.add_argument("--slot", type=int, help="the slot to run in (default: the one ctest gave)")
    arguments = sys.argv[1:]
    program = arguments[arguments.index("--") + 1:] if "--" in arguments else []
    options = parser.parse_args(arguments[:len(arguments) - len(program) - (1 if program else 0)])
    if options.command == "setup":
        setup(options.build, options.count or slot_count(options.build))
        return 0
    if not program:
        parser.error("run: no program after --")
    try:
        slot = options.slot if options.slot is not None else slot_from_environment()
    except SlotError as error:
        print("wine_slots: %s" % error, file=sys.stderr)
        return 2
    with session(options.build, slot) as place:
        return subprocess.run(["wine"] + program, env=place.environment, stdin=subprocess.DEVNULL).returncode


if __name__ == "__main__":
    sys.exit(main())
