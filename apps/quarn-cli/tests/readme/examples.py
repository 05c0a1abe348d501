#!/usr/bin/env python3
"""Runs the README's examples as written: every `$ scripts/quarn ARGS` line of
a code block (a line ending in a backslash goes on in the next), in a fresh
folder, with the binary under test in place of `scripts/quarn`; what it
prints must be the lines that follow it, up to the next `$` line or the end
of the block.

usage: examples.py QUARN-CLI README.md
"""

import os
import subprocess
import sys
import tempfile


def examples(text):
    """The (command, expected output) pairs of the README's code blocks."""
    out = []
    inside = False
    current = None
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        if line.startswith("```"):
            if current:
                out.append(current)
                current = None
            inside = not inside
            continue
        if not inside:
            continue
        if line.startswith("$ "):
            if current:
                out.append(current)
            command = line[2:]
            while command.endswith("\\") and i < len(lines):
                command = command[:-1] + lines[i].strip()
                i += 1
            current = (command, [])
        elif current:
            current[1].append(line)
    return out


def main():
    binary, readme = os.path.abspath(sys.argv[1]), sys.argv[2]
    with open(readme, encoding="utf-8") as f:
        found = examples(f.read())
    runnable = [(c, e) for c, e in found if c.startswith("scripts/quarn ")]
    failed = 0
    with tempfile.TemporaryDirectory(prefix="quarn-readme-") as folder:
        for command, expected in runnable:
            shell = "'" + binary.replace("'", "'\\''") + "'" + command[len("scripts/quarn"):]
            # Both streams in one, in the order a terminal shows them.
            done = subprocess.run(["bash", "-c", shell], cwd=folder, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True, timeout=300)
            got = done.stdout.rstrip("\n").split("\n") if done.stdout else []
            if done.returncode != 0 or got != expected:
                failed += 1
                print(f"FAILED: $ {command}\n  exit {done.returncode}\n  expected:\n    " + "\n    ".join(expected) +
                      "\n  got:\n    " + "\n    ".join(got))
            else:
                print(f"ok: $ {command[:80]}")
    if not runnable:
        print("no example found in " + readme)
        failed += 1
    print(f"{len(runnable) - failed if runnable else 0} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
