#!/usr/bin/env python3
"""Runs cmake/android.cmake in a small project where qt_add_executable is a
plain add_executable, and checks what it sets on the application target;
checks that CMakePresets.json is valid and agrees with it.

Qt for Android is not needed: the Qt function is replaced, so what is
checked is this project's own CMake logic (properties, failures, options).
"""
import argparse
import json
import pathlib
import re
import subprocess
import sys
import tempfile

PROPERTIES = ["QT_ANDROID_PACKAGE_SOURCE_DIR", "QT_ANDROID_ABIS", "QT_ANDROID_MIN_SDK_VERSION",
              "QT_ANDROID_TARGET_SDK_VERSION", "QT_ANDROID_VERSION_NAME", "QT_ANDROID_VERSION_CODE",
              "QT_ANDROID_EXTRA_LIBS", "LINK_LIBRARIES", "OPENSSL_PACKED"]

PROJECT = """cmake_minimum_required(VERSION 3.21)
project(tundrel VERSION {version} LANGUAGES C)
function(qt_add_executable name)
  add_executable(${{name}} ${{ARGN}})
endfunction()
include("{android_cmake}")
file(WRITE "${{CMAKE_BINARY_DIR}}/main.c" "int main(void) {{ return 0; }}\\n")
tundrel_add_android_app(app "${{CMAKE_BINARY_DIR}}/main.c")
file(WRITE "${{CMAKE_BINARY_DIR}}/props.txt" "")
foreach(p {properties})
  get_target_property(v app ${{p}})
  file(APPEND "${{CMAKE_BINARY_DIR}}/props.txt" "${{p}}=${{v}}\\n")
endforeach()
"""

FAKE_OPENSSL = """function(add_android_openssl_libraries target)
  set_property(TARGET ${target} PROPERTY OPENSSL_PACKED yes)
endfunction()
"""


def configure(root, version, options, cmake):
    with tempfile.TemporaryDirectory(prefix="tundrel-cmake-") as temp:
        source = pathlib.Path(temp) / "source"
        build = pathlib.Path(temp) / "build"
        source.mkdir()
        openssl = pathlib.Path(temp) / "openssl"
        openssl.mkdir()
        (openssl / "android_openssl.cmake").write_text(FAKE_OPENSSL)
        (source / "CMakeLists.txt").write_text(PROJECT.format(
            version=version, android_cmake=(root / "cmake" / "android.cmake").as_posix(),
            properties=" ".join(PROPERTIES)))
        args = [a.replace("@OPENSSL@", openssl.as_posix()).replace("@EMPTY@", temp) for a in options]
        done = subprocess.run([cmake, "-S", str(source), "-B", str(build), *args],
                              capture_output=True, text=True, timeout=120)
        props = {}
        if (build / "props.txt").exists():
            for line in (build / "props.txt").read_text().splitlines():
                key, _, value = line.partition("=")
                props[key] = value
        return done.returncode, done.stdout + done.stderr, props


