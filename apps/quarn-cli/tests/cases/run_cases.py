#!/usr/bin/env python3
"""Runs the command cases: each `*.test` file of a folder is a session of
commands given to `quarn-cli run --script`, with what each must answer.

A file is a list of records separated by blank lines; lines starting with
`#` are comments. A record starts with one of:

  statement LINE   the command must succeed; what it answers is not checked
  query LINE       the command must succeed and answer, after a `----` line,
                   the JSON that follows (an object there names only the
                   members that matter: each must be in the answer, equal
                   to it in the same way; arrays and other values are
                   compared whole)
  error LINE       the command must fail with, after a `----` line, the
                   message that follows (the text after "step N (…): ")
  print RANGE      after the commands before it, `--print RANGE` must show
                   the lines after the `----` line

LINE is a script line (`id={json}` or `id {json}`); `$DIR` in it stands
for the folder of the test file and `$TMP` for a fresh folder of the run.
A failing command changes nothing, so `error` and `print` records run in
runs of their own over the commands before them, and the later records see
the session without them. A `statement` takes the next answer line when
that line is of its command (a command that answers nothing, such as
`home.numberFormat`, leaves the next line to the next command).

usage: run_cases.py QUARN-CLI FOLDER [NAME…]
       run_cases.py --self-test
"""

import glob
import json
import os
import subprocess
import sys
import tempfile


class Record:
    def __init__(self, kind, text, expected, path, line):
        self.kind, self.text, self.expected = kind, text, expected
        self.where = f"{os.path.basename(path)}:{line}"

    def command_id(self):
        return self.text.split("=", 1)[0].split(None, 1)[0]


def records(path):
    """The records of a test file, in order."""
    out = []
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    i = 0
    while i < len(lines):
        line = lines[i]
        i += 1
        if not line.strip() or line.startswith("#"):
            continue
        start = i
        kind, _, text = line.partition(" ")
        if kind not in ("statement", "query", "error", "print"):
            raise SystemExit(f"{os.path.basename(path)}:{start}: unknown record `{kind}`")
        expected = None
        if i < len(lines) and lines[i] == "----":
            i += 1
            block = []
            while i < len(lines) and lines[i].strip():
                block.append(lines[i])
                i += 1
            expected = "\n".join(block)
        elif kind != "statement":
            raise SystemExit(f"{os.path.basename(path)}:{start}: `{kind}` needs a `----` line and its expectation")
        out.append(Record(kind, text.strip(), expected, path, start))
    return out


def covers(expected, actual):
    """Whether `actual` matches `expected`, objects by the members named."""
    if isinstance(expected, dict):
        return isinstance(actual, dict) and all(k in actual and covers(v, actual[k]) for k, v in expected.items())
    if isinstance(expected, list):
        return isinstance(actual, list) and len(expected) == len(actual) and all(
            covers(e, a) for e, a in zip(expected, actual))
    if isinstance(expected, float) or isinstance(actual, float):
        return not isinstance(expected, bool) and not isinstance(actual, bool) and expected == actual
    return type(expected) is type(actual) and expected == actual


def run(binary, commands, tmp, extra):
    """Runs the commands as one script; (exit code, stdout lines, stderr)."""
    script = os.path.join(tmp, "case.script")
    with open(script, "w", encoding="utf-8") as f:
        for c in commands:
            f.write(c + "\n")
    done = subprocess.run([binary, "run", "--script", script] + extra, capture_output=True, text=True, cwd=tmp,
                          timeout=600)
    return done.returncode, done.stdout.splitlines(), done.stderr


def check_file(binary, path):
    """The failures of one test file."""
    failures = []
    folder = os.path.dirname(os.path.abspath(path))
    with tempfile.TemporaryDirectory() as tmp:
        def expand(text):
            return text.replace("$DIR", folder).replace("$TMP", tmp)

        recs = records(path)
        steps = [r for r in recs if r.kind in ("statement", "query")]
        code, out, err = run(binary, [expand(r.text) for r in steps], tmp, [])
        if code != 0:
            return [f"{path}: the run failed: {err.strip()}"]
        answers = [json.loads(line) for line in out]
        at = 0
        for r in steps:
            name = r.command_id()
            mine = at < len(answers) and answers[at].get("command") == name
            if r.kind == "query":
                if not mine:
                    failures.append(f"{r.where}: {name} answered nothing")
                    continue
                want = json.loads(r.expected)
                if not covers(want, answers[at]["result"]):
                    failures.append(f"{r.where}: {name} answered {json.dumps(answers[at]['result'])}, "
                                    f"expected {json.dumps(want)}")
            if mine:
                at += 1
        if at != len(answers):
            failures.append(f"{path}: answers left over: {out[at:]}")

        for index, r in enumerate(recs):
            if r.kind not in ("error", "print"):
                continue
            before = [expand(s.text) for s in recs[:index] if s.kind in ("statement", "query")]
            if r.kind == "error":
                code, _, err = run(binary, before + [expand(r.text)], tmp, ["--quiet"])
                lines = err.strip().split("\n")
                last = lines[-1] if lines else ""
                message = last.split("): ", 1)[1] if "): " in last else last
                if code == 0:
                    failures.append(f"{r.where}: {r.command_id()} succeeded, expected: {r.expected}")
                elif message != expand(r.expected):
                    failures.append(f"{r.where}: {r.command_id()} failed with {message!r}, expected {r.expected!r}")
            else:
                code, shown, err = run(binary, before, tmp, ["--quiet", "--print", r.text])
                if code != 0:
                    failures.append(f"{r.where}: print {r.text} failed: {err.strip()}")
                elif "\n".join(line.rstrip() for line in shown) != "\n".join(
                        line.rstrip() for line in r.expected.split("\n")):
                    failures.append(f"{r.where}: print {r.text} showed:\n" + "\n".join(shown))
    return failures


def self_test():
    """The matching and the reading of records, on cases of their own."""
    table = [
        ({"a": 1}, {"a": 1, "b": 2}, True),
        ({"a": 1}, {"a": 2}, False),
        ({"a": {"b": [1, 2]}}, {"a": {"b": [1, 2], "c": 0}}, True),
        ([1, 2], [1, 2, 3], False),
        ([{"x": 1}], [{"x": 1, "y": 2}], True),
        (1, 1.0, True),
        (1, True, False),
        ("1", 1, False),
        (None, None, True),
        ({"a": None}, {}, False),
    ]
    bad = [(e, a) for e, a, want in table if covers(e, a) != want]
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "t.test")
        with open(path, "w", encoding="utf-8") as f:
            f.write("# c\nstatement a={}\n\nquery b={\"x\":1}\n----\n[1,\n 2]\n\nerror c\n----\nNo.\n")
        got = [(r.kind, r.command_id(), r.expected) for r in records(path)]
    if got != [("statement", "a", None), ("query", "b", "[1,\n 2]"), ("error", "c", "No.")]:
        bad.append(got)
    for b in bad:
        print("self-test failed:", b)
    return 1 if bad else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    binary, folder = os.path.abspath(sys.argv[1]), sys.argv[2]
    names = sys.argv[3:]
    paths = sorted(glob.glob(os.path.join(folder, "*.test")))
    if names:
        paths = [p for p in paths if os.path.splitext(os.path.basename(p))[0] in names]
    if not paths:
        raise SystemExit(f"no test files in {folder}")
    failures = []
    for p in paths:
        failures += check_file(binary, p)
    for f in failures:
        print(f)
    print(f"{len(paths)} files, {len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
