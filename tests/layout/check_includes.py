#!/usr/bin/env python3
"""Fails when a source file under src/ includes a folder it may not depend on.

Each folder is one feature; it may include itself and the folders listed for
it here, nothing else. Features never include each other; only app/ and ui/
assemble them.
"""
import pathlib
import re
import sys

BASE = {"files"}
ALLOWED = {
    "files": set(),
    "net": BASE,
    "platform": BASE | {"net"},
    "settings": BASE | {"net", "platform"},
    "catalogue": BASE | {"net", "settings"},
    "covers": BASE | {"net", "settings"},
    "preview": BASE | {"net", "settings"},
    "library": BASE | {"net", "platform", "settings", "catalogue"},
    "account": BASE | {"net", "platform", "settings", "catalogue"},
    "import": BASE | {"net", "platform", "settings", "catalogue"},
}
FEATURES = set(ALLOWED)
ALLOWED["app"] = FEATURES
ALLOWED["ui"] = FEATURES | {"app"}
ALLOWED["main.cpp"] = FEATURES | {"app", "ui"}
# Generated next to the sources by the build; anyone may read the version.
ANYONE = {"version.h"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(rel: pathlib.PurePosixPath) -> str:
    return rel.parts[0]


def check(src: pathlib.Path) -> list[str]:
    problems = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        rel = pathlib.PurePosixPath(path.relative_to(src).as_posix())
        own = folder_of(rel)
        if own not in ALLOWED:
            problems.append(f"{rel}: folder '{own}' has no place in the layout")
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            if target in ANYONE:
                continue
            parts = pathlib.PurePosixPath(target).parts
            if len(parts) < 2:
                # A bare name is a file beside this one only if it exists there.
                if (path.parent / target).exists():
                    continue
                problems.append(f"{rel}:{number}: include \"{target}\" names no folder")
                continue
            other = parts[0]
            if other == own or other in ALLOWED.get(own, set()):
                continue
            problems.append(f"{rel}:{number}: {own}/ may not include {other}/: {line.strip()}")
    return problems


def main() -> int:
    src = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parents[2] / "src")
    problems = check(src)
    for problem in problems:
        print(problem)
    if problems:
        print(f"include check: {len(problems)} include(s) break the layout")
        return 1
    print("include check: every include follows the layout")
    return 0


if __name__ == "__main__":
    sys.exit(main())
