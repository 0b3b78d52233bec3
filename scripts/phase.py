#!/usr/bin/env python3
"""Runs one phase of the test command and records its cost.

    phase.py LOG NAME -- COMMAND...   runs COMMAND, appends "NAME<TAB>wall<TAB>user<TAB>sys<TAB>status"
                                      to LOG and exits with COMMAND's status
    phase.py LOG --report             prints LOG as a table with the totals

CPU time is what COMMAND and every process it waited for used (compilers under ninja, tests
under ctest), so a phase's cost reads the same on any number of cores.
"""
import os
import resource
import subprocess
import sys
import time


def run(log, name, cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    status = subprocess.call(cmd)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    user = after.ru_utime - before.ru_utime
    system = after.ru_stime - before.ru_stime
    with open(log, "a") as f:
        f.write(f"{name}\t{wall:.1f}\t{user:.1f}\t{system:.1f}\t{status}\n")
    return status


def minutes(seconds):
    return f"{seconds / 60:6.1f}"


def report(log):
    rows = []
    if os.path.exists(log):
        with open(log) as f:
            rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    print(f"{'phase':<28} {'wall min':>8} {'CPU min':>8} {'user':>6} {'sys':>6}  status")
    total_cpu = 0.0
    for name, wall, user, system, status in rows:
        cpu = float(user) + float(system)
        total_cpu += cpu
        print(f"{name:<28} {minutes(float(wall)):>8} {minutes(cpu):>8} {minutes(float(user)):>6} "
              f"{minutes(float(system)):>6}  {status}")
    print(f"{'all phases (CPU)':<28} {'':>8} {minutes(total_cpu):>8}   on {len(os.sched_getaffinity(0))} cores")


def main(argv):
    if len(argv) == 3 and argv[2] == "--report":
        report(argv[1])
        return 0
    if len(argv) < 5 or argv[3] != "--":
        print(__doc__, file=sys.stderr)
        return 2
    return run(argv[1], argv[2], argv[4:])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
