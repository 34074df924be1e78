#!/usr/bin/env python3
"""Type-checks the Android sources of src/platform/android_* with the
desktop compiler: `-fsyntax-only` with __ANDROID__ defined (so Qt's headers
declare their Android API, QJniObject and QAndroidApplication among them),
the JDK's jni.h and the NDK stand-in of tests/android/ndk_stubs.

This is not the NDK build: it proves that the code is well-formed C++20 and
uses the Qt and JNI declarations as they are, not that it links or runs.
Exits with 77 (CTest's skip code) when no jni.h is found.
"""
import argparse
import concurrent.futures
import os
import pathlib
import subprocess
import sys

SKIP = 77
HERE = pathlib.Path(__file__).resolve().parent


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=str(HERE.parents[1]))
    parser.add_argument("--cxx", default="c++")
    parser.add_argument("--include", action="append", default=[], help="include folder (Qt's, the JDK's)")
    args = parser.parse_args()
    root = pathlib.Path(args.root)
    includes = [i for i in args.include if i and not i.endswith("-NOTFOUND")]
    if not any((pathlib.Path(i) / "jni.h").exists() for i in includes):
        print("no jni.h among the include folders: the check needs a JDK (Debian: default-jdk-headless)")
        return SKIP
    sources = sorted((root / "src" / "platform").glob("android_*.cpp"))
    headers = sorted((root / "src" / "platform").glob("android_*.h"))
    if not sources:
        print("no src/platform/android_*.cpp to check")
        return 1
    flags = ["-std=c++20", "-fsyntax-only", "-fPIC", "-Wall", "-Wextra", "-Wno-unused-parameter", "-Werror",
             "-D__ANDROID__", "-DQT_NO_URL_CAST_FROM_STRING", f"-I{HERE / 'ndk_stubs'}", f"-I{root / 'src'}"]
    flags += [f"-isystem{i}" for i in includes]
    # Each header alone as well, so that none leans on what a source included first.
    units = [(s, None) for s in sources] + [(h, f'#include "platform/{h.name}"\n') for h in headers]

    def compile_unit(unit):
        path, text = unit
        command = [args.cxx, *flags, "-x", "c++", "-" if text else str(path)]
        return path, subprocess.run(command, input=text, capture_output=True, text=True, timeout=300)

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        for path, done in pool.map(compile_unit, units):
            if done.returncode != 0:
                failed += 1
                print(f"{path.relative_to(root)}:\n{done.stdout}{done.stderr}")
    if failed:
        print(f"android C++ check: {failed} of {len(units)} files do not compile")
        return 1
    print(f"android C++ check: {len(units)} files compile against Qt's Android declarations and jni.h")
    return 0


if __name__ == "__main__":
    sys.exit(main())
