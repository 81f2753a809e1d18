#!/usr/bin/env python3
"""The test sources of one folder are compiled together, several files to a unit (CMake's unity
build). A name declared at file scope in two of them would then meet in one unit: most such
meetings fail to compile, but some pass and change meaning without a word from g++ (a
using-declaration beside an alias of the same name keeps the first; an overload from another
file can win a call). So every name declared at file scope (namespace scope in our layout:
column 0) is declared in one file of its folder only.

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
BLOCK_COMMENT = re.compile(r"/\*.*?\*/", re.S)
ALIAS = re.compile(r"using\s+(\w+)\s*=\s*([^;]+);")
USING_DECLARATION = re.compile(r"using\s+(?!namespace\b)((?:::)?[\w:]*::(\w+))\s*;")
USING_DIRECTIVE = re.compile(r"using\s+namespace\s+([\w:]+)\s*;")
DECLARATIONS = [
    re.compile(r"#\s*define\s+(\w+)"),
    re.compile(r"(?:template\s*<[^>]*>\s*)?(?:struct|class|union|enum(?:\s+class)?)\s+(\w+)"),
    # variables and functions: the name before "=", "{", "[", ";" or "(" after a type
    re.compile(
        r"(?:template\s*<[^>]*>\s*)?(?:(?:static|inline|constexpr|const|extern|thread_local)\s+)*"
        r"[\w:<>,*&\s]*?[\w>*&]\s+[*&]*(\w+)\s*(?:=|\{|\[|;|\()"
    ),
]
NOT_DECLARATIONS = re.compile(r"(namespace\b|}|TEST|INSTANTIATE_|return\b|template\s*<[^>]*>\s*$)")


def declarations_in(text):
    """(name, what it names) for each file-scope declaration: what a using-declaration or alias
    names, or None for a declaration of its own."""
    text = BLOCK_COMMENT.sub("", RAW_STRING.sub('""', text))
    for line in text.splitlines():
        line = line.split("//")[0].rstrip()
        if not line or line[0].isspace():
            continue
        if m := ALIAS.match(line):
            yield m.group(1), " ".join(m.group(2).split()).removeprefix("::")
        elif m := USING_DECLARATION.match(line):
            yield m.group(2), m.group(1).removeprefix("::")
        elif m := USING_DIRECTIVE.match(line):
            if not m.group(1).endswith("literals"):
                yield "using namespace " + m.group(1), None
        elif not NOT_DECLARATIONS.match(line):
            for pattern in DECLARATIONS:
                if m := pattern.match(line):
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
