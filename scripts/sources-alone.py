#!/usr/bin/env python3
"""Checks that every source a unity build merges also compiles on its own.

A unity build compiles a target's sources a batch at a time, so a source that uses a class it
only sees through another source of its batch compiles there and nowhere else (a build without
unity, an IDE, a distribution, a change that moves it to another batch). This parses each merged
source alone (g++ -fsyntax-only) with the flags of its batch, taken from the build folder's
compile_commands.json, several at once. Sources the build already compiles apart are skipped.

usage: sources-alone.py BUILD_DIR [--jobs N] [--since REV] [--every] [--tests] [--only PATH...]
  default  the product sources changed since scripts/sources-alone.base, and those that include
           a header changed since (every product source when that commit is not in the clone)
  --since  changed since REV instead
  --every  every product source
  --tests  the tests', fuzz targets' and benchmarks' sources too
  --only   just these sources (paths as in the batches, or relative to the source folder)
Exit status 1 when one does not compile on its own; its first errors are printed.
"""
import argparse
import json
import os
import re
import shlex
import subprocess
import sys
import time
from concurrent.futures import ThreadPoolExecutor

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The product: what is built into the SDK, its components, the demo host and the desktop program.
NOT_PRODUCT = ("tests/", "fuzz/", "bench/")
INCLUDE = re.compile(r'^#include "(.+)"\s*$')


def alone_command(command, source):
    """The batch's command for `source` alone, parsed only: no object, no dependency file."""
    args = shlex.split(command)
    out = []
    skip = False
    for i, arg in enumerate(args):
        if skip:
            skip = False
            continue
        if arg in ("-o", "-c", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if arg in ("-MD", "-MMD"):
            continue
        out.append(arg)
    return out + ["-fsyntax-only", source]


def read_base():
    with open(os.path.join(SOURCE_DIR, "scripts", "sources-alone.base")) as f:
        return f.read().split()[0]


def git(*args):
    try:
        return subprocess.run(["git", "-C", SOURCE_DIR] + list(args), stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, text=True)
    except FileNotFoundError:  # no git: the base is not known here, every source is parsed
        return subprocess.CompletedProcess(args, 1, "", "")


def changed_since(base):
    """The sources changed since `base` (the working tree's changes included), and those that
    include a header that changed, as real paths; None when `base` is unknown here."""
    if git("cat-file", "-e", base + "^{commit}").returncode != 0:
        return None
    changed = git("diff", "--name-only", base, "--").stdout.split()
    changed += git("ls-files", "--others", "--exclude-standard").stdout.split()
    sources = {os.path.realpath(os.path.join(SOURCE_DIR, p)) for p in changed if p.endswith((".cpp", ".cc", ".cxx"))}
    headers = {os.path.basename(p) for p in changed if p.endswith((".h", ".hpp"))}
    if not headers:
        return sources

    def including(names, paths):
        """Those of `paths` that include one of `names` by name (whichever folder it is found in)."""
        pattern = re.compile(r'^\s*#\s*include\s*[<"](?:[^>"]*/)?(%s)[>"]' % "|".join(map(re.escape, names)))
        found = set()
        for path in paths:
            full = os.path.join(SOURCE_DIR, path)
            try:
                with open(full, errors="replace") as f:
                    if any(pattern.match(line) for line in f):
                        found.add(path)
            except OSError:
                pass
        return found

    # A header that includes a changed one has changed for its includers too: to a fixed point.
    tracked_headers = git("ls-files", "*.h", "*.hpp").stdout.split()
    new = set(headers)
    while new:
        new = {os.path.basename(p) for p in including(new, tracked_headers)} - headers
        headers |= new
    for path in including(headers, git("ls-files", "*.cpp", "*.cc", "*.cxx").stdout.split()):
        sources.add(os.path.realpath(os.path.join(SOURCE_DIR, path)))
    return sources


def batches(build_dir):
    with open(os.path.join(build_dir, "compile_commands.json")) as f:
        entries = json.load(f)
    for entry in entries:
        unit = entry["file"]
        if "/Unity/" not in unit:
            continue
        with open(unit) as f:
            merged = [m.group(1) for m in map(INCLUDE.match, f) if m]
        for source in merged:
            yield entry["directory"], entry.get("command") or shlex.join(entry["arguments"]), source


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build_dir")
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--tests", action="store_true")
    choice = parser.add_mutually_exclusive_group()
    choice.add_argument("--every", action="store_true")
    choice.add_argument("--since")
    choice.add_argument("--only", nargs="*")
    args = parser.parse_args()

    only = None
    if args.only is not None:
        only = {os.path.realpath(p if os.path.isabs(p) else os.path.join(SOURCE_DIR, p)) for p in args.only}
    elif not args.every:
        base = args.since or os.environ.get("VYN_ALONE_BASE") or read_base()
        only = changed_since(base)
        if only is None:
            print("sources-alone: commit %s is not in this clone: every product source is parsed" % base)
        else:
            print("sources-alone: %d sources changed since %s, or include a header that did" % (len(only), base[:12]))
    work = []
    seen = set()
    for directory, command, source in batches(args.build_dir):
        real = os.path.realpath(source)
        relative = os.path.relpath(real, SOURCE_DIR)
        if real in seen:
            continue
        if only is not None and real not in only:
            continue
        if not args.tests and relative.startswith(NOT_PRODUCT):
            continue
        seen.add(real)
        work.append((directory, alone_command(command, source), relative))
    if only is not None and not work:
        print("sources-alone: none of them is merged into a batch")
        return 0
    if not work:
        print("sources-alone: no merged source in %s (not a unity build?)" % args.build_dir, file=sys.stderr)
        return 1

    def parse(item):
        directory, command, relative = item
        run = subprocess.run(command, cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        return relative, run.returncode, run.stdout

    start = time.monotonic()
    failed = []
    with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for relative, code, output in pool.map(parse, work):
            if code != 0:
                failed.append(relative)
                errors = [line for line in output.splitlines() if "error" in line][:8]
                print("== %s does not compile on its own:\n%s" % (relative, "\n".join(errors) or output[-2000:]))
    print("sources-alone: %d sources parsed alone in %.0f s, %d failed" % (len(work), time.monotonic() - start,
                                                                            len(failed)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
