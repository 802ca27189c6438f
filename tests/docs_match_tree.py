#!/usr/bin/python3
"""The docs that describe the tree match it: every repository path that
docs/ARCHITECTURE.md and tests/README.md name in backticks exists, and the
labels table of tests/README.md lists exactly the labels the tests carry
(ctest --print-labels on the build folder), and every link between the
project's own pages (README.md, docs/*.md, tests/README.md) reaches a file
that exists and, with a #section, a heading of that file."""

import argparse
import re
import subprocess
import sys
from pathlib import Path

# Words that are not paths of the tree: what a build or a run makes, absolute
# paths, addresses and options.
NOT_TREE = ("build", ".zanthic", "/", "~", "$", "-", "http", "amq", "vision.")
DOCS = ("docs/ARCHITECTURE.md", "tests/README.md")


def named_paths(text):
    """Backticked words with a slash that name a file or folder of the tree
    (no placeholder, no address, nothing a build makes)."""
    for word in re.findall(r"`([^`\s]+)`", text):
        word = word.rstrip(".,:;)")
        if "/" not in word or word.startswith(NOT_TREE) or re.search(r"[<>*{}…=@|]|\.\.\.", word):
            continue
        yield word.split(":", 1)[0]


def table_labels(text):
    section = text.split("## Labels", 1)[1].split("\n## ", 1)[0]
    return set(re.findall(r"^\| `([a-z0-9_-]+)` \|", section, re.M))


def anchor(heading):
    """The #name a Markdown heading gets: lower case, punctuation dropped,
    spaces as hyphens."""
    return re.sub(r"[^\w\- ]", "", heading.strip().lower()).replace(" ", "-")


def headings(path):
    text = re.sub(r"^```.*?^```", "", path.read_text(), flags=re.M | re.S)
    return {anchor(h) for h in re.findall(r"^#+ (.+)$", text, re.M)}


def broken_links(root, doc):
    """Links of doc to the project's own pages that lead nowhere."""
    page = root / doc
    for target in re.findall(r"\]\(([^)\s]+)\)", page.read_text()):
        if re.match(r"[a-z]+:", target):
            continue  # another site
        file, _, section = target.partition("#")
        linked = (page.parent / file).resolve() if file else page
        if not linked.exists():
            yield f"{doc} links to {target}, which is not in the tree"
        elif section and linked.suffix == ".md" and section not in headings(linked):
            yield f"{doc} links to {target}, but {linked.name} has no such heading"


def used_labels(build):
    out = subprocess.run(["ctest", "--test-dir", build, "--print-labels"], check=True,
                         capture_output=True, text=True).stdout
    # A test given several labels in one string shows them joined by commas.
    return {label for line in out.splitlines()[1:] if line.startswith("  ")
            for label in line.strip().split(",")} - {""}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", default=str(Path(__file__).resolve().parent.parent))
    parser.add_argument("--build-dir", required=True)
    args = parser.parse_args()
    root = Path(args.root)
    problems = []
    for doc in DOCS:
        text = (root / doc).read_text()
        for path in sorted(set(named_paths(text))):
            if re.fullmatch(r"[a-z]+/", path):
                continue  # a part of every library (include/, src/, test/)
            if path.startswith("zanthic/"):  # as included: under some include/
                if not list(root.glob(f"*/*/include/{path}")):
                    problems.append(f"{doc} names the header {path}, which no include/ holds")
                continue
            if not (root / path).exists():
                problems.append(f"{doc} names {path}, which is not in the tree")
    for doc in ("README.md", "tests/README.md", *sorted(
            str(p.relative_to(root)) for p in (root / "docs").glob("*.md"))):
        problems.extend(broken_links(root, doc))
    readme = (root / "tests/README.md").read_text()
    listed, used = table_labels(readme), used_labels(args.build_dir)
    for label in sorted(used - listed):
        problems.append(f"tests/README.md's labels table lacks the label {label}")
    for label in sorted(listed - used):
        problems.append(f"tests/README.md's labels table names {label}, which no test carries")
    for problem in problems:
        print(problem)
    print(f"docs_match_tree: {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
