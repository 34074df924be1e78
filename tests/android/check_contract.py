#!/usr/bin/env python3
"""Fails when the native side and the Java plug-ins disagree.

Three sources are compared:
- the wrappers in src/ (every .cpp that looks a plug-in up in PluginRegistry):
  the methods they call with their arguments and the use of the result, and
  the events they read with the argument conversions;
- the JNI tables of src/platform/android_*.cpp: per plug-in its Java class,
  constructor and the signature of every method, plus every static Java
  method the native side calls (MethodRef);
- the Java sources in android/src: @PluginMethod methods, @PluginEvent
  senders, static and native methods.

Each mismatch is printed on a line of its own; the exit code is 1 when there
is any.
"""
import argparse
import pathlib
import re
import sys

sys.dont_write_bytecode = True  # no __pycache__ beside the sources
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import javasrc  # noqa: E402

STRING = "Ljava/lang/String;"
# What the native side can convert, both ways (android_plugins.cpp).
SUPPORTED = {"Z", "I", "J", STRING}
CONVERSION = {"Bool": {"Z"}, "Int": {"I"}, "UInt": {"I"}, "LongLong": {"J", "I"}, "String": {STRING}}
CPP_TYPES = {"QString": STRING, "bool": "Z", "int": "I", "qint64": "J", "qlonglong": "J"}


def split_signature(signature):
    m = re.fullmatch(r"\(((?:\[*(?:[ZBCSIJFD]|L[\w/$]+;))*)\)(\[*(?:[ZBCSIJFDV]|L[\w/$]+;))", signature)
    if not m:
        return None
    return re.findall(r"\[*(?:[ZBCSIJFD]|L[\w/$]+;)", m.group(1)), m.group(2)


def balanced(text, open_at, open_char="(", close_char=")"):
    """Index of the character closing the one at open_at, skipping string literals."""
    depth = 0
    i = open_at
    while i < len(text):
        c = text[i]
        if c == '"':
            j = i + 1
            while j < len(text) and text[j] != '"':
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            continue
        if c == open_char:
            depth += 1
        elif c == close_char:
            depth -= 1
            if depth == 0:
                return i
        i += 1
    return -1


def split_top(text):
    parts, depth, current = [], 0, []
    for c in text:
        if c in "({[":
            depth += 1
        elif c in ")}]":
            depth -= 1
        if c == "," and depth == 0:
            parts.append("".join(current).strip())
            current = []
        else:
            current.append(c)
    last = "".join(current).strip()
    if last:
        parts.append(last)
    return parts


def strip_cpp_comments(text):
    return javasrc.strip_comments(text)


# ---------------------------------------------------------------- native side

