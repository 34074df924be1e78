"""A small reader of the Java sources of the plug-ins: classes, methods with
their JNI signatures, annotations and bodies. Enough for sources written in
the plain style of android/src, not a Java parser."""
import pathlib
import re

PRIMITIVES = {"boolean": "Z", "byte": "B", "char": "C", "short": "S", "int": "I",
              "long": "J", "float": "F", "double": "D", "void": "V"}
JAVA_LANG = {"String", "Object", "Boolean", "Integer", "Long", "CharSequence", "Runnable",
             "Class", "Throwable", "Exception", "RuntimeException"}
MODIFIERS = {"public", "protected", "private", "static", "final", "native", "synchronized", "abstract"}
NOT_TYPES = {"return", "new", "else", "throw", "case", "do", "goto"}

METHOD = re.compile(
    r"(?P<annos>(?:@\w+(?:\s*\([^()]*\))?\s*)*)"
    r"(?P<mods>(?:(?:public|protected|private|static|final|native|synchronized|abstract)\s+)*)"
    r"(?P<ret>[\w.]+(?:<[^<>;(){}]*>)?(?:\[\])*)\s+(?P<name>\w+)\s*\((?P<params>[^()]*)\)\s*"
    r"(?:throws\s+[\w.,\s]+?)?\s*(?P<end>[{;])")


def strip_comments(text: str) -> str:
    """Removes // and /* */ comments, keeping string and char literals (and line breaks)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            chunk = text[i:n if j < 0 else j + 2]
            out.append("\n" * chunk.count("\n"))
            i = n if j < 0 else j + 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def matching_brace(text: str, start: int) -> int:
    """Index just past the brace that closes the one at text[start], skipping literals."""
    depth = 0
    i = start
    while i < len(text):
        c = text[i]
        if c in "\"'":
            j = i + 1
            while j < len(text) and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            continue
        if c == "{":
            depth += 1
        elif c == "}":
            depth -= 1
            if depth == 0:
                return i + 1
        i += 1
    return len(text)


class Method:
    def __init__(self, cls, name, modifiers, annotations, ret, params, body):
        self.cls = cls
        self.name = name
        self.modifiers = modifiers
        self.annotations = annotations   # {"PluginEvent": "copy_result", "PluginMethod": ""}
        self.ret = ret                   # JNI code
        self.params = params             # [(JNI code, name)]
        self.body = body                 # text between the braces, or None

    @property
    def signature(self):
        return "(" + "".join(code for code, _ in self.params) + ")" + self.ret

    def describe(self):
        return f"{' '.join(sorted(self.modifiers))} {self.name}{self.signature}".strip()


class JavaFile:
    def __init__(self, path: pathlib.Path):
        self.path = path
        self.raw = path.read_text(encoding="utf-8")
        self.text = strip_comments(self.raw)
        m = re.search(r"^\s*package\s+([\w.]+)\s*;", self.text, re.M)
        self.package = m.group(1) if m else ""
        self.imports = {}
        for imp in re.finditer(r"^\s*import\s+([\w.]+)\s*;", self.text, re.M):
            full = imp.group(1)
            self.imports[full.rsplit(".", 1)[-1]] = full
        m = re.search(r"\b(?:class|interface|@interface|enum)\s+(\w+)(?:\s+extends\s+([\w.]+))?", self.text)
        self.name = m.group(1) if m else path.stem
        self.extends = m.group(2) if m else None
        self.qualified = f"{self.package}.{self.name}" if self.package else self.name
        self.jni_name = self.qualified.replace(".", "/")
        self.methods = self._methods()
        self.constructors = self._constructors()

    def jni_type(self, java_type: str) -> str:
        t = re.sub(r"<.*>", "", java_type).strip()
        t = re.sub(r"@\w+\s*", "", t)
        t = t.replace("final ", "").strip()
        dims = t.count("[]") + (1 if t.endswith("...") else 0)
        base = t.replace("[]", "").replace("...", "").strip()
        if base in PRIMITIVES:
            code = PRIMITIVES[base]
        else:
            if "." in base and base.split(".")[0] in self.imports:
                outer, rest = base.split(".", 1)
                full = self.imports[outer] + "$" + rest.replace(".", "$")
            elif "." in base and base[0].isupper():
                outer, rest = base.split(".", 1)
                owner = "java.lang." + outer if outer in JAVA_LANG else (f"{self.package}.{outer}" if self.package else outer)
                full = owner + "$" + rest.replace(".", "$")
            elif "." in base:
                full = base
            elif base in self.imports:
                full = self.imports[base]
            elif base != self.name and re.search(r"\b(?:class|interface|enum)\s+" + re.escape(base) + r"\b", self.text):
                full = f"{self.qualified}${base}"
            elif base in JAVA_LANG:
                full = "java.lang." + base
            else:
                full = f"{self.package}.{base}" if self.package else base
            code = "L" + full.replace(".", "/") + ";"
        return "[" * dims + code

    @staticmethod
    def _split_top(text):
        parts, depth, current = [], 0, []
        for c in text:
            if c == "<":
                depth += 1
            elif c == ">":
                depth -= 1
            if c == "," and depth == 0:
                parts.append("".join(current))
                current = []
            else:
                current.append(c)
        parts.append("".join(current))
        return [p.strip() for p in parts if p.strip()]

    def _params(self, text):
        params = []
        for part in self._split_top(text):
            part = re.sub(r"@\w+\s*", "", part).replace("final ", "").strip()
            m = re.match(r"(.+?)\s*(\.\.\.)?\s+(\w+)$", part)
            if not m:
                params.append((self.jni_type(part), "?"))
                continue
            params.append((self.jni_type(m.group(1) + (m.group(2) or "")), m.group(3)))
        return params

    def _methods(self):
        methods = []
        for m in METHOD.finditer(self.text):
            if m.group("ret") in NOT_TYPES or m.group("ret") in MODIFIERS or m.group("name") in MODIFIERS:
                continue
            annotations = {}
            for a in re.finditer(r"@(\w+)(?:\s*\(\s*\"([^\"]*)\"\s*\))?", m.group("annos")):
                annotations[a.group(1)] = a.group(2) or ""
            body = None
            if m.group("end") == "{":
                close = matching_brace(self.text, m.end() - 1)
                body = self.text[m.end():close - 1]
            methods.append(Method(self, m.group("name"), set(m.group("mods").split()), annotations,
                                  self.jni_type(m.group("ret")), self._params(m.group("params")), body))
        return methods

    def _constructors(self):
        found = []
        pattern = re.compile(r"(?P<mods>(?:(?:public|protected|private)\s+)?)\b" + re.escape(self.name)
                             + r"\s*\((?P<params>[^()]*)\)\s*(?:throws\s+[\w.,\s]+?)?\s*\{")
        for m in pattern.finditer(self.text):
            before = self.text[max(0, m.start() - 5):m.start()]
            if "new " in before:
                continue
            found.append(Method(self, "<init>", set(m.group("mods").split()), {}, "V",
                                self._params(m.group("params")), None))
        return found

    def string_constant(self, name):
        m = re.search(r"\b" + re.escape(name) + r"\s*=\s*\"([^\"]*)\"\s*;", self.text)
        return m.group(1) if m else None


def read_all(folder: pathlib.Path):
    return {f.jni_name: f for f in (JavaFile(p) for p in sorted(folder.rglob("*.java")))}
