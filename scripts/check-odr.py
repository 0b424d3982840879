#!/usr/bin/env python3
"""Fails when one C++ type name is defined in two places of the tree.

A class, struct, union or enum with external linkage must have one definition in a program; two libraries
that define QLN::Foo differently are undefined behaviour as soon as both are linked into one binary (the
linker keeps one copy of each inline member, vtable and template instance and drops the other). The check
reads the sources: for every type defined at namespace scope (outside anonymous namespaces, outside function
and class bodies) it records the qualified name and the file, and reports each name defined in two files.
Reading the sources, rather than the symbols of built archives, also finds the types that leave no symbol,
such as plain structs that only inline code or templates use.

With --build <dir>, the static libraries of a build tree are read too (nm): a function or variable with
external linkage defined in two archives is a clash of the same kind (a source compiled into two libraries,
say). Each plug-in's JUCE entry point is exempt: the bundles are never linked together.

Usage:
  check-odr.py [--build DIR]                 the self-test, then the whole tree
  check-odr.py --self-test                   only the self-test (planted duplicates must be found)
  check-odr.py --no-self-test [--build DIR]  only the tree
  check-odr.py DIR...                        only the given folders (no self-test)
Prints each clash and exits 1; prints a summary and exits 0 when there is none.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

EXTENSIONS = (".h", ".hpp", ".hh", ".cpp", ".cc", ".cxx", ".inl", ".ipp")
# Folders never read: build trees and what is not ours.
SKIP_DIRS = {".git", ".cache", "__pycache__", "node_modules"}
SKIP_PREFIXES = ("build", "out")

IDENT = re.compile(r"[A-Za-z_][A-Za-z_0-9]*")
TYPE_KEYS = {"class", "struct", "union", "enum"}
# Tokens between the key and the name that are not the name.
DECL_SPECIFIERS = {"class", "struct", "final", "alignas"}


def tokens(text):
    """The tokens of a C++ text: identifiers, numbers and punctuation, without comments, string and
    character literals, raw strings and preprocessor lines."""
    i, n = 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if c == "\n":
            at_line_start = True
            i += 1
            continue
        if c in " \t\r\f\v":
            i += 1
            continue
        if at_line_start and c == "#":
            # A directive runs to the end of the line, continued by backslashes.
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    i += 2
                    continue
                if text.startswith("/*", i):
                    end = text.find("*/", i + 2)
                    i = n if end < 0 else end + 2
                    continue
                i += 1
            continue
        at_line_start = False
        if text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
            continue
        if text.startswith("/*", i):
            end = text.find("*/", i + 2)
            i = n if end < 0 else end + 2
            continue
        m = IDENT.match(text, i)
        if m:
            word = m.group(0)
            end = m.end()
            # Raw string: R"delim( ... )delim", with an optional encoding prefix.
            if end < n and text[end] == '"' and word in ("R", "u8R", "uR", "UR", "LR"):
                open_paren = text.find("(", end)
                delim = text[end + 1:open_paren]
                close = text.find(")" + delim + '"', open_paren)
                i = n if close < 0 else close + len(delim) + 2
                continue
            # Encoding prefixes of ordinary literals are skipped with the literal.
            if end < n and text[end] in "\"'" and word in ("u8", "u", "U", "L"):
                i = end
                continue
            yield word
            i = end
            continue
        if c.isdigit() or (c == "." and i + 1 < n and text[i + 1].isdigit()):
            # Numbers, with digit separators and exponents.
            j = i + 1
            while j < n and (text[j].isalnum() or text[j] in "._'" or
                             (text[j] in "+-" and text[j - 1] in "eEpP")):
                j += 1
            yield "0"
            i = j
            continue
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            i = j + 1
            continue
        if text.startswith("::", i):
            yield "::"
            i += 2
            continue
        yield c
        i += 1


class Scope:
    def __init__(self, kind, names=()):
        self.kind = kind  # "namespace", "anonymous", "linkage", "class", "block"
        self.names = list(names)


def type_head(toks, j):
    """Reads a class, struct, union or enum head from toks[j] (after the key) to the token that ends it:
    "{" for a definition, or ";", ")", ",", ">", "=", "*", "&" for a declaration or an elaborated type.
    Returns (name or "", whether template arguments follow the name, index of the ending token)."""
    n = len(toks)
    name = []
    specialised = False
    angle = paren = 0
    in_bases = False
    while j < n:
        u = toks[j]
        if u == "<":
            angle += 1
            if not in_bases and name:
                specialised = True
        elif u == ">" and angle:
            angle -= 1
        elif u == "(":
            paren += 1
        elif u == ")" and paren:
            paren -= 1
        elif angle or paren:
            pass
        elif u in ("{", ";"):
            break
        elif in_bases:
            pass
        elif u in ("=", ")", ",", ">", "*", "&"):
            break
        elif u == ":":
            # The base list (or an enum's underlying type) runs on to the "{" or ";".
            in_bases = True
        elif u == "::":
            name.append(u)
        elif IDENT.fullmatch(u):
            if name and name[-1] == "::":
                name.append(u)
            elif u not in DECL_SPECIFIERS:
                # An attribute macro (OMBRA_EXPORT) or the name: the last identifier before the end.
                name = [u]
        j += 1
    return "::".join(x for x in name if x != "::"), specialised, j


def definitions(text):
    """(qualified name, kind) of every type defined at namespace scope with external linkage."""
    toks = list(tokens(text))
    found = []
    stack = [Scope("namespace")]
    pending = None  # the scope the next "{" opens
    i, n = 0, len(toks)

    def qualifier():
        names = []
        for s in stack:
            names += s.names
        return names

    while i < n:
        t = toks[i]
        if t == "{":
            stack.append(pending or Scope("block"))
            pending = None
            i += 1
            continue
        if t == "}":
            if len(stack) > 1:
                stack.pop()
            pending = None
            i += 1
            continue
        if t == ";":
            pending = None
            i += 1
            continue
        if t == "namespace":
            j = i + 1
            names = []
            while j < n and (IDENT.fullmatch(toks[j]) or toks[j] == "::"):
                if toks[j] not in ("::", "inline"):
                    names.append(toks[j])
                j += 1
            if j < n and toks[j] == "{":
                if stack[-1].kind in ("namespace", "linkage"):
                    pending = Scope("namespace", names) if names else Scope("anonymous")
                else:
                    pending = Scope("block")
            i = j
            continue
        if t == "extern" and i + 1 < n and toks[i + 1] == "{":
            # extern "C" { ... } (the lexer dropped the literal): still namespace scope.
            pending = Scope("linkage")
            i += 1
            continue
        if t in TYPE_KEYS and not (i > 0 and toks[i - 1] in ("<", ",", "enum", "friend")):
            name, specialised, j = type_head(toks, i + 1)
            if j < n and toks[j] == "{":
                # A definition; an unnamed one has no linkage of its own.
                at_namespace_scope = all(s.kind in ("namespace", "linkage") for s in stack)
                if name and not specialised and at_namespace_scope:
                    found.append(("::".join(qualifier() + [name]), t))
                pending = Scope("class")
            i = max(j, i + 1)
            continue
        i += 1
    return found


def source_files(folder, skip=()):
    for dirpath, dirs, files in os.walk(folder):
        dirs[:] = sorted(d for d in dirs if d not in SKIP_DIRS and not d.startswith(".") and
                         not (dirpath == folder and d.startswith(SKIP_PREFIXES)) and
                         os.path.join(dirpath, d) not in skip)
        for name in sorted(files):
            if name.endswith(EXTENSIONS):
                yield os.path.join(dirpath, name)


def clashes(folders, skip=()):
    """{qualified name: [files]} of the names defined in more than one file, and the count of names."""
    where = {}
    for folder in folders:
        for path in source_files(folder, skip):
            with open(path, encoding="utf-8", errors="replace") as f:
                for name, _ in definitions(f.read()):
                    where.setdefault(name, set()).add(path)
    return {name: sorted(paths) for name, paths in where.items() if len(paths) > 1}, len(where)


def report(found, base, count, label):
    for name in sorted(found):
        files = ", ".join(os.path.relpath(p, base) for p in found[name])
        print(f"{name} is defined in more than one place: {files}")
    if found:
        print(f"{len(found)} type name clash(es)")
        return 1
    print(f"types: {count} names defined at namespace scope in {label}, each in one file")
    return 0


# Symbols each plug-in bundle defines for its host; never linked beside another bundle's.
EXEMPT_SYMBOLS = {"createPluginFilter()"}


def archive_symbols(archive):
    """The functions and variables with external linkage an archive defines (strong definitions only: inline
    functions and template instances are weak and may be in every archive that uses them)."""
    out = subprocess.run(["nm", "-C", "--defined-only", "-g", archive], check=True, capture_output=True,
                         text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] in ("T", "D", "B", "R"):
            names.add(parts[2])
    return names


def archive_clashes(build):
    """{symbol: [archives]} of the strong symbols defined in more than one static library of a build tree."""
    where = {}
    archives = []
    for dirpath, dirs, files in os.walk(build):
        dirs[:] = sorted(d for d in dirs if d not in ("_deps", "Testing"))
        archives += [os.path.join(dirpath, f) for f in sorted(files) if f.endswith(".a")]
    for archive in archives:
        for name in archive_symbols(archive) - EXEMPT_SYMBOLS:
            where.setdefault(name, []).append(archive)
    return {name: paths for name, paths in where.items() if len(paths) > 1}, len(archives)


def report_archives(found, base, count):
    for name in sorted(found):
        files = ", ".join(os.path.relpath(p, base) for p in found[name])
        print(f"{name} is defined in more than one library: {files}")
    if found:
        print(f"{len(found)} symbol clash(es) between libraries")
        return 1
    print(f"symbols: {count} static libraries, no function or variable defined in two")
    return 0


def archive_self_test(tmp):
    """Two archives compiled from one source must clash; inline and template code in both must not."""
    compiler = shutil.which("c++") or shutil.which("g++")
    if not compiler or not shutil.which("ar") or not shutil.which("nm"):
        print("self-test: no compiler, ar or nm: the archive check is not tested")
        return 0
    os.makedirs(tmp)
    source = os.path.join(tmp, "quat.cpp")
    with open(source, "w", encoding="utf-8") as f:
        f.write("namespace QLN { struct Quat { float w; }; Quat multiply(Quat a, Quat b) { return {a.w * b.w}; }\n"
                "inline int shared() { static int n; return ++n; } int use() { return shared(); } }\n")
    for name in ("a", "b"):
        folder = os.path.join(tmp, "build", name)
        os.makedirs(folder)
        obj = os.path.join(folder, "quat.o")
        subprocess.run([compiler, "-c", "-O1", "-fPIC", source, "-o", obj], check=True)
        subprocess.run(["ar", "rcs", os.path.join(folder, f"lib{name}.a"), obj], check=True)
    found, _ = archive_clashes(os.path.join(tmp, "build"))
    expected = {"QLN::multiply(QLN::Quat, QLN::Quat)", "QLN::use()"}
    if set(found) != expected:
        print(f"self-test 'one source in two archives': expected clashes {sorted(expected)}, found {sorted(found)}")
        return 1
    return 0


# The self-test: small trees of two libraries each, with the clash the check must find (or none).
SELF_TESTS = [
    ("same class in two libraries", {
        "liba/include/liba/Widget.h": "#pragma once\nnamespace QLN\n{\nclass Widget\n{\n  public:\n    int a;\n};\n}\n",
        "libb/src/Widget.h": "#pragma once\nnamespace QLN {\nclass Widget final : public Base<int>\n{\n    float b;\n};\n}\n",
    }, {"QLN::Widget"}),
    ("plain structs, C++17 nested namespaces and an export macro", {
        "liba/include/liba/Props.h": "namespace QLN::Audio {\nstruct OMBRA_EXPORT Props { float x; };\n}\n",
        "libb/src/Props.cpp": "namespace QLN {\nnamespace Audio\n{\nstruct Props\n{\n    double x;\n};\n} }\n",
        "libc/src/Enum.h": "namespace QLN { enum class Props : int { a }; }\n",
    }, {"QLN::Audio::Props"}),
    ("enums and unions", {
        "liba/A.h": "namespace N { enum class Mode : unsigned char { a, b }; union Cell { int i; float f; }; }\n",
        "libb/B.h": "namespace N { enum Mode { c }; union Cell { int j; }; }\n",
    }, {"N::Mode", "N::Cell"}),
    ("distinct homes, anonymous namespaces, declarations, specialisations and local types", {
        "liba/A.h": ("namespace QLN { namespace Video { class Object3D {}; } }\n"
                     "namespace QLN { class Thing; struct Later; template <class T> struct Box {}; }\n"
                     "namespace { struct Helper { int x; }; }\n"
                     "namespace std { template <> struct hash<QLN::Thing> { }; }\n"
                     "void f() { struct Local { int y; }; }\n"),
        "libb/B.cpp": ("namespace QLN { namespace Engine { class Object3D : public Transport { }; } }\n"
                       "namespace QLN { namespace { struct Helper { float z; }; } class Thing final {}; }\n"
                       "namespace std { template <> struct hash<QLN::Thing> { }; }\n"
                       "void g() { struct Local { int y; }; auto l = [] { struct Local {}; }; }\n"
                       "template <class T, class U = struct Later> void h();\n"),
    }, set()),
    ("comments, strings and raw strings do not open scopes", {
        "liba/A.cpp": ('// namespace QLN { class Ghost {};\n/* class Ghost { */\n'
                       'const char* s = "namespace X { class Ghost {";\n'
                       'const char* r = R"js(function f() { class Ghost {} )js";\n'
                       "char c = '{'; int big = 1'000'000;\n"
                       "namespace QLN { class Real {}; }\n"),
        "libb/B.cpp": "#define GHOST class Ghost {\nnamespace QLN { class Real2 {}; class Ghost; }\n",
    }, set()),
    ("a nested class follows its outer class", {
        "liba/A.h": "namespace QLN { class Outer { struct Inner {}; }; }\n",
        "libb/B.h": "namespace QLN { class Other { struct Inner {}; }; struct Outer { }; }\n",
    }, {"QLN::Outer"}),
]


def self_test():
    failures = 0
    with tempfile.TemporaryDirectory(prefix="check-odr-") as tmp:
        for index, (label, files, expected) in enumerate(SELF_TESTS):
            tree = os.path.join(tmp, str(index))
            for rel, text in files.items():
                path = os.path.join(tree, rel)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
            found, _ = clashes([tree])
            if set(found) != expected:
                failures += 1
                print(f"self-test '{label}': expected clashes {sorted(expected)}, found {sorted(found)}")
        failures += archive_self_test(os.path.join(tmp, "archives"))
    if failures:
        print(f"{failures} self-test(s) failed")
        return 1
    print(f"self-test: {len(SELF_TESTS)} planted source trees and one pair of archives judged as expected")
    return 0


def main(argv):
    args = argv[1:]
    build = None
    if "--build" in args:
        at = args.index("--build")
        if at + 1 >= len(args):
            print("--build needs a build folder")
            return 2
        build = os.path.abspath(args[at + 1])
        del args[at:at + 2]
    if args == ["--self-test"]:
        return self_test()
    folders = [a for a in args if not a.startswith("--")]
    if folders:
        found, count = clashes([os.path.abspath(f) for f in folders])
        return report(found, os.getcwd(), count, " ".join(folders))
    status = 0 if "--no-self-test" in args else self_test()
    found, count = clashes([ROOT])
    status = report(found, ROOT, count, "the tree") or status
    if build:
        if not os.path.isdir(build):
            print(f"{build}: no such build folder")
            return 2
        found, count = archive_clashes(build)
        status = report_archives(found, build, count) or status
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