class Wrapper:
    def __init__(self, cpp: pathlib.Path, root: pathlib.Path):
        self.cpp = cpp
        self.rel = cpp.relative_to(root).as_posix()
        self.header = cpp.with_suffix(".h")
        self.text = strip_cpp_comments(cpp.read_text(encoding="utf-8"))
        self.header_text = strip_cpp_comments(self.header.read_text(encoding="utf-8")) if self.header.exists() else ""
        both = self.header_text + "\n" + self.text
        m = re.search(r'PLUGIN_NAME\s*=\s*"(\w+)"', both)
        self.plugin = m.group(1) if m else None
        self.both = both
        self.calls = self._calls()
        self.events = self._events()

    def type_of(self, expression):
        e = expression.strip()
        if e in ("true", "false"):
            return "Z"
        if re.fullmatch(r"-?\d+", e):
            return "I"
        if e.startswith(("QStringLiteral(", "QString(", "QString::", '"', "u\"")):
            return STRING
        if re.fullmatch(r"\w+", e):
            m = re.search(r"\b(?:const\s+)?(QString|bool|int|qint64|qlonglong)\s*&?\s*\b" + re.escape(e) + r"\b", self.both)
            if m:
                return CPP_TYPES[m.group(1)]
        return None

    def _calls(self):
        calls = []
        for m in re.finditer(r'\bcall\(\s*QStringLiteral\("(\w+)"\)', self.text):
            open_at = m.start() + len("call")
            close = balanced(self.text, open_at)
            inside = self.text[m.end():close]
            args = []
            brace = inside.find("{")
            if brace >= 0:
                args = split_top(inside[brace + 1:balanced(inside, brace, "{", "}")])
            after = re.match(r"\s*\.\s*to(\w+)\(\)", self.text[close + 1:])
            line = self.text.count("\n", 0, m.start()) + 1
            calls.append({"method": m.group(1), "args": args, "result": after.group(1) if after else None,
                          "where": f"{self.rel}:{line}"})
        return calls

    def _events(self):
        events = {}
        for c in re.finditer(r"&Plugin::event\s*,\s*this\s*,\s*&(\w+)::(\w+)\s*\)", self.text):
            cls, handler = c.group(1), c.group(2)
            d = re.search(r"\b" + re.escape(cls) + "::" + re.escape(handler) + r"\s*\([^)]*\)\s*(?:const\s*)?\{", self.text)
            if not d:
                continue
            body = self.text[d.end() - 1:balanced(self.text, d.end() - 1, "{", "}")]
            names = []
            for n in re.finditer(r'\bname\s*[!=]=\s*(?:u"(\w+)"|QStringLiteral\("(\w+)"\)|QLatin1String\("(\w+)"\)|"(\w+)"|(\w+))', body):
                literal = next((g for g in n.groups()[:4] if g), None)
                if literal is None:
                    k = re.search(r"\b" + re.escape(n.group(5)) + r'\s*=\s*(?:QStringLiteral\()?"(\w+)"', self.both)
                    literal = k.group(1) if k else None
                if literal:
                    names.append((n.start(), literal))
            for i, (start, name) in enumerate(names):
                end = names[i + 1][0] if i + 1 < len(names) else len(body)
                reads = []
                for r in re.finditer(r"(?:\barg\((\d+)\)|\bargs\.at\((\d+)\)|\bargs\.value\((\d+)\)|\bargs\[(\d+)\]|\bargs\.(first)\(\))"
                                     r"\s*\.\s*to(\w+)\(\)", body[start:end]):
                    index = 0 if r.group(5) else int(next(g for g in r.groups()[:4] if g))
                    reads.append((index, r.group(6)))
                events[name] = {"reads": reads, "where": f"{self.rel} {cls}::{handler}"}
        return events


def read_tables(root: pathlib.Path):
    text = ""
    for path in sorted((root / "src" / "platform").glob("android_*.cpp")):
        text += strip_cpp_comments(path.read_text(encoding="utf-8")) + "\n"
    arrays = {}
    for m in re.finditer(r"Method\s+(\w+)\[\]\s*=\s*\{(.*?)\};", text, re.S):
        arrays[m.group(1)] = re.findall(r'\{\s*"(\w+)"\s*,\s*"([^"]+)"\s*\}', m.group(2))
    bindings = {}
    for m in re.finditer(r'Binding\s+(\w+)\s*\{\s*"(\w+)"\s*,\s*"([\w/$]+)"\s*,\s*"([^"]+)"\s*,\s*(\w+)\s*\}', text):
        bindings[m.group(2)] = {"java_class": m.group(3), "constructor": m.group(4),
                             "methods": dict(arrays.get(m.group(5), [])), "array": m.group(5)}
    refs = {}
    for m in re.finditer(r'MethodRef\s+(\w+)\s*\{\s*"([\w/$]+)"\s*,\s*"(\w+)"\s*,\s*"([^"]+)"\s*\}', text):
        refs[m.group(1)] = {"java_class": m.group(2), "name": m.group(3), "signature": m.group(4)}
    registered = set(re.findall(r"registerNativeMethods\(\s*(\w+)\.java_class", text))
    return bindings, refs, registered


# ----------------------------------------------------------------- the check

