#!/usr/bin/env python3
"""The Java side of the Android build, checked with the JDK alone.

  compile  the plug-ins of android/src compile with javac against the
           declaration-only stand-ins of android/stubs (which must hold
           nothing but declarations, only android.* classes, and lie
           outside the shipped sources); the plug-ins import nothing but
           the Android framework, the JDK and their own packages.
  logic    the plain-Java checks of tests/android/java compile against
           android/src without any stand-in (so the logic they test needs no
           Android) and run.

Exits with 77 (CTest's skip code for these tests) when the JDK is missing.
"""
import argparse
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
JAVAC_FLAGS = ["--release", "8", "-encoding", "UTF-8", "-Xlint:all", "-Xlint:-serial", "-Werror"]
STUB_BODY = re.compile(r'^\s*(?:super\([^;]*\);\s*)?throw new RuntimeException\("Stub!"\);\s*$')
IMPORT = re.compile(r"^\s*import\s+(?:static\s+)?([\w.]+)\s*;", re.M)
OWN = ("android.", "java.", "com.morvane.tundrel.")

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import javasrc  # noqa: E402


def tool(name, given):
    path = given if given and pathlib.Path(given).exists() else shutil.which(name)
    if not path:
        print(f"{name} not found: the Java checks need a JDK (Debian: default-jdk-headless)")
        sys.exit(SKIP)
    return path


def stub_problems(stubs: pathlib.Path, root: pathlib.Path):
    problems = []
    for path in sorted(stubs.rglob("*.java")):
        rel = path.relative_to(root).as_posix()
        if not path.relative_to(stubs).as_posix().startswith("android/"):
            problems.append(f"{rel}: stand-ins are for android.* classes only")
        text = javasrc.strip_comments(path.read_text(encoding="utf-8"))
        for m in re.finditer(r"\)\s*(?:throws\s+[\w.,\s]+?)?\s*\{", text):
            close = javasrc.matching_brace(text, m.end() - 1)
            body = text[m.end():close - 1]
            if body.strip() and not STUB_BODY.match(body):
                line = text.count("\n", 0, m.start()) + 1
                problems.append(f"{rel}:{line}: a stand-in body may only throw the stub exception: {body.strip()[:60]}")
        if re.search(r"\bstatic\s*\{", text):
            problems.append(f"{rel}: stand-ins have no static initialisers")
    return problems


def compile_plugins(root, javac):
    android = root / "android"
    stubs, sources = android / "stubs", android / "src"
    problems = stub_problems(stubs, root)
    if stubs.resolve().is_relative_to(sources.resolve()) or (android / "java").exists() and stubs.resolve().is_relative_to((android / "java").resolve()):
        problems.append("android/stubs lies inside a folder that Gradle compiles")
    for path in sorted(sources.rglob("*.java")):
        for imported in IMPORT.findall(path.read_text(encoding="utf-8")):
            if not imported.startswith(OWN):
                problems.append(f"{path.relative_to(root)}: imports {imported}, which the APK does not carry")
    for p in problems:
        print(p)
    if problems:
        print(f"java compile check: {len(problems)} problem(s)")
        return 1
    files = [str(p) for p in sorted(stubs.rglob("*.java")) + sorted(sources.rglob("*.java"))]
    with tempfile.TemporaryDirectory(prefix="tundrel-javac-") as out:
        done = subprocess.run([javac, *JAVAC_FLAGS, "-d", out, *files], capture_output=True, text=True)
    sys.stdout.write(done.stdout + done.stderr)
    if done.returncode != 0:
        print("java compile check: the plug-ins do not compile")
        return 1
    print(f"java compile check: {len(files)} files compile ({len(list(sources.rglob('*.java')))} of the plug-ins)")
    return 0


def run_logic(root, javac, java):
    checks = root / "tests" / "android" / "java"
    files = [str(p) for p in sorted(checks.rglob("*.java"))]
    with tempfile.TemporaryDirectory(prefix="tundrel-java-") as out:
        built = subprocess.run([javac, *JAVAC_FLAGS, "-implicit:class", "-sourcepath", str(root / "android" / "src"),
                                "-d", out, *files], capture_output=True, text=True)
        sys.stdout.write(built.stdout + built.stderr)
        if built.returncode != 0:
            print("java logic checks: they do not compile against android/src without the Android stand-ins")
            return 1
        ran = subprocess.run([java, "-Dfile.encoding=UTF-8", "-cp", out, "com.morvane.tundrel.checks.AllChecks"],
                             capture_output=True, text=True, encoding="utf-8", timeout=120)
        sys.stdout.write(ran.stdout + ran.stderr)
        return 0 if ran.returncode == 0 else 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("mode", choices=["compile", "logic"])
    parser.add_argument("--root", default=str(pathlib.Path(__file__).resolve().parents[2]))
    parser.add_argument("--javac", default="")
    parser.add_argument("--java", default="")
    args = parser.parse_args()
    root = pathlib.Path(args.root)
    javac = tool("javac", args.javac)
    if args.mode == "compile":
        return compile_plugins(root, javac)
    return run_logic(root, javac, tool("java", args.java))


if __name__ == "__main__":
    sys.exit(main())
