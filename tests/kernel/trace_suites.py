#!/usr/bin/env python3
"""Runs a build's armel suites with qemu-user's system-call trace, then checks
the traces against the kernel-call list, tests/kernel/calls.tsv
(check_calls.py).

    trace_suites.py BUILD TRACE_DIR REGEX [--jobs N] [--labels LABEL...]

BUILD is a host build tree configured with KORVEL_CROSS_BUILDS naming the
armel tree; REGEX selects its tests by name. With --labels, every label named
must be on at least one selected test (say e2e, faults, inputmon: a suite
renamed out of REGEX fails the check instead of going untraced). Each test runs once, with the
command, directory and environment CTest would give it, plus QEMU_STRACE=1 and
QEMU_LOG_FILENAME in a directory of its own: the sandboxes have their own
pid namespaces, so the pids in the trace names (%d) repeat from test to test.
Every selected test must pass (a skip is no pass: its paths went unseen).
"""

import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
LIST = os.path.join(HERE, "calls.tsv")


def properties(test):
    return {p["name"]: p["value"] for p in test.get("properties", [])}


def run(index, test, traces):
    props = properties(test)
    folder = os.path.join(traces, f"{index:04d}")
    os.makedirs(folder)
    # Some cases start the program as an unprivileged user, whose qemu must
    # create its trace file here too.
    os.chmod(folder, 0o1777)
    env = dict(os.environ)
    for setting in props.get("ENVIRONMENT", []):
        name, _, value = setting.partition("=")
        env[name] = value
    env["QEMU_STRACE"] = "1"
    env["QEMU_LOG_FILENAME"] = os.path.join(folder, "qemu.%d")
    # The sandbox's /tmp and /mnt are fresh: the harness binds this folder in
    # at the same path, so a build tree below them keeps its traces too.
    env["KORVEL_TRACE_DIR"] = folder
    timeout = props.get("TIMEOUT", 600)
    try:
        done = subprocess.run(test["command"], cwd=props.get("WORKING_DIRECTORY"), env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, timeout=timeout, check=False)
        output, status = done.stdout.decode(errors="replace"), done.returncode
    except subprocess.TimeoutExpired as expired:
        output, status = (expired.stdout or b"").decode(errors="replace"), "timeout"
    with open(os.path.join(folder, "output"), "w", encoding="utf-8") as log:
        log.write(f"{test['name']}\n{' '.join(test['command'])}\n\n{output}")
    passed = status == 0
    if props.get("WILL_FAIL"):
        passed = status not in (0, "timeout")
    if any(re.search(pattern, output) for pattern in props.get("SKIP_REGULAR_EXPRESSION", [])):
        passed = False
    return test["name"], passed, folder


def select(tests, regex, labels):
    """The tests whose names match regex, and the labels of `labels` that
    none of them carries."""
    chosen = [test for test in tests if re.search(regex, test["name"]) and "command" in test]
    carried = {label for test in chosen for label in properties(test).get("LABELS", [])}
    return chosen, [label for label in labels if label not in carried]


def self_test():
    """The selection's own cases: a regex that leaves out one kind of suite
    is caught, and tests without a command (not built) are never chosen."""
    def test(name, *labels, command=True):
        entry = {"name": name, "properties": [{"name": "LABELS", "value": list(labels)}]}
        if command:
            entry["command"] = ["run", name]
        return entry

    tests = [test("armel.Capture/Daemon.Runs/a", "e2e"),
             test("armel.Faults/Daemon.Runs/b", "faults"),
             test("armel.Inputmon.C", "inputmon"),
             test("armel.Inputmon.D", "inputmon", command=False),
             test("Capture/Daemon.Runs/a", "e2e")]
    kinds = ["e2e", "faults", "inputmon"]
    cases = [
        (r"^armel\.", ["armel.Capture/Daemon.Runs/a", "armel.Faults/Daemon.Runs/b",
                        "armel.Inputmon.C"], []),
        (r"^armel\.(Capture/|Inputmon\.)", ["armel.Capture/Daemon.Runs/a", "armel.Inputmon.C"],
         ["faults"]),
        (r"^inputmon_e2e_armel$", [], kinds),
        (r"^armel\.Inputmon\.D$", [], kinds),
    ]
    for regex, want, missing in cases:
        chosen, lacking = select(tests, regex, kinds)
        assert [t["name"] for t in chosen] == want, (regex, chosen)
        assert lacking == missing, (regex, lacking)
    assert select(tests, r"^armel\.", [])[1] == []
    print("trace_suites: self-test passed")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?")
    parser.add_argument("traces", nargs="?")
    parser.add_argument("regex", nargs="?")
    parser.add_argument("--jobs", type=int, default=2)
    parser.add_argument("--labels", nargs="*", default=[],
                        help="CTest labels each of which a selected test must carry")
    parser.add_argument("--self-test", action="store_true")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    if args.regex is None:
        parser.error("BUILD, TRACE_DIR and REGEX are needed")
    # The tests run in directories of their own.
    args.build = os.path.abspath(args.build)
    args.traces = os.path.abspath(args.traces)

    listing = subprocess.run(["ctest", "--test-dir", args.build, "--show-only=json-v1"],
                             stdout=subprocess.PIPE, check=True)
    tests = json.loads(listing.stdout)["tests"]
    # Only tests of this build; the fallback tests it names are among them.
    names = [test["name"] for test in tests]
    chosen, lacking = select(tests, args.regex, args.labels)
    if not chosen:
        print(f"trace_suites: no test of {args.build} matches {args.regex}", file=sys.stderr)
        return 1
    if lacking:
        print(f"trace_suites: {args.regex} selects no test labelled {', '.join(lacking)} in "
              f"{args.build}: those suites would go untraced (renamed? see the suites in "
              "tests/kernel/CMakeLists.txt)",
              file=sys.stderr)
        return 1

    if os.path.exists(args.traces):
        subprocess.run(["rm", "-rf", args.traces], check=True)
    os.makedirs(args.traces)
    known = os.path.join(args.traces, "tests")
    with open(known, "w", encoding="utf-8") as out:
        out.write("".join(name + "\n" for name in names))

    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for name, passed, folder in pool.map(lambda item: run(item[0], item[1], args.traces),
                                             enumerate(chosen)):
            if not passed:
                failed.append(f"{name} (see {folder}/output)")
    print(f"trace_suites: traced {len(chosen)} tests, {len(chosen) - len(failed)} passed")
    for name in failed:
        print(f"trace_suites: failed under tracing: {name}", file=sys.stderr)

    check = subprocess.run([sys.executable, os.path.join(HERE, "check_calls.py"), "--list", LIST,
                            "--tests", known, args.traces], check=False)
    return 1 if failed or check.returncode else 0


if __name__ == "__main__":
    sys.exit(main())
