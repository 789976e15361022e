#!/usr/bin/env python3
"""The house rules' checker refuses each committed breach, under the rule its
folder names (breaches/<rule>--<what>/, a tree of its own), passes the
folders named clean--..., and passes the tree itself."""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
CHECK = os.path.join(ROOT, "scripts", "check")
TEXT_RULES = ["error-text", "number-parsing", "directory-iteration", "path-joining", "detach", "processors",
              "node-engines", "rename", "includes", "test-only"]


def run(args):
    r = subprocess.run([sys.executable, CHECK, *args], capture_output=True, text=True)
    return r.returncode, r.stdout + r.stderr


def main():
    failures = []
    breaches = os.path.join(HERE, "breaches")
    cases = sorted(os.listdir(breaches))
    for case in cases:
        rule = case.split("--")[0]
        with tempfile.TemporaryDirectory() as tmp:
            tree = os.path.join(tmp, "tree")
            shutil.copytree(os.path.join(breaches, case), tree)
            if rule == "clean":
                code, out = run(["--root", tree, *TEXT_RULES])
                if code != 0:
                    failures.append(f"{case}: ordinary code refused:\n{out}")
                continue
            if rule not in TEXT_RULES:
                failures.append(f"{case}: no text rule {rule}")
                continue
            code, out = run(["--root", tree, rule])
            if code != 1 or f"check: {rule}: " not in out:
                failures.append(f"{case}: not refused by {rule} (exit {code}):\n{out}")
    # The tree itself holds, by the same rules.
    code, out = run(TEXT_RULES[:-2] + ["test-only"])
    if code != 0:
        failures.append(f"the tree breaks a rule:\n{out}")
    for f in failures:
        print(f)
    print(f"{len(cases) - len(failures)} of {len(cases)} cases as expected" if not failures else
          f"{len(failures)} case(s) not as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
