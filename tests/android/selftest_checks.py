#!/usr/bin/env python3
"""The Android checks catch what they are there for.

Each case copies src/ and android/ to a temporary folder, makes one change
that breaks the Android build in a known way, and expects the named check
to fail with a message naming the fault. The unchanged copy must pass every
check first, so a case fails for its change alone.
"""
import pathlib
import shutil
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.dont_write_bytecode = True  # no __pycache__ beside the sources
sys.path.insert(0, str(HERE))
import check_contract  # noqa: E402
import check_manifest  # noqa: E402
import check_platform_guards  # noqa: E402
import java_checks  # noqa: E402

LINDQVO = "android/src/com/morvane/tundrel/lindqvo/Lindqvo.java"
QUORVEL = "android/src/com/morvane/tundrel/quorvel/Quorvel.java"
BRIDGE = "android/src/com/morvane/tundrel/bridge/PluginBridge.java"
PLUGINS = "src/platform/android_plugins.cpp"
DEVICE = "src/platform/android_device_info.cpp"
MANIFEST = "android/AndroidManifest.xml"
NETWORK = "android/res/xml/network_security_config.xml"


def contract(root):
    return check_contract.check(root)[0]


def manifest(root):
    return check_manifest.check(root)


def guards(root):
    return check_platform_guards.check(root / "src")


def stubs(root):
    return java_checks.stub_problems(root / "android" / "stubs", root)


CHECKS = {"contract": contract, "manifest": manifest, "guards": guards, "stubs": stubs}


def find(root, suffix):
    hits = sorted(p for p in (root / "src").rglob(suffix))
    return hits[0].relative_to(root).as_posix() if hits else suffix


CASES = [
    # check, file, text to replace, replacement, words the failure must contain
    ("contract", LINDQVO, "public synchronized boolean isLoginOpen()", "public synchronized boolean isLoginShown()",
     'no @PluginMethod "isLoginOpen"'),
    ("contract", QUORVEL, "copyToSongBeater(String sourcePath, boolean deleteSource)",
     "copyToSongBeater(String sourcePath, int deleteSource)", "copyToSongBeater is (Ljava/lang/String;I)V in Java"),
    ("contract", PLUGINS, '{"hasAccess", "()Z"}', '{"hasAccess", "()Ljava/lang/String;"}',
     'reads the result of "hasAccess" as Bool'),
    ("contract", PLUGINS, '{"cancelCopy", "()V"}', '{"cancelCopy", "(F)V"}', "converts only boolean, int, long and String"),
    ("contract", PLUGINS, '{"closeLogin", "()V"},', "", 'calls "closeLogin" of Lindqvo, which its JNI table lacks'),
    ("contract", QUORVEL, 'private static void copyProgress(int done, int total, String name) {\n        PluginBridge.emit(NAME, "copy_progress", done, total, name);',
     'private static void copyProgress(String name, int done, int total) {\n        PluginBridge.emit(NAME, "copy_progress", name, done, total);',
     'reads argument 1 of "copy_progress" as Int, Java sends Ljava/lang/String;'),
    ("contract", QUORVEL, 'PluginBridge.emit(NAME, "access_result", ok, message);',
     'PluginBridge.emit(NAME, "access_result", message, ok);', 'must send PluginBridge.emit(NAME, "access_result", ok, message)'),
    ("contract", QUORVEL, '@PluginEvent("copy_result")', '@PluginEvent("copy_done")',
     'handles event "copy_result", which android/src/com/morvane/tundrel/quorvel/Quorvel.java never sends'),
    ("contract", QUORVEL, "    public void cancelCopy() {\n        cancel.set(true);",
     '    public void cancelCopy() {\n        PluginBridge.emit(NAME, "copy_result", false, 0, 0, "x");',
     "cancelCopy sends an event outside a @PluginEvent method"),
    ("contract", QUORVEL, 'public static final String NAME = "Quorvel";', 'public static final String NAME = "Quorvell";',
     "NAME is 'Quorvell'"),
    ("contract", LINDQVO, "public Lindqvo(Context context)", "public Lindqvo(Activity context)",
     "no public constructor (Landroid/content/Context;)V"),
    ("contract", DEVICE, '"hasPermission",\n                                   "(Landroid/content/Context;Ljava/lang/String;)Z"',
     '"hasPermission",\n                                   "(Ljava/lang/String;)Z"', "hasPermission is"),
    ("contract", PLUGINS, "registerNativeMethods(NATIVE_EVENT.java_class", 'registerNativeMethods("com/x"',
     "nativeEvent is native in Java but never registered"),
    ("contract", BRIDGE, "static native void nativeEvent(", "static native void nativeSend(",
     "native nativeSend(Ljava/lang/String;Ljava/lang/String;[Ljava/lang/Object;)V has no MethodRef"),
    ("contract", "saf_folder.cpp", 'else if (name == u"file_manager_result")\n        Q_EMIT file_manager_result(arg(0).toBool(), arg(1).toString());',
     "", 'sends event "file_manager_result", which src/platform/saf_folder.cpp does not handle'),
    ("contract", "saf_folder.cpp", 'call(QStringLiteral("openFileManager"), {relative_path})',
     'call(QStringLiteral("openFileManager"), {relative_path, true})', '"openFileManager" gets 2 argument(s)'),
    ("contract", "saf_folder.cpp", "arg(1).toInt(), arg(2).toInt(), arg(3).toString());",
     "arg(1).toInt(), arg(2).toInt(), arg(3).toString(), arg(4).toString());",
     'reads 5 argument(s) of "copy_result", Java sends 4'),
    ("contract", "web_login.cpp", 'plugin->call(QStringLiteral("closeLogin"));',
     'plugin->call(QStringLiteral("closeLogin")).toBool();', 'reads the result of "closeLogin" as Bool, but it returns nothing'),

    ("manifest", MANIFEST, 'android:name="com.morvane.tundrel.lindqvo.LoginActivity"',
     'android:name="com.morvane.tundrel.lindqvo.LoginScreen"',
     "activity com.morvane.tundrel.lindqvo.LoginActivity of the Java sources is not declared"),
    ("manifest", MANIFEST, 'android:name="com.morvane.tundrel.lindqvo.LoginActivity"',
     'android:name="com.morvane.tundrel.lindqvo.LoginScreen"', "declares activity com.morvane.tundrel.lindqvo.LoginScreen"),
    ("manifest", MANIFEST, "</queries>", "", "not well-formed XML"),
    ("manifest", MANIFEST, 'package="com.morvane.tundrel"', 'package="com.example.tundrel"', "manifest package is"),
    ("manifest", MANIFEST, '<uses-permission android:name="android.permission.INTERNET"/>', "",
     "does not ask for android.permission.INTERNET"),
    ("manifest", MANIFEST, 'android:theme="@android:style/Theme.Translucent.NoTitleBar"\n            android:configChanges="orientation|screenLayout|screenSize|smallestScreenSize|keyboard|keyboardHidden|navigation|density"\n            android:exported="false"/>',
     'android:theme="@android:style/Theme.Translucent.NoTitleBar"\n            android:exported="true"/>',
     "activity com.morvane.tundrel.quorvel.FolderPickerActivity is exported"),
    ("manifest", MANIFEST, 'android:label="@string/login_title"', 'android:label="@string/login_heading"',
     "string resource login_heading"),
    ("manifest", NETWORK, "<domain includeSubdomains=\"false\">127.0.0.1</domain>",
     "<domain includeSubdomains=\"false\">beatsaver.com</domain>", "cleartext allowed to 'beatsaver.com'"),
    ("manifest", NETWORK, '<base-config cleartextTrafficPermitted="false">', '<base-config cleartextTrafficPermitted="true">',
     "base-config must forbid cleartext traffic"),

    ("guards", "src/platform/android_jni.h", "#include <QtGlobal>\n", "#include <QtGlobal>\n#include <jni.h>\n",
     "outside the Android guard: #include <jni.h>"),
    ("guards", "src/platform/android_platform.cpp", "}  // namespace AndroidPlatform\n",
     "}  // namespace AndroidPlatform\n#else\nint desktop_too;\n", "#else branch"),
    ("guards", "src/platform/android_plugins.h", "class JniPlugin : public Plugin {\npublic:",
     "class JniPlugin : public Plugin {\n    Q_OBJECT\npublic:", "declares Q_OBJECT"),
    ("guards", "device_info.cpp", '#include "platform/device_info.h"\n',
     '#include "platform/device_info.h"\n#include <QJniObject>\n', "Android header outside an Android-only block"),
    ("guards", "device_info.cpp", '#include "platform/device_info.h"\n',
     '#include "platform/device_info.h"\n#ifndef Q_OS_ANDROID\n#include "platform/android_jni.h"\n#endif\n',
     "Android header outside an Android-only block"),

    ("stubs", "android/stubs/android/net/Uri.java", 'public static Uri parse(String uriString) { throw new RuntimeException("Stub!"); }',
     "public static Uri parse(String uriString) { return null; }", "a stand-in body may only throw"),
]


