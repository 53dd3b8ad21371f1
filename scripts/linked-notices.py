#!/usr/bin/env python3
"""Which notices brevolt.exe needs, from the linker's map, against the notices file.

  linked-notices.py MAP NOTICES

MAP is the GNU linker's map of the executable (-Map); its first part lists every archive
member the link took and why, and its LOAD lines the object files given. Every part that
comes from outside the build folder belongs to one or more notice sections (by archive and
member, from the Debian copyright files of the toolchain); a part of no known project
fails. NOTICES is the text file of the package, one section per "==== ID: title" line.
The check passes when the file has exactly the sections the link needs, none missing, none
for a library that is not linked, and when every library or object file a section's
"Parts in brevolt.exe:" paragraph names is one the link took something from (a library
the linker was only given, such as libmoldname.a, is not named).
"""
import os
import re
import sys

# libmingwex.a members by source file, where Debian's copyright file gives a licence of its
# own; every other member of the MinGW-w64 runtime falls under the project's ZPL.
GDTOA = {"dmisc", "dtoa", "g__fmt", "g_dfmt", "g_ffmt", "g_xfmt", "gdtoa", "gethex", "gmisc",
         "hd_init", "hexnan", "misc", "smisc", "strtodg", "strtodnrp", "strtof", "strtopx",
         "sum", "ulp", "qnan", "mingw_pformat", "mingw_pformatw"}
GAY = {"qnan", "strtodnrp"}
MARSHALL = {"basename", "dirname", "mingw_fprintf", "mingw_pformat", "mingw_pformatw",
            "mingw_printf", "mingw_snprintf", "mingw_sprintf", "mingw_vfprintf",
            "mingw_vprintf", "mingw_vsnprintf", "mingw_vsnprintfw", "mingw_vsprintf"}
SUN = {"s_erf", "sf_erf", "e_fmod", "e_fmodf", "e_pow", "e_powf", "e_remainder", "e_remainderf"}
NETBSD = {"getopt"}
BERKELEY = {"gmon", "strtok_r"}

# Notices a section must hold besides its project's own: files of the library that carry
# another licence (winpthreads' pthread.h, in Debian's copyright file).
REQUIRED_TEXT = {"winpthreads": ["Copyright (c) 2010 Lockless Inc.", "Neither the name of Lockless Inc."]}

GCC_PARTS = {"libgcc.a", "libgcc_eh.a", "crtbegin.o", "crtend.o", "libstdc++.a", "libsupc++.a"}
MINGW_PARTS = {"crt2.o", "crtexe.o", "libmingw32.a", "libmingwex.a", "libmoldname.a"}


def sections_for(archive, member):
    """The notice sections one linked part needs; None for a part of no known project."""
    name = os.path.basename(archive)
    if name in GCC_PARTS:
        return {"gcc-runtime"}
    if name in ("libpthread.a", "libwinpthread.a"):
        return {"winpthreads"}
    if name in MINGW_PARTS or (name.startswith("lib") and name.endswith(".a") and
                               "/x86_64-w64-mingw32/lib/" in archive.replace("\\", "/")):
        # Import libraries and the runtime proper; members named lib64_libmingwex_a-FILE.o.
        stem = re.sub(r"^lib\d*_lib\w+?_a-", "", os.path.splitext(member or "")[0])
        needed = {"mingw-w64"}
        if stem in GDTOA:
            needed.add("gdtoa")
        if stem in GAY:
            needed.add("gdtoa-gay")
        if stem in MARSHALL:
            needed.add("mingw-printf")
        if stem in SUN:
            needed.add("sun-math")
        if stem in NETBSD:
            needed.add("netbsd-getopt")
        if stem in BERKELEY:
            needed.add("berkeley")
        return needed
    return None


def linked_parts(map_text, build_dir):
    """(archive, member) of every part the link took from outside the build folder."""
    parts = set()
    lines = map_text.splitlines()
    in_members = False
    for line in lines:
        if line.startswith("Archive member included"):
            in_members = True
            continue
        if in_members and (line.startswith("Discarded input sections") or
                           line.startswith("Allocating common symbols") or
                           line.startswith("Memory Configuration")):
            in_members = False
        if in_members:
            m = re.match(r"^(\S+\.a)\(([^)]+)\)", line)
            if m:
                parts.add((os.path.normpath(m.group(1)), m.group(2)))
        m = re.match(r"^LOAD (\S+)$", line)
        if m and m.group(1).endswith(".o"):
            parts.add((os.path.normpath(m.group(1)), None))
    return {(a, mem) for a, mem in parts
            if os.path.isabs(a) and not a.startswith(os.path.abspath(build_dir) + os.sep)}


def named_parts(notices_text):
    """The library and object file names in the notices' "Parts in brevolt.exe:" paragraphs."""
    names = set()
    for paragraph in re.split(r"\n\s*\n", notices_text):
        if paragraph.startswith("Parts in brevolt.exe:"):
            names |= set(re.findall(r"\b[\w+]+\.[ao]\b", paragraph))
    return names


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    map_path, notices_path = argv
    with open(map_path, encoding="utf-8", errors="replace") as f:
        parts = linked_parts(f.read(), os.path.dirname(os.path.abspath(map_path)))
    if not parts:
        sys.exit(f"linked-notices: no part from outside the build in {map_path}: not a link map?")
    needed, unknown = {}, []
    for archive, member in sorted(parts, key=lambda p: (p[0], p[1] or "")):
        sections = sections_for(archive, member)
        if sections is None:
            unknown.append(f"{archive}({member})" if member else archive)
            continue
        for s in sections:
            needed.setdefault(s, set()).add(os.path.basename(archive))
    with open(notices_path, encoding="utf-8") as f:
        notices_text = f.read()
    present = set(re.findall(r"^==== ([a-z0-9-]+):", notices_text, re.M))
    for s in sorted(needed):
        print(f"{s}: {', '.join(sorted(needed[s]))}")
    ok = True
    for part in unknown:
        print(f"no known project for {part}")
        ok = False
    for s in sorted(set(needed) - present):
        print(f"missing from {os.path.basename(notices_path)}: section {s}")
        ok = False
    for s in sorted(present - set(needed)):
        print(f"in {os.path.basename(notices_path)} but not linked: section {s}")
        ok = False
    for section, texts in REQUIRED_TEXT.items():
        body = re.search(r"^==== " + section + r":.*?(?=^==== |\Z)", notices_text, re.M | re.S)
        for text in texts:
            if section in needed and (not body or text not in body.group(0)):
                print(f"section {section} lacks {text!r}")
                ok = False
    taken = {os.path.basename(archive) for archive, _ in parts}
    for name in sorted(named_parts(notices_text) - taken):
        print(f"{os.path.basename(notices_path)} names {name}, from which the link takes nothing")
        ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
