#!/usr/bin/env python3
"""Lists the functions of the product code longer than a number of lines.

    tools/function_sizes.py [--over N] [PATH...]

PATH: files or folders (default: the product folders). Each function whose
definition spans more than N lines (default 60), from the line its head
starts on to its closing brace, is printed as "LINES FILE:LINE NAME", the
longest first. A lexical count, not a compiler's: comments, strings and
preprocessor lines are blanked, and a brace block at namespace or class
level whose head holds a parameter list is a function (lambdas inside a
function count with it). Python files are read by their syntax tree.
A tool for looking, not a gate: it always exits 0.
"""

import argparse
import ast
import os
import re
import sys

PRODUCT = ["runner", "platform", "system", "screen", "gestures", "command",
           "picture", "tools", "clients"]
SOURCES = (".cc", ".h", ".cpp", ".hpp", ".py")
SCOPE = re.compile(
    r"^\s*(template\s*<[^{]*>\s*)?(namespace|class|struct|union|enum|extern)\b",
    re.S)
ACCESS = re.compile(r"^\s*(public|private|protected)\s*:(?!:)")


def blanked(text):
    """The text with comments, strings, characters and preprocessor lines as
    spaces, line breaks kept, so that offsets and line numbers hold."""
    out = list(text)
    i, n = 0, len(text)

    def blank(start, end):
        for k in range(start, end):
            if out[k] != "\n":
                out[k] = " "

    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and c == "#":
            end = i
            while end < n and (text[end] != "\n" or text[end - 1] == "\\"):
                end += 1
            blank(i, end)
            i = end
            continue
        if c == "\n":
            at_line_start = True
            i += 1
            continue
        if not c.isspace():
            at_line_start = False
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            blank(i, end)
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            blank(i, end)
            i = end
        elif c == "R" and text.startswith('R"', i) and (
                i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            open_paren = text.find("(", i + 2)
            delimiter = text[i + 2:open_paren]
            end = text.find(")" + delimiter + '"', open_paren)
            end = n if end < 0 else end + len(delimiter) + 2
            blank(i, end)
            i = end
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():
                i += 1  # a digit separator (1'000)
                continue
            end = i + 1
            while end < n and text[end] != c and text[end] != "\n":
                end += 2 if text[end] == "\\" else 1
            blank(i, min(end + 1, n))
            i = end + 1
        else:
            i += 1
    return "".join(out)


def name_of(head):
    head = ACCESS.sub("", head)
    before = head.split("(", 1)[0]
    if re.search(r"\boperator\s*$", before):
        return "operator()"
    words = re.findall(r"[~\w:]+", before)
    return words[-1] if words else "?"


def python_functions(path):
    """(lines, line, name) of each function defined in the Python `path`."""
    with open(path, encoding="utf-8", errors="replace") as f:
        tree = ast.parse(f.read(), path)
    return [(node.end_lineno - node.lineno + 1, node.lineno, node.name)
            for node in ast.walk(tree)
            if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef))]


def functions(path):
    """(lines, line, name) of each function defined in `path`."""
    if path.endswith(".py"):
        return python_functions(path)
    with open(path, encoding="utf-8", errors="replace") as f:
        text = blanked(f.read())
    found = []
    stack = []  # (kind, head start) per open brace
    head_start = 0
    line_of = [0]
    for k, c in enumerate(text):
        if c == "\n":
            line_of.append(k + 1)

    def line_at(offset):
        lo, hi = 0, len(line_of) - 1
        while lo < hi:
            mid = (lo + hi + 1) // 2
            if line_of[mid] <= offset:
                lo = mid
            else:
                hi = mid - 1
        return lo + 1

    for i, c in enumerate(text):
        if c == ";":
            head_start = i + 1
        elif c == "{":
            head = text[head_start:i]
            if all(kind == "scope" for kind, _ in stack):
                if SCOPE.match(ACCESS.sub("", head)):
                    kind = "scope"
                elif "(" in head and "=" not in head.split("(", 1)[0]:
                    kind = "function"
                else:
                    kind = "other"
            else:
                kind = "other"
            stack.append((kind, head_start))
            head_start = i + 1
        elif c == "}":
            if not stack:
                continue
            kind, start = stack.pop()
            rest = text[i + 1:].lstrip()
            if kind == "function" and rest[:1] in (",", "{"):
                # A member's braced initializer: the head goes on.
                head_start = start
                continue
            if kind == "function":
                head = text[start:]
                skipped = len(head) - len(ACCESS.sub("", head).lstrip())
                first = line_at(start + skipped)
                found.append((line_at(i) - first + 1, first,
                              name_of(text[start:i])))
            head_start = i + 1
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--over", type=int, default=60)
    parser.add_argument("paths", nargs="*")
    options = parser.parse_args()
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    paths = options.paths or [os.path.join(root, p) for p in PRODUCT]
    files = []
    for path in paths:
        if os.path.isdir(path):
            for folder, _, names in os.walk(path):
                files += [os.path.join(folder, name) for name in names
                          if name.endswith(SOURCES)]
        elif path.endswith(SOURCES):
            files.append(path)
    rows = []
    for path in sorted(files):
        for lines, line, name in functions(path):
            if lines > options.over:
                rows.append((lines, os.path.relpath(path, root), line, name))
    for lines, path, line, name in sorted(rows, key=lambda r: (-r[0], r[1])):
        print(f"{lines:4d} {path}:{line} {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