def run():
    """The failures; the first ones, alone, when the unchanged sources fail already."""
    failures = []
    with tempfile.TemporaryDirectory(prefix="tundrel-selftest-") as temp:
        pristine = pathlib.Path(temp) / "pristine"
        for folder in ("src", "android"):
            shutil.copytree(ROOT / folder, pristine / folder, symlinks=True)
        for name, check in CHECKS.items():
            problems = check(pristine)
            if problems:
                failures.append(f"the unchanged sources fail the {name} check: {problems}")
        if failures:
            return failures
        for number, (name, rel, old, new, expected) in enumerate(CASES, 1):
            root = pathlib.Path(temp) / f"case{number}"
            shutil.copytree(pristine, root, symlinks=True)
            rel = rel if "/" in rel else find(root, rel)
            path = root / rel
            text = path.read_text(encoding="utf-8") if path.exists() else ""
            if old not in text:
                failures.append(f"case {number} ({name}): {rel} no longer holds the text it changes: {old[:70]!r}")
                continue
            path.write_text(text.replace(old, new, 1), encoding="utf-8")
            problems = CHECKS[name](root)
            if not any(expected in p for p in problems):
                failures.append(f"case {number} ({name}, {rel}): expected a failure saying {expected!r}, got {problems}")
            shutil.rmtree(root)
    return failures


ROOT = HERE.parents[1]


def main():
    global ROOT
    if len(sys.argv) > 2 and sys.argv[1] == "--root":
        ROOT = pathlib.Path(sys.argv[2])
    failures = run()
    for f in failures:
        print("FAIL", f)
    passed = max(0, len(CASES) - len(failures)) if not any(f.startswith("the unchanged") for f in failures) else 0
    print(f"android check self-test: {passed} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
