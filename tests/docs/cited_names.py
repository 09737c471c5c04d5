#!/usr/bin/env python3
"""Checks that the docs name only tests and cases that exist.

    cited_names.py [--ctest CTEST] BUILD ROOT [DOC...]
    cited_names.py --self-test

DOC defaults to ROOT's README.md and docs/*.md; CTEST to the ctest on PATH.

Every name in backticks in a DOC that looks like a case (`card_read_only`,
`next_number_*`) must be a case of BUILD's tests, after the daemon's name
(`korveld16_`) and a cross build's prefix (`armel.`) are taken off, or a
word of the sources below ROOT (a function, a row of a table inside a test,
a file); one that looks like a test (`Foreign/Daemon.Runs`, `Kinds/LockPath`,
`LockPath.HardLinkedFileIsReplaced`) must begin a test name of BUILD. Each
miss is printed as DOC:LINE: NAME, and the status is 1.
"""

import fnmatch
import glob
import json
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCES = ("src", "tools", "tests", "fuzz", "bench", "demo", "scripts", "cmake", "packaging")
CASE = re.compile(r"[a-z][a-z0-9]*(_[a-z0-9*]+)+")
TEST = re.compile(r"((armel|aarch64)\.)?[A-Z][A-Za-z0-9]*[/.]\S*")


def case_parts(names):
    """The cases and the test prefixes of a list of test names."""
    cases, prefixes = set(), set()
    for name in names:
        name = re.sub(r"^(armel|aarch64)\.", "", name)
        prefixes.add(name)
        for part in re.split(r"[/.]", name):
            cases.add(re.sub(r"^korveld[0-9]+_", "", part))
    return cases, prefixes


def misses(text, cases, prefixes, words):
    """(line, name) of every cited name that names nothing."""
    found = []
    for number, line in enumerate(text.splitlines(), 1):
        for cited in re.findall(r"`([^`\s]+)`", line):
            if CASE.fullmatch(cited):
                if "*" in cited:
                    known = any(fnmatch.fnmatchcase(case, cited) for case in cases)
                else:
                    known = cited in cases or cited in words
            elif TEST.fullmatch(cited):
                # `<row>`, `...` and `korveldN` stand for any part.
                pattern = re.sub(r"^(armel|aarch64)\.", "", cited)
                pattern = re.sub(r"<[^>]*>|\.\.\.", "*", pattern).replace("korveldN", "korveld*")
                if pattern.endswith(("/", ".")):
                    pattern += "*"  # a table: `Capture/`
                known = any(fnmatch.fnmatchcase(p, pattern) or fnmatch.fnmatchcase(p, pattern + ".*")
                            or fnmatch.fnmatchcase(p, pattern + "/*") for p in prefixes)
                # A file name such as `README.md` is no test.
                known = known or cited in words
            else:
                continue
            if not known:
                found.append((number, cited))
    return found


def source_words(root):
    words = set()
    for top in SOURCES:
        for folder, _, files in os.walk(os.path.join(root, top)):
            if os.path.samefile(folder, HERE):
                continue  # this check's own cases
            for name in files:
                words.add(name)
                try:
                    with open(os.path.join(folder, name), encoding="utf-8") as source:
                        words.update(re.findall(r"[A-Za-z_][A-Za-z0-9_.]*", source.read()))
                except (UnicodeDecodeError, OSError):
                    continue
    # "a.b" also counts as its parts.
    words.update(part for word in list(words) for part in word.split("."))
    return words


def self_test():
    cases, prefixes = case_parts(["Capture/Daemon.Runs/korveld16_card_read_only",
                                  "armel.Kinds/LockPath.AnyPlantedEntryIsReplacedUnopened/fifo",
                                  "ChildHandlerDeathTest.OtherSignalsReturn"])
    words = {"open_lock_file", "README.md"}
    text = "\n".join([
        "`card_read_only` `card_*` `open_lock_file` `Capture/Daemon.Runs` `Kinds/LockPath`",
        "`ChildHandlerDeathTest` `README.md` `korveld16` `/tmp/x` `code=40`",
        "`armel.Capture/Daemon.Runs/korveld16_card_read_only` `Capture/Daemon.Runs/korveldN_<row>`",
        "`Capture/` `Faults/`",
        "`lock_symlink_dangling` `lock_*` `Foreign/Daemon.Runs`",
        "`LockPath.HardLinkedFileIsReplaced` `Kinds/Lock` `armel.Daemon/Faults.EndsCleanly/x`",
    ])
    want = [(4, "Faults/"), (5, "lock_symlink_dangling"), (5, "lock_*"),
            (5, "Foreign/Daemon.Runs"), (6, "LockPath.HardLinkedFileIsReplaced"),
            (6, "Kinds/Lock"), (6, "armel.Daemon/Faults.EndsCleanly/x")]
    got = misses(text, cases, prefixes, words)
    assert got == want, got
    print("cited_names: self-test passed")
    return 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    args = sys.argv[1:]
    ctest = "ctest"
    if args[:1] == ["--ctest"] and len(args) > 1:
        ctest, args = args[1], args[2:]
    if len(args) < 2:
        print(__doc__.split("\n\n")[1], file=sys.stderr)
        return 2
    build, root, docs = args[0], args[1], args[2:]
    if not docs:
        docs = [os.path.join(root, "README.md")] + sorted(
            glob.glob(os.path.join(root, "docs", "*.md")))
    listing = subprocess.run([ctest, "--test-dir", build, "--show-only=json-v1"],
                             stdout=subprocess.PIPE, check=True)
    names = [test["name"] for test in json.loads(listing.stdout)["tests"]]
    cases, prefixes = case_parts(names)
    words = source_words(root)
    status = 0
    for doc in docs:
        with open(doc, encoding="utf-8") as text:
            for number, cited in misses(text.read(), cases, prefixes, words):
                print(f"{os.path.relpath(doc, root)}:{number}: {cited} names no test, case "
                      "or source", file=sys.stderr)
                status = 1
    return status


if __name__ == "__main__":
    sys.exit(main())
