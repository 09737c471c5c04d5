#!/usr/bin/env python3
"""Checks qemu-user system-call traces against docs/kernel-calls.md.

    check_calls.py --list docs/kernel-calls.md [--tests FILE] TRACE_DIR...
    check_calls.py --list docs/kernel-calls.md --self-test

Every trace file (qemu.<pid>, found under the directories) is read line by
line: "<pid> <call>(<arguments>) = <result>". Each call, and each symbolic
constant that qemu prints among a call's arguments (O_CLOEXEC, SOCK_DGRAM,
...), must have a row in the list's tables. A row whose kernel version is
newer than the list's oldest supported kernel must name the fallback taken
and the test that exercises it: a CTest name (or the start of one) listed in
FILE, one a line, or "old-kernel mode" (the virtual handheld's mode that
refuses what old kernels lack), reported as not proven here. Exit status 0
when all holds, 1 otherwise, with one line per problem.
"""

import argparse
import os
import re
import sys

CONSTANT = re.compile(r"\b[A-Z][A-Z0-9_]*[A-Z0-9]\b")
# qemu's way of printing null pointers, not a constant of the call.
NOT_CONSTANT = re.compile(r"^NULL")
QUOTED = re.compile(r'"(?:[^"\\]|\\.)*"')
PENDING = "old-kernel mode"
OLDEST = re.compile(r"^Oldest supported kernel: (\d+(?:\.\d+)*)\s*$", re.M)


def version(text):
    """'2.6.16' -> (2, 6, 16); None for text that is no version."""
    if not re.fullmatch(r"\d+(\.\d+)*", text):
        return None
    return tuple(int(part) for part in text.split("."))


def cells(line):
    return [cell.strip().strip("`").strip() for cell in line.strip().strip("|").split("|")]


def read_list(text):
    """The oldest kernel and the rows: {("call"|"flag", name): row}."""
    match = OLDEST.search(text)
    if not match:
        raise ValueError('no line "Oldest supported kernel: X.Y.Z"')
    oldest = version(match.group(1))
    rows = {}
    kind = None
    for line in text.splitlines():
        if not line.startswith("|"):
            kind = None if line.strip() else kind
            continue
        fields = cells(line)
        head = [field.lower() for field in fields]
        if head[:2] in (["call", "since"], ["flag", "since"]):
            kind = head[0]
            continue
        if kind is None or set(line.replace("|", "").strip()) <= set("-: "):
            continue
        if len(fields) != 4:
            raise ValueError(f"row of {len(fields)} cells, not 4: {line.strip()}")
        name, since, fallback, tested = fields
        since_version = version(since)
        if since_version is None:
            raise ValueError(f"{name}: '{since}' is no kernel version")
        rows[(kind, name)] = {"since": since_version, "fallback": fallback, "tested": tested}
    return oldest, rows


def constants(arguments):
    """The symbolic constants among a call's printed arguments."""
    return [c for c in CONSTANT.findall(QUOTED.sub('""', arguments)) if not NOT_CONSTANT.match(c)]


# A forked daemon and its waiting launcher share one trace file, and qemu
# writes a line in pieces, so where both ran at once a line may hold pieces of
# the other's (a call, a signal's "--- SIGUSR1 {si_signo=...} ---"). A line
# is whole when it is one call with one result and nothing else.
WHOLE = re.compile(r"^(\d+) ([a-z_][a-z0-9_]*)\((.*?)\)(?:( = )"
                   r"-?(?:0x)?[0-9a-f]+(?: errno=\d+ \([^()]*\))?(?: \(.*\))?)?$")


def whole(line):
    """The match of a line that is one call and its result (none for a call
    that does not return), or None."""
    match = WHOLE.match(line)
    if not match or len(START.findall(line)) != 1 or "---" in line:
        return None
    if match.group(4) is None and " = " in line:
        return None
    return match

START = re.compile(r"\d+ ([a-z_][a-z0-9_]*)\(")
# A call that never returns (pause ended by a signal handler, exit_group)
# leaves its line open, and the other process's next line follows on it.
GLUE = re.compile(r"(?<=\))(?=\d+ [a-z_][a-z0-9_]*\()")


def read_traces(paths):
    """The number of trace files and of damaged lines, and
    {("call"|"flag", name): first trace line that shows it}. Of a damaged line
    only the call names count: its constants may be glued to the other
    process's pieces."""
    seen = {}
    files = 0
    damaged = 0
    for top in paths:
        for folder, _, names in os.walk(top):
            for file_name in sorted(names):
                if not file_name.startswith("qemu."):
                    continue
                files += 1
                path = os.path.join(folder, file_name)
                with open(path, encoding="utf-8", errors="replace") as trace:
                    for line in (piece for text in trace for piece in GLUE.split(text.rstrip("\n"))):
                        if line.startswith("--- ") and line.endswith(" ---") and line.count("---") == 2:
                            continue  # a signal delivered, whole
                        where = f"{path}: {line.strip()}"
                        call = whole(line)
                        if not call:
                            # Pieces: only the names of the calls they start.
                            calls = START.findall(line)
                            damaged += 1 if calls or "---" in line else 0
                            for call in calls:
                                seen.setdefault(("call", call), where)
                            continue
                        seen.setdefault(("call", call.group(2)), where)
                        for constant in constants(call.group(3)):
                            seen.setdefault(("flag", constant), where)
    return files, damaged, seen


