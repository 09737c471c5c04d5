#!/usr/bin/env python3
"""Checks qemu-user system-call traces against the kernel-call list.

    check_calls.py --list tests/kernel/calls.tsv [--tests FILE] TRACE_DIR...
    check_calls.py --list tests/kernel/calls.tsv --markdown
    check_calls.py [--list tests/kernel/calls.tsv] --self-test

Every trace file (qemu.<pid>, found under the directories) is read line by
line: "<pid> <call>(<arguments>) = <result>". Each call, and each symbolic
constant that qemu prints among a call's arguments (O_CLOEXEC, SOCK_DGRAM,
...), must have a row in the list's tables. A row whose kernel version is
newer than the list's oldest supported kernel must name the fallback taken
and the test that exercises it: a CTest name (or the start of one) listed in
FILE, one a line, or "old-kernel mode" (the virtual handheld's mode that
refuses what old kernels lack), reported as not proven here. Exit status 0
when all holds, 1 otherwise, with one line per problem. --markdown prints
the list as Markdown tables.

The list holds one row a line, its fields separated by tabs: "oldest" and
the oldest supported kernel, once; then "call" or "flag", the name, the
kernel version that brought it, and for a newer one the fallback and the
test (both may be left out). Lines starting with "#" and blank lines are
skipped.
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


def version(text):
    """'2.6.16' -> (2, 6, 16); None for text that is no version."""
    if not re.fullmatch(r"\d+(\.\d+)*", text):
        return None
    return tuple(int(part) for part in text.split("."))


def read_list(text):
    """The oldest kernel and the rows: {("call"|"flag", name): row}, in the
    list's order."""
    oldest = None
    rows = {}
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip() or line.startswith("#"):
            continue
        fields = line.rstrip("\n").split("\t")
        if fields[0] == "oldest" and len(fields) == 2 and version(fields[1]):
            if oldest is not None:
                raise ValueError(f"line {number}: a second oldest supported kernel")
            oldest = version(fields[1])
            continue
        if fields[0] not in ("call", "flag") or not 3 <= len(fields) <= 5:
            raise ValueError(f"line {number}: not 'call|flag<TAB>name<TAB>since"
                             f"[<TAB>fallback<TAB>tested by]': {line.strip()}")
        kind, name, since, fallback, tested = (fields + ["", ""])[:5]
        since_version = version(since)
        if since_version is None:
            raise ValueError(f"line {number}: {name}: '{since}' is no kernel version")
        if (kind, name) in rows:
            raise ValueError(f"line {number}: {kind} {name} listed twice")
        rows[(kind, name)] = {"since": since_version, "fallback": fallback.strip(),
                              "tested": tested.strip()}
    if oldest is None:
        raise ValueError('no line "oldest<TAB>X.Y.Z"')
    return oldest, rows


def markdown(oldest, rows):
    """The list as Markdown: the oldest kernel and one table per kind."""
    lines = [f"Oldest supported kernel: {'.'.join(map(str, oldest))}"]
    for kind, title in (("call", "System calls"), ("flag", "Flags and other constants")):
        lines += ["", f"### {title}", "", f"| {kind} | since | fallback | tested by |",
                  "|---|---|---|---|"]
        for (row_kind, name), row in rows.items():
            if row_kind == kind:
                since = ".".join(map(str, row["since"]))
                lines.append(f"| `{name}` | {since} | {row['fallback']} | {row['tested']} |")
    return "\n".join(lines) + "\n"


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


def read_lines(lines, path, seen):
    """Adds what the lines of one trace show to seen ({("call"|"flag", name):
    first trace line that shows it}); the number of damaged lines. Of a
    damaged line only the call names count: its constants may be glued to
    the other process's pieces. A signal's line written in pieces leaves
    its "--- " on one line and its " ---" on a later one: every line from
    the one to the other is damaged, however whole it looks."""
    damaged = 0
    inside = False
    for line in (piece for text in lines for piece in GLUE.split(text.rstrip("\n"))):
        if line.startswith("--- ") and line.endswith(" ---") and line.count("---") == 2:
            continue  # a signal delivered, whole
        where = f"{path}: {line.strip()}"
        opens_or_closes = line.count("---") % 2 == 1
        call = None if inside or opens_or_closes else whole(line)
        if opens_or_closes:
            inside = not inside
        if not call:
            # Pieces: only the names of the calls they start.
            calls = START.findall(line)
            damaged += 1 if calls or "---" in line else 0
            for name in calls:
                seen.setdefault(("call", name), where)
            continue
        seen.setdefault(("call", call.group(2)), where)
        for constant in constants(call.group(3)):
            seen.setdefault(("flag", constant), where)
    return damaged


def read_traces(paths):
    """The number of trace files and of damaged lines, and
    {("call"|"flag", name): first trace line that shows it} (read_lines)."""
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
                    damaged += read_lines(trace, path, seen)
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
    listing = "\n".join([
        "# a comment",
        "oldest\t2.6.16",
        "",
        "call\tread\t1.0",
        "call\tclock_gettime64\t5.1\tmusl: clock_gettime\tkernel.fallback",
        "call\tstatx\t4.11",
        "call\trseq\t4.18\tmusl: none needed\tkernel.missing",
        "call\tgetrandom\t3.17\tmusl: /dev/urandom\told-kernel mode",
        "flag\tO_RDONLY\t1.0",
    ]) + "\n"
    oldest, rows = read_list(listing)
    assert oldest == (2, 6, 16), oldest
    assert len(rows) == 6, rows
    for broken in ("call\tread\t1.0\n", "oldest\t2.6.16\ncall\tread\tone\n",
                   "oldest\t2.6.16\ncall read 1.0\n", "oldest\t2.6.16\ncall\tread\t1.0\ncall\tread\t1.0\n"):
        try:
            read_list(broken)
        except ValueError:
            continue
        raise AssertionError(f"accepted a broken list: {broken!r}")
    assert "| `clock_gettime64` | 5.1 | musl: clock_gettime | kernel.fallback |" in markdown(oldest, rows)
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
    # A signal's line cut in three, a whole-looking line between its pieces.
    seen = {}
    torn = ['9 open(--- SIGUSR1"/dev/input/event1",O_RDONLY| {si_signo=O_LARGEFILE|O_CLOEXECSIGUSR1)'
            ' = , si_code=6\n',
            "9 fcntl64(SI_USER6,F_SETFD,1) = 0\n",
            "9 read(6,0x407fff00,1024), si_pid=9, si_uid=0} ---\n",
            "9 close(7) = 0\n",
            "9 fcntl64(7,F_GETFD) = 1\n"]
    assert read_lines(torn, "t", seen) == 3, seen
    assert ("flag", "SI_USER6") not in seen and ("flag", "F_GETFD") in seen, seen
    assert {("call", "open"), ("call", "fcntl64"), ("call", "read"), ("call", "close")} <= set(seen)
    print("check_calls: self-test passed")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--list", default=os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                       "calls.tsv"))
    parser.add_argument("--tests", help="file of the build's CTest names, one a line")
    parser.add_argument("--self-test", action="store_true")
    parser.add_argument("--markdown", action="store_true", help="print the list as tables")
    parser.add_argument("traces", nargs="*")
    args = parser.parse_args()
    with open(args.list, encoding="utf-8") as listing:
        oldest, rows = read_list(listing.read())
    if args.self_test:
        # The list itself must parse, too.
        return self_test()
    if args.markdown:
        print(markdown(oldest, rows), end="")
        return 0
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
