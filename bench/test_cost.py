"""Processor time of the test suite, test by test.

  test_cost.py [build] [-j N] [-R regex] [--top N] [--out file.tsv]

Runs the build tree's tests as CTest lists them (command, working directory,
environment), in N workers (default 3), set-up tests of a fixture before the
tests that require it and clean-up tests after them, and measures each test's
user and system time with wait4 (the test's process and every process it waited
for). Prints the total and the costliest tests; --out writes every test's row
(name, status, user s, sys s, wall s) as tab-separated text as each test ends. A test that fails
here is listed with its status: the figures are those of the run, not a verdict."""

import argparse
import json
import os
import re
import subprocess
import sys
import threading
import time


def properties(test):
    return {p["name"]: p["value"] for p in test.get("properties", [])}


def load(build, pattern):
    listing = subprocess.run(["ctest", "--test-dir", build, "--show-only=json-v1"], check=True,
                             capture_output=True, text=True).stdout
    tests = {}
    for t in json.loads(listing)["tests"]:
        p = properties(t)
        if p.get("DISABLED") or "command" not in t:
            continue
        tests[t["name"]] = {"command": t["command"], "props": p}
    selected = set(n for n in tests if re.search(pattern, n)) if pattern else set(tests)
    # A selected test brings the set-up and clean-up tests of its fixtures.
    setups, cleanups = {}, {}
    for name, t in tests.items():
        for f in t["props"].get("FIXTURES_SETUP", []):
            setups.setdefault(f, []).append(name)
        for f in t["props"].get("FIXTURES_CLEANUP", []):
            cleanups.setdefault(f, []).append(name)
    changed = True
    while changed:
        changed = False
        for name in list(selected):
            for f in tests[name]["props"].get("FIXTURES_REQUIRED", []):
                for other in setups.get(f, []) + cleanups.get(f, []):
                    if other not in selected:
                        selected.add(other)
                        changed = True
    before = {name: set() for name in selected}
    for name in selected:
        props = tests[name]["props"]
        for f in props.get("FIXTURES_REQUIRED", []):
            if name not in cleanups.get(f, []):
                before[name].update(s for s in setups.get(f, []) if s in selected and s != name)
        for d in props.get("DEPENDS", []):
            if d in selected:
                before[name].add(d)
    for f, names in cleanups.items():
        users = [n for n in selected if f in tests[n]["props"].get("FIXTURES_REQUIRED", [])
                 and n not in names and n not in setups.get(f, [])]
        for c in names:
            if c in selected:
                before[c].update(users)
    return {n: tests[n] for n in selected}, before


def run_one(test):
    props = test["props"]
    env = dict(os.environ)
    for item in props.get("ENVIRONMENT", []):
        key, _, value = item.partition("=")
        env[key] = value
    start = time.monotonic()
    p = subprocess.Popen(test["command"], cwd=props.get("WORKING_DIRECTORY"), env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    p.returncode = os.waitstatus_to_exitcode(status)
    wall = time.monotonic() - start
    passed = (p.returncode != 0) if props.get("WILL_FAIL") else (p.returncode == 0)
    return passed, usage.ru_utime, usage.ru_stime, wall


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", nargs="?", default="build")
    parser.add_argument("-j", type=int, default=3)
    parser.add_argument("-R", dest="pattern")
    parser.add_argument("--top", type=int, default=40)
    parser.add_argument("--out")
    a = parser.parse_args()

    tests, before = load(os.path.abspath(a.build), a.pattern)
    results, running = {}, set()
    lock = threading.Condition()
    rows = open(a.out, "w") if a.out else None

    def worker():
        while True:
            with lock:
                while True:
                    pending = [n for n in tests if n not in results and n not in running]
                    if not pending:
                        return
                    ready = [n for n in sorted(pending) if before[n] <= set(results)]
                    if ready:
                        name = ready[0]
                        running.add(name)
                        break
                    lock.wait()
            outcome = run_one(tests[name])
            with lock:
                running.discard(name)
                results[name] = outcome
                if rows:
                    # Written as they come, so that an interrupted run still tells.
                    rows.write("%s\t%s\t%.3f\t%.3f\t%.3f\n" % (name, "passed" if outcome[0] else "failed",
                                                                outcome[1], outcome[2], outcome[3]))
                    rows.flush()
                lock.notify_all()

    load_before = os.getloadavg()
    start = time.monotonic()
    threads = [threading.Thread(target=worker) for _ in range(a.j)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    wall = time.monotonic() - start

    user = sum(r[1] for r in results.values())
    system = sum(r[2] for r in results.values())
    failed = sorted(n for n, r in results.items() if not r[0])
    print("load average before %.1f, after %.1f" % (load_before[0], os.getloadavg()[0]))
    print("%d tests, %d failed; user %.1f s, sys %.1f s, user+sys %.1f s, wall %.1f s at -j%d"
          % (len(results), len(failed), user, system, user + system, wall, a.j))
    for n in failed:
        print("failed:", n)
    print("%-50s %8s %8s %8s" % ("test", "user+sys", "user", "wall"))
    for n, r in sorted(results.items(), key=lambda kv: -(kv[1][1] + kv[1][2]))[:a.top]:
        print("%-50s %8.2f %8.2f %8.2f" % (n, r[1] + r[2], r[1], r[3]))
    if rows:
        rows.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