def problems(oldest, rows, seen, tests, pending):
    """The lines to report; appends to pending the newer rows whose fallback
    only the old-kernel mode can exercise."""
    found = []
    for key in sorted(seen):
        kind, name = key
        row = rows.get(key)
        if row is None:
            found.append(f"{kind} {name} is not in the list (seen in {seen[key]})")
            continue
        if row["since"] > oldest:
            since = ".".join(map(str, row["since"]))
            tested = row["tested"]
            if not row["fallback"] or not tested:
                found.append(f"{kind} {name} needs Linux {since}, newer than the oldest supported "
                             f"kernel, and the list names no tested fallback")
            elif tested == PENDING:
                pending.append(f"{kind} {name} (Linux {since})")
            elif not any(test.startswith(tested) for test in tests):
                found.append(f"{kind} {name}: no test '{tested}' exists to exercise its fallback")
    return found


def self_test():
    """The check's own cases: a list with one old call, one newer call with a
    tested fallback and one without, against a trace that uses each."""
    listing = """Oldest supported kernel: 2.6.16

| call | since | fallback | tested by |
|---|---|---|---|
| `read` | 1.0 | | |
| `clock_gettime64` | 5.1 | musl: clock_gettime | kernel.fallback |
| `statx` | 4.11 | | |
| `rseq` | 4.18 | musl: none needed | kernel.missing |
| `getrandom` | 3.17 | musl: /dev/urandom | old-kernel mode |

| flag | since | fallback | tested by |
|---|---|---|---|
| `O_RDONLY` | 1.0 | | |
"""
    oldest, rows = read_list(listing)
    assert oldest == (2, 6, 16), oldest
    assert len(rows) == 6, rows
    tests = ["kernel.fallback.socket_cloexec", "armel.e2e.korveld16.starts"]
    cases = [
        ({("call", "read"): "t"}, [], 0),
        ({("call", "clock_gettime64"): "t"}, [], 0),
        ({("call", "statx"): "t"}, ["call statx needs Linux 4.11"], 0),
        ({("call", "rseq"): "t"}, ["call rseq: no test 'kernel.missing'"], 0),
        ({("call", "getrandom"): "t"}, [], 1),
        ({("call", "gettid"): "t"}, ["call gettid is not in the list"], 0),
        ({("flag", "O_RDONLY"): "t", ("flag", "O_CLOEXEC"): "t"}, ["flag O_CLOEXEC is not in the list"], 0),
    ]
    for seen, want, pending_count in cases:
        pending = []
        got = problems(oldest, rows, seen, tests, pending)
        assert len(got) == len(want) and all(g.startswith(w) for g, w in zip(got, want)), (seen, got)
        assert len(pending) == pending_count, (seen, pending)
    line = '7 open("/a B_C",O_RDONLY|O_CLOEXEC) = 3'
    match = whole(line)
    assert constants(match.group(3)) == ["O_RDONLY", "O_CLOEXEC"], constants(match.group(3))
    assert whole("12 clock_gettime64(CLOCK_REALTIME,0x407ffbc8) = 0 ({tv_sec = 1,tv_nsec = 9})")
    assert whole("3 open(\"/x\",O_RDONLY) = -1 errno=2 (No such file or directory)")
    assert whole("3 exit_group(1)")
    assert GLUE.split("3 pause(0,0)5 gettid() = 5") == ["3 pause(0,0)", "5 gettid() = 5"]
    glued = "9 munmap(0x3fff7000,ITIMER_REAL4096), = 0)"
    assert not whole(glued) and START.findall(glued) == ["munmap"]
    glued = "5 mmap2(NULL,153620,PROT_READ|PROT_WRITE,MAP_PRIVATE|MAP_ANONYMOUS3 exit_group(0))"
    assert START.findall(glued) == ["mmap2", "exit_group"]
    assert constants("NULL,NULL0,SIG_BLOCK") == ["SIG_BLOCK"]
    print("check_calls: self-test passed")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--list", required=True)
    parser.add_argument("--tests", help="file of the build's CTest names, one a line")
    parser.add_argument("--self-test", action="store_true")
    parser.add_argument("traces", nargs="*")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    with open(args.list, encoding="utf-8") as listing:
        oldest, rows = read_list(listing.read())
    files, damaged, seen = read_traces(args.traces)
    if files == 0:
        print("check_calls: no trace files (qemu.<pid>) found", file=sys.stderr)
        return 1
    tests = []
    if args.tests:
        with open(args.tests, encoding="utf-8") as names:
            tests = [name.strip() for name in names if name.strip()]
    pending = []
    found = problems(oldest, rows, seen, tests, pending)
    for problem in found:
        print(f"check_calls: {problem}", file=sys.stderr)
    for row in pending:
        print(f"check_calls: not proven here, its fallback is for the {PENDING}: {row}")
    calls = sum(1 for kind, _ in seen if kind == "call")
    flags = len(seen) - calls
    print(f"check_calls: {files} traces ({damaged} lines interleaved, only their calls read), "
          f"{calls} calls, {flags} flags; oldest supported kernel "
          f"{'.'.join(map(str, oldest))}: {'fails' if found else 'holds'}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
