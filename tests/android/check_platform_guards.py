#!/usr/bin/env python3
"""Fails when Android code could reach the desktop build.

src/platform/*.cpp and *.h are globbed into the desktop core library, so:
- each src/platform/android_* file holds all of its code inside one
  `#if defined(Q_OS_ANDROID)` … `#endif`; before it only comments,
  `#pragma once` and `#include <QtGlobal>` (which defines Q_OS_ANDROID);
- none of them declares Q_OBJECT (moc would read it on the desktop too);
- anywhere else in src/, an Android header (jni.h, android/…, QJni…, Qt's
  Android platform header, platform/android_…) is included only inside a
  block that holds on Android alone.
"""
import argparse
import pathlib
import re
import sys

GUARD = re.compile(r"^\s*#\s*(?:if\s+defined\s*\(\s*Q_OS_ANDROID\s*\)|ifdef\s+Q_OS_ANDROID)\s*$")
ANDROID_INCLUDE = re.compile(r'^\s*#\s*include\s+[<"](jni\.h|android/[^>"]+|QJni\w*|QtCore/qcoreapplication_platform\.h|'
                             r'QtCore/private/qandroid\w*\.h|platform/android_\w+\.h)[>"]')
ALLOWED_BEFORE = re.compile(r"^\s*(?://.*|#\s*pragma\s+once\s*|#\s*include\s+<QtGlobal>\s*)?$")
DIRECTIVE = re.compile(r"^\s*#\s*(if|ifdef|ifndef|elif|else|endif)\b")


def strip_block_comments(text):
    return re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)


def check_android_file(path, rel):
    problems = []
    lines = strip_block_comments(path.read_text(encoding="utf-8")).splitlines()
    start = next((i for i, line in enumerate(lines) if GUARD.match(line)), None)
    if start is None:
        return [f"{rel}: no #if defined(Q_OS_ANDROID) around its code"]
    for number, line in enumerate(lines[:start], 1):
        if not ALLOWED_BEFORE.match(line):
            problems.append(f"{rel}:{number}: outside the Android guard: {line.strip()}")
    depth = 0
    end = None
    for i in range(start, len(lines)):
        d = DIRECTIVE.match(lines[i])
        if not d:
            continue
        if d.group(1) in ("if", "ifdef", "ifndef"):
            depth += 1
        elif d.group(1) == "endif":
            depth -= 1
            if depth == 0:
                end = i
                break
        elif d.group(1) in ("elif", "else") and depth == 1:
            problems.append(f"{rel}:{i + 1}: the Android guard has an #{d.group(1)} branch, which the desktop would compile")
    if end is None:
        return problems + [f"{rel}: the Android guard is never closed"]
    for number, line in enumerate(lines[end + 1:], end + 2):
        if line.strip() and not line.strip().startswith("//"):
            problems.append(f"{rel}:{number}: after the Android guard: {line.strip()}")
    if any(re.search(r"\bQ_OBJECT\b", line) for line in lines):
        problems.append(f"{rel}: declares Q_OBJECT; moc would process it in the desktop build")
    return problems


def check_other_file(path, rel):
    problems = []
    stack = []  # per open #if: does it hold on Android only?
    for number, line in enumerate(strip_block_comments(path.read_text(encoding="utf-8")).splitlines(), 1):
        d = DIRECTIVE.match(line)
        if d:
            kind = d.group(1)
            if kind in ("if", "ifdef", "ifndef"):
                stack.append(bool(GUARD.match(line)))
            elif kind in ("elif", "else") and stack:
                stack[-1] = False
            elif kind == "endif" and stack:
                stack.pop()
            continue
        if ANDROID_INCLUDE.match(line) and not any(stack):
            problems.append(f"{rel}:{number}: Android header outside an Android-only block: {line.strip()}")
    return problems


def check(src: pathlib.Path):
    problems = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        rel = path.relative_to(src.parent).as_posix()
        if path.parent.name == "platform" and path.name.startswith("android_"):
            problems += check_android_file(path, rel)
        else:
            problems += check_other_file(path, rel)
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=str(pathlib.Path(__file__).resolve().parents[2]))
    root = pathlib.Path(parser.parse_args().root)
    problems = check(root / "src")
    for p in problems:
        print(p)
    if problems:
        print(f"platform guard check: {len(problems)} problem(s)")
        return 1
    print("platform guard check: Android code compiles out of the desktop build")
    return 0


if __name__ == "__main__":
    sys.exit(main())
