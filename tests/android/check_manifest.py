#!/usr/bin/env python3
"""Fails when the Android package files are broken or out of step with the code.

- Every XML file under android/ (manifest, resources) is well-formed.
- The manifest's package is the application's package id (APP_PACKAGE in
  src/), it asks for the permissions the application uses, and it declares
  every Activity of the Java sources (and no activity of ours that is gone).
- Every activity states android:exported (required from target SDK 31).
- The resources the manifest points to exist.
- The network security configuration allows plain HTTP to 127.0.0.1 only.
"""
import argparse
import pathlib
import re
import sys
import xml.etree.ElementTree as ET

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import javasrc  # noqa: E402

A = "{http://schemas.android.com/apk/res/android}"
QT_CLASSES = ("org.qtproject.qt.android.",)
PERMISSIONS = ("android.permission.INTERNET", "android.permission.MANAGE_EXTERNAL_STORAGE")
ACTIVITY_BASES = {"Activity"}


def app_package(root: pathlib.Path):
    for path in sorted((root / "src").rglob("*.h")):
        m = re.search(r'APP_PACKAGE\s*=\s*(?:QStringLiteral\()?"([\w.]+)"', path.read_text(encoding="utf-8"))
        if m:
            return m.group(1)
    return None


def resource_file(android: pathlib.Path, reference: str):
    m = re.fullmatch(r"@(\w+)/(\w+)", reference or "")
    if not m:
        return None
    kind, name = m.groups()
    if kind == "string":
        return "string", name
    return kind, name


def check(root: pathlib.Path):
    problems = []
    android = root / "android"
    manifest_path = android / "AndroidManifest.xml"
    for path in sorted(android.rglob("*.xml")):
        if "stubs" in path.relative_to(android).parts:
            continue
        try:
            ET.parse(path)
        except ET.ParseError as e:
            problems.append(f"{path.relative_to(root)}: not well-formed XML: {e}")
    if problems or not manifest_path.exists():
        return problems or ["android/AndroidManifest.xml is missing"]

    manifest = ET.parse(manifest_path).getroot()
    package = manifest.get("package")
    wanted = app_package(root)
    if wanted is None:
        problems.append("APP_PACKAGE not found in src/")
    elif package != wanted:
        problems.append(f"manifest package is {package!r}, the application's package id is {wanted!r}")
    if manifest.find("uses-sdk") is not None:
        problems.append("manifest has <uses-sdk>; the SDK levels belong to the build (QT_ANDROID_*_SDK_VERSION)")

    asked = {p.get(A + "name") for p in manifest.findall("uses-permission")}
    for permission in PERMISSIONS:
        if permission not in asked:
            problems.append(f"manifest does not ask for {permission}")

    application = manifest.find("application")
    if application is None:
        return problems + ["manifest has no <application>"]

    declared = {}
    for activity in application.findall("activity"):
        name = activity.get(A + "name") or ""
        full = package + name if name.startswith(".") else name
        declared[full] = activity
        if activity.get(A + "exported") not in ("true", "false"):
            problems.append(f"activity {full} does not say android:exported")

    java = javasrc.read_all(android / "src")
    ours = {f.qualified for f in java.values() if f.extends in ACTIVITY_BASES or (f.extends or "").endswith(".Activity")}
    for cls in sorted(ours - set(declared)):
        problems.append(f"activity {cls} of the Java sources is not declared in the manifest")
    for cls in sorted(set(declared) - ours):
        if not cls.startswith(QT_CLASSES):
            problems.append(f"manifest declares activity {cls}, which no Java source defines")
    launchers = [a for a in declared.values()
                 if any(c.get(A + "name") == "android.intent.category.LAUNCHER" for c in a.iter("category"))]
    if len(launchers) != 1:
        problems.append(f"manifest has {len(launchers)} launcher activities, not one")
    elif launchers[0].get(A + "exported") != "true":
        problems.append("the launcher activity must be exported")
    for name, activity in declared.items():
        if activity is not (launchers[0] if launchers else None) and activity.get(A + "exported") == "true":
            problems.append(f"activity {name} is exported, so other apps could start it")
    if launchers:
        lib = [m for m in launchers[0].findall("meta-data") if m.get(A + "name") == "android.app.lib_name"]
        if not lib:
            problems.append("the launcher activity lacks meta-data android.app.lib_name that Qt needs")

    strings = {}
    values = android / "res" / "values"
    for path in sorted(values.glob("*.xml")) if values.exists() else []:
        for s in ET.parse(path).getroot().findall("string"):
            strings[s.get("name")] = s.text
    for element in [application] + list(declared.values()):
        for attribute in ("label", "icon", "networkSecurityConfig", "theme"):
            reference = element.get(A + attribute)
            if not reference or reference.startswith("@android:") or "%%" in reference:
                continue
            found = resource_file(android, reference)
            if found is None:
                problems.append(f"{attribute} {reference!r} is no resource reference")
                continue
            kind, name = found
            if kind == "string":
                if name not in strings:
                    problems.append(f"string resource {name} ({reference}) is missing from android/res/values")
            elif not list((android / "res").glob(f"{kind}*/{name}.*")):
                problems.append(f"resource {reference} has no file under android/res/{kind}*/")

    config_ref = application.get(A + "networkSecurityConfig")
    if not config_ref:
        problems.append("application has no networkSecurityConfig")
    else:
        files = list((android / "res").glob(f"xml/{config_ref.split('/')[-1]}.xml"))
        if files:
            problems += check_network_config(ET.parse(files[0]).getroot())
    if application.get(A + "usesCleartextTraffic") == "true":
        problems.append("application allows cleartext traffic everywhere (usesCleartextTraffic)")
    return problems


def check_network_config(config):
    problems = []
    base = config.find("base-config")
    if base is None or base.get("cleartextTrafficPermitted") != "false":
        problems.append("network security config: base-config must forbid cleartext traffic")
    if base is not None:
        for certificates in base.iter("certificates"):
            if certificates.get("src") != "system":
                problems.append(f"network security config: base-config trusts {certificates.get('src')!r} certificates")
    for domain_config in config.findall("domain-config"):
        if domain_config.get("cleartextTrafficPermitted") != "true":
            continue
        for domain in domain_config.findall("domain"):
            if (domain.text or "").strip() != "127.0.0.1" or domain.get("includeSubdomains") == "true":
                problems.append(f"network security config: cleartext allowed to {(domain.text or '').strip()!r}")
    if config.find("debug-overrides") is not None:
        problems.append("network security config: debug-overrides would trust user certificates")
    return problems


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=str(pathlib.Path(__file__).resolve().parents[2]))
    root = pathlib.Path(parser.parse_args().root)
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print(f"manifest check: {len(problems)} problem(s)")
        return 1
    print("manifest check: manifest, resources and network configuration agree with the sources")
    return 0


if __name__ == "__main__":
    sys.exit(main())