def check(root: pathlib.Path, cmake="cmake"):
    problems = []
    top = (root / "CMakeLists.txt").read_text(encoding="utf-8")
    m = re.search(r"project\(\s*tundrel\s+VERSION\s+(\d+)\.(\d+)", top)
    major, minor = (int(m.group(1)), int(m.group(2))) if m else (0, 2)
    version = f"{major}.{minor}"
    package_dir = (root / "android").resolve().as_posix()
    base = {"QT_ANDROID_PACKAGE_SOURCE_DIR": package_dir, "QT_ANDROID_ABIS": "arm64-v8a",
            "QT_ANDROID_MIN_SDK_VERSION": "29", "QT_ANDROID_TARGET_SDK_VERSION": "32",
            "QT_ANDROID_VERSION_NAME": version, "QT_ANDROID_VERSION_CODE": str(major * 1000 + minor),
            "LINK_LIBRARIES": "log;z"}
    cases = [
        # name, options, configures, expected properties, text in the output
        ("plain", [], True, dict(base, QT_ANDROID_EXTRA_LIBS="v-NOTFOUND", OPENSSL_PACKED="v-NOTFOUND"),
         "will have no OpenSSL"),
        ("the Quest's ABI named", ["-DANDROID_ABI=arm64-v8a"], True, base, None),
        ("another ABI", ["-DANDROID_ABI=armeabi-v7a"], False, {}, "the Quest build is arm64-v8a"),
        ("an old NDK platform", ["-DANDROID_PLATFORM_LEVEL=23"], True, base, "-DANDROID_PLATFORM=android-29"),
        ("OpenSSL packed", ["-DTUNDREL_ANDROID_OPENSSL_ROOT=@OPENSSL@"], True, dict(base, OPENSSL_PACKED="yes"), None),
        ("OpenSSL folder without its CMake file", ["-DTUNDREL_ANDROID_OPENSSL_ROOT=@EMPTY@"], False, {},
         "no android_openssl.cmake"),
        ("extra libraries", ["-DTUNDREL_ANDROID_EXTRA_LIBS=/p/libqt6keychain.so;/p/libzip.so"], True,
         dict(base, QT_ANDROID_EXTRA_LIBS="/p/libqt6keychain.so;/p/libzip.so"), None),
    ]
    for name, options, configures, expected, text in cases:
        code, output, props = configure(root, version, options, cmake)
        if (code == 0) != configures:
            problems.append(f"{name}: configure {'failed' if code else 'succeeded'}, expected the opposite\n{output}")
            continue
        for key, value in expected.items():
            if props.get(key) != value:
                problems.append(f"{name}: {key} is {props.get(key)!r}, expected {value!r}")
        # CMake wraps its messages; compare with the line breaks taken out.
        if text and text not in " ".join(output.split()):
            problems.append(f"{name}: the output does not say {text!r}\n{output}")

    listed = subprocess.run([cmake, "--list-presets=all"], cwd=root, capture_output=True, text=True, timeout=60)
    if listed.returncode != 0:
        problems.append(f"CMakePresets.json is not valid:\n{listed.stdout}{listed.stderr}")
    presets = json.loads((root / "CMakePresets.json").read_text(encoding="utf-8"))
    configure_presets = {p["name"]: p for p in presets.get("configurePresets", [])}
    if "desktop" not in configure_presets or "toolchainFile" in configure_presets.get("desktop", {}):
        problems.append("CMakePresets.json: no plain desktop preset")
    android = [p for p in configure_presets.values() if "qt.toolchain.cmake" in p.get("toolchainFile", "")]
    if not android:
        problems.append("CMakePresets.json: no preset with Qt for Android's toolchain")
    for p in android:
        variables = p.get("cacheVariables", {})
        if variables.get("ANDROID_ABI") != "arm64-v8a":
            problems.append(f"preset {p['name']}: ANDROID_ABI is {variables.get('ANDROID_ABI')!r}, the build is arm64-v8a")
        if variables.get("ANDROID_PLATFORM") != "android-29":
            problems.append(f"preset {p['name']}: ANDROID_PLATFORM is {variables.get('ANDROID_PLATFORM')!r}, the minimum SDK is 29")
    for p in presets.get("buildPresets", []):
        target = configure_presets.get(p["configurePreset"], {})
        if "qt.toolchain.cmake" in target.get("toolchainFile", "") and "apk" not in p.get("targets", []):
            problems.append(f"build preset {p['name']} does not build the apk target")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=str(pathlib.Path(__file__).resolve().parents[2]))
    parser.add_argument("--cmake", default="cmake")
    args = parser.parse_args()
    problems = check(pathlib.Path(args.root), args.cmake)
    for p in problems:
        print(p)
    if problems:
        print(f"android cmake check: {len(problems)} problem(s)")
        return 1
    print("android cmake check: the Android branch sets what the package needs and fails where it must")
    return 0


if __name__ == "__main__":
    sys.exit(main())
