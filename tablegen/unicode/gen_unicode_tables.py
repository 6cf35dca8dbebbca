#!/usr/bin/env python3
"""Writes tablegen/QuorUnicodeTables.inc, the Unicode data behind \\p{...}
classes and case folding under %option utf8, from the Unicode Character
Database (Debian's unicode-data package puts it in /usr/share/unicode):

    python3 tablegen/unicode/gen_unicode_tables.py [UCD_DIR] [-o OUTPUT]

The output holds ranges only: the general categories and the scripts as
runs of one value each (both cover every code point), XID_Start and
XID_Continue as closed ranges, simple case folding (CaseFolding.txt C and S)
as runs of code points with the same distance to their folded form, and the
property names in their loose form (lower case without '_', '-' and
blanks), sorted for a binary search.
"""

import os
import re
import sys

VERSION = "15.0.0"

# The general categories in the order of their bits in a category mask.
CATEGORIES = ["Lu", "Ll", "Lt", "Lm", "Lo", "Mn", "Mc", "Me", "Nd", "Nl", "No",
              "Pc", "Pd", "Ps", "Pe", "Pi", "Pf", "Po", "Sm", "Sc", "Sk", "So",
              "Zs", "Zl", "Zp", "Cc", "Cf", "Cs", "Co", "Cn"]
MAX_CODE = 0x10FFFF


def loose(name):
    return re.sub(r"[\s_\-]", "", name).lower()


def data_lines(path):
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def code_range(field):
    if ".." in field:
        lo, hi = field.split("..")
        return int(lo, 16), int(hi, 16)
    return int(field, 16), int(field, 16)


def check_version(ucd, name):
    with open(os.path.join(ucd, name), encoding="utf-8") as f:
        first = f.readline()
    if VERSION not in first:
        sys.exit("%s is not version %s: %s" % (name, VERSION, first.strip()))


def categories(ucd):
    values = [CATEGORIES.index("Cn")] * (MAX_CODE + 1)
    first = None
    for fields in data_lines(os.path.join(ucd, "UnicodeData.txt")):
        code, name, gc = int(fields[0], 16), fields[1], fields[2]
        if name.endswith(", First>"):
            first = code
            continue
        lo = first if name.endswith(", Last>") else code
        first = None
        for c in range(lo, code + 1):
            values[c] = CATEGORIES.index(gc)
    return values


def scripts(ucd):
    names = ["Unknown"]
    values = [0] * (MAX_CODE + 1)
    for fields in data_lines(os.path.join(ucd, "Scripts.txt")):
        lo, hi = code_range(fields[0])
        if fields[1] not in names:
            names.append(fields[1])
        for c in range(lo, hi + 1):
            values[c] = names.index(fields[1])
    return names, values


def runs(values):
    out = []
    for c, v in enumerate(values):
        if not out or out[-1][1] != v:
            out.append((c, v))
    return out


def derived(ucd, prop):
    members = set()
    for fields in data_lines(os.path.join(ucd, "DerivedCoreProperties.txt")):
        if fields[1] == prop:
            lo, hi = code_range(fields[0])
            members.update(range(lo, hi + 1))
    out = []
    for c in sorted(members):
        if out and out[-1][1] == c - 1:
            out[-1][1] = c
        else:
            out.append([c, c])
    return out


def folding(ucd):
    pairs = []
    for fields in data_lines(os.path.join(ucd, "CaseFolding.txt")):
        if fields[1] in ("C", "S"):
            pairs.append((int(fields[0], 16), int(fields[2], 16)))
    pairs.sort()
    # Runs of sources a stride (1 or 2) apart with one distance to the target.
    out = []
    for src, dst in pairs:
        if out:
            first, last, delta, stride = out[-1]
            if dst - src == delta and (src - last == stride or (stride == 0 and src - last in (1, 2))):
                out[-1] = [first, src, delta, src - last]
                continue
        out.append([src, src, dst - src, 0])
    for r in out:
        if r[3] == 0:
            r[3] = 1
    return out, len(pairs)