def check(root: pathlib.Path):
    problems = []
    java = javasrc.read_all(root / "android" / "src")
    bindings, refs, registered = read_tables(root)
    wrappers = [Wrapper(p, root) for p in sorted((root / "src").rglob("*.cpp"))
                if not p.name.startswith("android_") and "PluginRegistry::find(" in p.read_text(encoding="utf-8")]
    if not wrappers:
        problems.append("no wrapper found: no .cpp under src/ looks a plug-in up with PluginRegistry::find")
    if not bindings:
        problems.append("no plug-in table found in src/platform/android_*.cpp")

    for name, binding in bindings.items():
        for method, signature in binding["methods"].items():
            parts = split_signature(signature)
            if parts is None:
                problems.append(f"{name}.{method}: '{signature}' is no JNI method signature")
                continue
            params, result = parts
            unsupported = [p for p in params if p not in SUPPORTED] + ([result] if result not in SUPPORTED | {"V"} else [])
            if unsupported:
                problems.append(f"{name}.{method}{signature}: the native side converts only boolean, int, long and String, not {unsupported}")

    handled = {}
    for w in wrappers:
        if not w.plugin:
            problems.append(f"{w.rel}: wrapper has no PLUGIN_NAME")
            continue
        binding = bindings.get(w.plugin)
        if binding is None:
            problems.append(f"{w.rel}: plug-in \"{w.plugin}\" has no JNI table in src/platform/android_*.cpp")
            continue
        called = set()
        for c in w.calls:
            called.add(c["method"])
            signature = binding["methods"].get(c["method"])
            if signature is None:
                problems.append(f"{c['where']}: calls \"{c['method']}\" of {w.plugin}, which its JNI table lacks")
                continue
            parts = split_signature(signature)
            if parts is None:
                continue
            params, result = parts
            if len(params) != len(c["args"]):
                problems.append(f"{c['where']}: \"{c['method']}\" gets {len(c['args'])} argument(s), the table's {signature} takes {len(params)}")
            else:
                for i, (arg, want) in enumerate(zip(c["args"], params)):
                    have = w.type_of(arg)
                    if have is None:
                        problems.append(f"{c['where']}: cannot tell the type of argument {i + 1} ({arg}) of \"{c['method']}\"")
                    elif have != want and not (have == "I" and want == "J"):
                        problems.append(f"{c['where']}: argument {i + 1} of \"{c['method']}\" is {have}, the table says {want}")
            if c["result"]:
                if result == "V":
                    problems.append(f"{c['where']}: reads the result of \"{c['method']}\" as {c['result']}, but it returns nothing ({signature})")
                elif result not in CONVERSION.get(c["result"], set()):
                    problems.append(f"{c['where']}: reads the result of \"{c['method']}\" as {c['result']}, the table returns {result}")
        for extra in sorted(set(binding["methods"]) - called):
            problems.append(f"{w.plugin}: the JNI table lists \"{extra}\", which {w.rel} never calls")
        handled[w.plugin] = (w, w.events)

    # The Java side of each plug-in.
    for name, binding in bindings.items():
        jf = java.get(binding["java_class"])
        if jf is None:
            problems.append(f"{name}: Java class {binding['java_class']} not found under android/src")
            continue
        where = jf.path.relative_to(root).as_posix()
        if jf.string_constant("NAME") != name:
            problems.append(f"{where}: NAME is {jf.string_constant('NAME')!r}, the plug-in is registered as \"{name}\"")
        if not any(c.signature == binding["constructor"] and "public" in c.modifiers for c in jf.constructors):
            problems.append(f"{where}: no public constructor {binding['constructor']} (has {[c.signature for c in jf.constructors]})")
        exposed = {m.name: m for m in jf.methods if "PluginMethod" in m.annotations}
        for method, signature in binding["methods"].items():
            m = exposed.get(method)
            if m is None:
                problems.append(f"{where}: no @PluginMethod \"{method}\" for the table's {signature}")
                continue
            if m.signature != signature:
                problems.append(f"{where}: {method} is {m.signature} in Java, {signature} in the JNI table")
            if "public" not in m.modifiers or "static" in m.modifiers:
                problems.append(f"{where}: @PluginMethod {method} must be public and not static")
        for extra in sorted(set(exposed) - set(binding["methods"])):
            problems.append(f"{where}: @PluginMethod {extra} is missing from the JNI table {binding['array']}")

        senders = {m.annotations["PluginEvent"]: m for m in jf.methods if "PluginEvent" in m.annotations}
        for event, m in senders.items():
            args = ", ".join(n for _, n in m.params)
            emit = re.compile(r"PluginBridge\.emit\(\s*NAME\s*,\s*\"" + re.escape(event) + r"\"\s*" + (r",\s*" + r"\s*,\s*".join(map(re.escape, [n for _, n in m.params])) if m.params else "") + r"\s*\)")
            if not emit.search(m.body or ""):
                problems.append(f"{where}: @PluginEvent(\"{event}\") {m.name} must send PluginBridge.emit(NAME, \"{event}\"{', ' + args if args else ''})")
        wrapper, events = handled.get(name, (None, {}))
        if wrapper is None:
            continue
        for event, info in events.items():
            m = senders.get(event)
            if m is None:
                problems.append(f"{info['where']}: handles event \"{event}\", which {where} never sends")
                continue
            codes = [code for code, _ in m.params]
            read_count = max((i for i, _ in info["reads"]), default=-1) + 1
            if read_count != len(codes):
                problems.append(f"{info['where']}: reads {read_count} argument(s) of \"{event}\", Java sends {len(codes)} ({m.signature})")
            for index, conversion in info["reads"]:
                if index < len(codes) and codes[index] not in CONVERSION.get(conversion, set()):
                    problems.append(f"{info['where']}: reads argument {index + 1} of \"{event}\" as {conversion}, Java sends {codes[index]}")
        for event in sorted(set(senders) - set(events)):
            problems.append(f"{where}: sends event \"{event}\", which {wrapper.rel} does not handle")

    # Events are sent only through @PluginEvent methods, so none escapes the check.
    for jf in java.values():
        for m in jf.methods:
            if m.body and "PluginBridge.emit(" in m.body and "PluginEvent" not in m.annotations:
                problems.append(f"{jf.path.relative_to(root).as_posix()}: {m.name} sends an event outside a @PluginEvent method")

    # Static calls and native methods.
    for ref_name, ref in refs.items():
        jf = java.get(ref["java_class"])
        if jf is None:
            problems.append(f"{ref_name}: Java class {ref['java_class']} not found under android/src")
            continue
        where = jf.path.relative_to(root).as_posix()
        candidates = [m for m in jf.methods if m.name == ref["name"] and "static" in m.modifiers]
        if not candidates:
            problems.append(f"{where}: no static method {ref['name']} for {ref_name} {ref['signature']}")
            continue
        if not any(m.signature == ref["signature"] for m in candidates):
            problems.append(f"{where}: {ref['name']} is {[m.signature for m in candidates]} in Java, {ref['signature']} in {ref_name}")
        if any("native" in m.modifiers for m in candidates) and ref_name not in registered:
            problems.append(f"{ref_name}: {ref['name']} is native in Java but never registered with registerNativeMethods")
    for jf in java.values():
        for m in jf.methods:
            if "native" in m.modifiers and not any(r["java_class"] == jf.jni_name and r["name"] == m.name for r in refs.values()):
                problems.append(f"{jf.path.relative_to(root).as_posix()}: native {m.name}{m.signature} has no MethodRef on the native side")

    summary = (f"{sum(len(s['methods']) for s in bindings.values())} plug-in methods, "
               f"{sum(len(e) for _, e in handled.values())} events, {len(refs)} static calls")
    return problems, summary


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=str(pathlib.Path(__file__).resolve().parents[2]))
    root = pathlib.Path(parser.parse_args().root)
    problems, summary = check(root)
    for p in problems:
        print(p)
    if problems:
        print(f"contract check: {len(problems)} mismatch(es) between the native side and the Java plug-ins")
        return 1
    print(f"contract check: {summary} agree on both sides")
    return 0


if __name__ == "__main__":
    sys.exit(main())
