#!/usr/bin/env python3
"""The test sources of one folder are compiled together, several files to a unit (CMake's unity
build). A name declared at file scope in two of them would then meet in one unit: most such
meetings fail to compile, but some pass and change meaning without a word from g++ (a
using-declaration beside an alias of the same name keeps the first; an overload from another
file can win a call). So every name declared at file scope (in no block but a namespace's, however
the declaration is wrapped over lines) is declared in one file of its folder only.

Usage: file_local_names.py [tree]; prints each name declared in more than one file of a folder
and exits 1 when there is one."""
import re
import sys
from pathlib import Path

# The folders whose files are compiled together (the top CMakeLists.txt turns unity builds on there).
FOLDERS = ["tests/fake_cloud", "tests/support", "tests/unit/*"]

# Overloaded by argument type on purpose and found by argument-dependent lookup, so one per file
# is the point: JSON conversions and GoogleTest's printers.
BY_TYPE = {"to_json", "from_json", "PrintTo"}

RAW_STRING = re.compile(r'R"([^(\s]{0,16})\((.*?)\)\1"', re.S)
ALIAS = re.compile(r"using\s+(\w+)\s*=\s*([^;]+);")
USING_DECLARATION = re.compile(r"using\s+(?!namespace\b)((?:::)?[\w:]*::(\w+))\s*;")
USING_DIRECTIVE = re.compile(r"using\s+namespace\s+([\w:]+)\s*;")
DEFINE = re.compile(r"\s*#\s*define\s+(\w+)")
DECLARATIONS = [
    re.compile(r"(?:struct|class|union|enum(?:\s+class)?)\s+(\w+)"),
    # variables and functions: the name before "=", "{", "[", ";" or "(" after a type
    re.compile(
        r"(?:(?:static|inline|constexpr|const|extern|thread_local)\s+)*"
        r"[\w:<>,*&\s]*?[\w>*&]\s+[*&]*(\w+)\s*(?:=|\{|\[|;|\()"
    ),
]
NOT_DECLARATIONS = re.compile(r"(namespace\b|TEST|INSTANTIATE_)")
# What opens a block whose contents are still at file scope.
SCOPE_ONLY = re.compile(r'(?:inline\s+)?namespace\b|extern\s*""')
ATTRIBUTE = re.compile(r"\[\[.*?\]\]\s*")


def code_of(text):
    """The text with comments removed and string and character literals emptied, so that a brace,
    a quote or a "#" in them cannot be taken for code; the line breaks stay where they were."""
    text = RAW_STRING.sub(lambda m: '""' + "\n" * m.group(0).count("\n"), text)
    out = []
    i, n = 0, len(text)
    while i < n:
        if text.startswith("//", i):
            end = text.find("\n", i)
            i = n if end < 0 else end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            out.append(" " + "\n" * text.count("\n", i, end))
            i = end
        elif text[i] in "\"'" and not digit_separator(text, i):
            quote, i = text[i], i + 1
            while i < n and text[i] not in (quote, "\n"):
                i += 2 if text[i] == "\\" else 1
            out.append(quote * 2)
            i += 1
        else:
            out.append(text[i])
            i += 1
    return "".join(out)


def digit_separator(text, at):
    """Whether the quote at `at` separates digits (1'000) rather than opening a character."""
    start = at
    while start > 0 and (text[start - 1].isalnum() or text[start - 1] in "_'"):
        start -= 1
    return start < at and text[start].isdigit()


def without_directives(code):
    """The names the code #defines, and the code with every preprocessor line (and the lines it
    continues onto) blanked."""
    names, lines, continued = [], [], False
    for line in code.split("\n"):
        if continued or line.lstrip().startswith("#"):
            if not continued and (m := DEFINE.match(line)):
                names.append(m.group(1))
            continued = line.rstrip().endswith("\\")
            line = ""
        lines.append(line)
    return names, "\n".join(lines)


def file_scope_statements(code):
    """Each statement at file scope (in no block but a namespace's), however it is wrapped, joined
    onto one line with the ";" or "{" that ends it. The bodies of classes, functions and
    initialisers are left out: their names are their own."""
    statements, current = [], []
    nested = 0  # parentheses, brackets and braces open inside the current statement
    body = 0  # depth inside a block that is not at file scope

    def end(terminator=""):
        text = " ".join("".join(current).split())
        if text:
            statements.append(text + terminator)
        current.clear()

    for c in code:
        if body:
            body += {"{": 1, "}": -1}.get(c, 0)
        elif nested and c in ")]}":
            nested -= 1
            current.append(c)
        elif c == "}":  # the end of a namespace (or of a fragment cut short)
            end()
        elif nested or c not in "{;":
            nested += c in "([{"
            current.append(c)
        elif c == ";":
            end(";")
        elif SCOPE_ONLY.match(" ".join("".join(current).split())):
            current.clear()
        else:
            end("{")
            body = 1
    end()
    return statements


def head_removed(statement):
    """The statement without its attributes and the template heads before it."""
    while True:
        statement = ATTRIBUTE.sub("", statement, count=1) if statement.startswith("[[") else statement
        if not re.match(r"template\s*<", statement):
            return statement
        depth = 0
        for at, c in enumerate(statement):
            depth += {"<": 1, "(": 1, ">": -1, ")": -1}.get(c, 0)
            if c == ">" and depth == 0:
                break
        statement = statement[at + 1 :].lstrip()


def declarations_in(text):
    """(name, what it names) for each file-scope declaration: what a using-declaration or alias
    names, or None for a declaration of its own."""
    defines, code = without_directives(code_of(text))
    for name in defines:
        yield name, None
    for statement in map(head_removed, file_scope_statements(code)):
        if m := ALIAS.match(statement):
            yield m.group(1), " ".join(m.group(2).split()).removeprefix("::")
        elif m := USING_DECLARATION.match(statement):
            yield m.group(2), m.group(1).removeprefix("::")
        elif m := USING_DIRECTIVE.match(statement):
            if not m.group(1).endswith("literals"):
                yield "using namespace " + m.group(1), None
        elif not NOT_DECLARATIONS.match(statement):
            for pattern in DECLARATIONS:
                if m := pattern.match(statement):
                    if not m.group(1).startswith("operator") and m.group(1) not in BY_TYPE:
                        yield m.group(1), None
                    break


def main():
    tree = Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    status = 0
    for pattern in FOLDERS:
        for folder in sorted(tree.glob(pattern)):
            seen = {}  # name -> {file: what it names there}
            for source in sorted(folder.glob("*.cpp")):
                for name, names in declarations_in(source.read_text(encoding="utf-8")):
                    seen.setdefault(name, {})[source.name] = names
            for name, where in sorted(seen.items()):
                files = ", ".join(where)
                if name.startswith("using namespace"):
                    print(f"{folder.relative_to(tree)}: '{name}' in {files} reaches into every "
                          "file compiled after it; name what it needs one by one")
                    status = 1
                # The same entity brought in by name in several files is one meaning.
                elif len(where) > 1 and (None in where.values() or len(set(where.values())) > 1):
                    print(f"{folder.relative_to(tree)}: '{name}' is declared at file scope in "
                          f"{files}; give each its own name or share one declaration")
                    status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