def aliases(ucd, script_names):
    """Loose name -> (kind, value): kind 0 a category mask, 1 a script, 2 XID_Start, 3 XID_Continue."""
    table = {}

    def add(name, entry):
        key = loose(name)
        if key in table and table[key] != entry:
            sys.exit("property name %s is ambiguous" % name)
        table[key] = entry

    for fields in data_lines(os.path.join(ucd, "PropertyValueAliases.txt")):
        if fields[0] == "gc":
            short = fields[1]
            if short in CATEGORIES:
                mask = 1 << CATEGORIES.index(short)
            elif short == "LC":
                mask = sum(1 << CATEGORIES.index(c) for c in ("Lu", "Ll", "Lt"))
            else:
                mask = sum(1 << i for i, c in enumerate(CATEGORIES) if c[0] == short)
            for name in fields[1:]:
                add(name, (0, mask))
        elif fields[0] == "sc" and fields[2] in script_names:
            for name in fields[1:]:
                add(name, (1, script_names.index(fields[2])))
    for name in ("XID_Start", "XIDS"):
        add(name, (2, 0))
    for name in ("XID_Continue", "XIDC"):
        add(name, (3, 0))
    return sorted(table.items())


def rows(items, per_line):
    lines = []
    for i in range(0, len(items), per_line):
        lines.append("    " + " ".join(items[i:i + per_line]))
    return "\n".join(lines)


def main():
    args = sys.argv[1:]
    out_path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "QuorUnicodeTables.inc")
    if "-o" in args:
        i = args.index("-o")
        out_path = args[i + 1]
        del args[i:i + 2]
    ucd = args[0] if args else "/usr/share/unicode"
    for name in ("UnicodeData.txt", "Scripts.txt", "DerivedCoreProperties.txt", "CaseFolding.txt"):
        if name != "UnicodeData.txt":
            check_version(ucd, name)

    gc_runs = runs(categories(ucd))
    script_names, script_values = scripts(ucd)
    sc_runs = runs(script_values)
    xid_start = derived(ucd, "XID_Start")
    xid_continue = derived(ucd, "XID_Continue")
    fold_runs, fold_pairs = folding(ucd)
    names = aliases(ucd, script_names)

    text = []
    text.append("// Generated by tablegen/unicode/gen_unicode_tables.py from the Unicode\n"
                "// Character Database %s; do not edit. Included by QuorUnicode.cpp.\n" % VERSION)
    text.append('const char kUnicodeVersion[] = "%s";\n' % VERSION)
    text.append("// General categories, in the order of their bits in a category mask.\n"
                "const char* const kCategoryNames[] = {\n%s\n};\n" %
                rows(['"%s",' % c for c in CATEGORIES], 10))
    text.append("// Every code point from first to the next run's first has the category value.\n"
                "const ValueRun kCategoryRuns[] = {\n%s\n};\n" %
                rows(["{0x%X, %d}," % r for r in gc_runs], 8))
    text.append("const char* const kScriptNames[] = {\n%s\n};\n" %
                rows(['"%s",' % n for n in script_names], 6))
    text.append("// Every code point from first to the next run's first has the script value.\n"
                "const ValueRun kScriptRuns[] = {\n%s\n};\n" %
                rows(["{0x%X, %d}," % r for r in sc_runs], 8))
    for name, ranges in (("kXidStart", xid_start), ("kXidContinue", xid_continue)):
        text.append("const Range %s[] = {\n%s\n};\n" %
                    (name, rows(["{0x%X, 0x%X}," % tuple(r) for r in ranges], 6)))
    text.append("// %d simple foldings: every stride-th code point from first to last\n"
                "// folds to itself plus delta.\n"
                "const FoldRun kFoldRuns[] = {\n%s\n};\n" %
                (fold_pairs, rows(["{0x%X, 0x%X, %d, %d}," % tuple(r) for r in fold_runs], 4)))
    text.append("// Loose names (lower case, no '_', '-' or blanks), sorted: kind 0 a\n"
                "// category mask, 1 a script, 2 XID_Start, 3 XID_Continue.\n"
                "const PropertyName kPropertyNames[] = {\n%s\n};\n" %
                rows(['{"%s", %d, 0x%X},' % (k, kind, v) for k, (kind, v) in names], 3))
    with open(out_path, "w", encoding="utf-8") as f:
        f.write("\n".join(text))
    print("%s: %d category runs, %d script runs (%d scripts), %d + %d XID ranges, "
          "%d fold runs, %d names" % (out_path, len(gc_runs), len(sc_runs), len(script_names),
                                      len(xid_start), len(xid_continue), len(fold_runs), len(names)))


if __name__ == "__main__":
    main()
