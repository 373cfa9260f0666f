#!/usr/bin/env python3
"""Checks that every #include "module/..." in a module's files names that module or one below it.

The order is STAGEHAND_MODULES in the top CMakeLists.txt (lowest first). Files outside the
modules (bench/, fuzz/) may include any module. Usage: check-layering.py [ROOT]; exits 1 and lists
every offending include when one points up the order.
"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".").resolve()
top = (root / "CMakeLists.txt").read_text()
match = re.search(r"set\(STAGEHAND_MODULES ([^)]*)\)", top)
if not match:
    sys.exit("check-layering: no STAGEHAND_MODULES in CMakeLists.txt")
order = match.group(1).split()
rank = {m: i for i, m in enumerate(order)}
include = re.compile(r'^\s*#\s*include\s+"([^/"]+)/')

bad = []
for module in order:
    folder = root / module
    if not folder.is_dir():
        continue
    for path in sorted(folder.rglob("*")):
        if path.suffix not in (".cpp", ".hpp", ".h", ".c") or not path.is_file():
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            m = include.match(line)
            if m and m.group(1) in rank and rank[m.group(1)] > rank[module]:
                bad.append(f"{path.relative_to(root)}:{number}: {module} includes {m.group(1)}, "
                           f"which comes later in STAGEHAND_MODULES")
for line in bad:
    print(line)
sys.exit(1 if bad else 0)
