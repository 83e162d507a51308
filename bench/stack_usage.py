#!/usr/bin/env python3
"""The deepest stack each exported function can reach in the library's own code.

Reads the call graphs GCC writes with -fcallgraph-info=su (one .ci file per
object) and adds up the frames along the costliest path from each export.
Calls that leave the library's code (the C library, the C++ runtime, calls
through pointers) have no frame size in the graph: they are listed, not
counted. Prints a Markdown table.

Usage: stack_usage.py [--worst] BUILD_DIR [EXPORT...]
  --worst prints only the largest of the exports' figures, in bytes.
"""
import pathlib
import re
import sys

NODE = re.compile(r'node: \{ title: "([^"]+)" label: "([^"]*)"')
EDGE = re.compile(r'edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"')
SIZE = re.compile(r"\\n(\d+) bytes \(([a-z,]+)\)")


def load(build):
    frames, kinds, labels, calls = {}, {}, {}, {}
    for ci in pathlib.Path(build).rglob("*.ci"):
        for line in ci.read_text(errors="replace").splitlines():
            if m := NODE.match(line):
                name, label = m.groups()
                labels.setdefault(name, label.split("\\n")[0])
                if s := SIZE.search(label):
                    frames[name] = int(s.group(1))
                    kinds[name] = s.group(2)
            elif m := EDGE.match(line):
                calls.setdefault(m.group(1), set()).add(m.group(2))
    return frames, kinds, labels, calls


def deepest(root, frames, calls):
    """(bytes, path) of the costliest call chain from root; cycles are cut."""
    memo = {}

    def walk(f, on_path):
        if f in memo:
            return memo[f]
        best = (0, [])
        for g in sorted(calls.get(f, ())):
            if g in on_path or g not in frames:
                continue
            on_path.add(g)
            sub = walk(g, on_path)
            on_path.discard(g)
            best = max(best, sub, key=lambda x: x[0])
        memo[f] = (frames[f] + best[0], [f] + best[1])
        return memo[f]

    return walk(root, {root})


def reachable_external(root, frames, calls):
    seen, todo, outside = {root}, [root], set()
    while todo:
        f = todo.pop()
        for g in calls.get(f, ()):
            if g not in frames:
                outside.add(g)
            elif g not in seen:
                seen.add(g)
                todo.append(g)
    return seen, outside


def main():
    args = sys.argv[1:]
    worst = args[:1] == ["--worst"]
    if worst:
        args = args[1:]
    build = args[0]
    exports = args[1:] or ["ORVANE", "OrvaneSoundRecorderStart", "OrvaneSoundRecorderStop"]
    frames, kinds, labels, calls = load(build)
    if not frames:
        sys.exit(f"stack_usage.py: no call graphs (-fcallgraph-info=su) under {build}")
    for root in exports:
        if root not in frames:
            sys.exit(f"stack_usage.py: {root} is not in the call graphs")
    if worst:
        print(max(deepest(root, frames, calls)[0] for root in exports))
        return
    print("| export | deepest stack, own code | frames on that path | dynamic frames |")
    print("|---|---|---|---|")
    for root in exports:
        total, path = deepest(root, frames, calls)
        seen, _ = reachable_external(root, frames, calls)
        dynamic = sorted(short(labels[f]) for f in seen if kinds[f] != "static")
        chain = " → ".join(f"{short(labels[f])} {frames[f]}" for f in path)
        print(f"| `{root}` | {total} B ({total / 1024:.1f} KiB) | {chain} | "
              f"{', '.join(dynamic) or 'none'} |")


def short(label):
    """`bool orvane::platform::PendingOutput::Open(const char*)` → `PendingOutput::Open`."""
    name = label.split("(")[0].split(" ")[-1]
    parts = [p for p in name.split("::") if p not in ("orvane", "platform", "volume", "wav",
                                                      "recorder", "{anonymous}")]
    return "::".join(parts[-2:]) if len(parts) > 1 else parts[-1]


if __name__ == "__main__":
    main()
