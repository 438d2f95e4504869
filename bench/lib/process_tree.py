"""A process and all its descendants, read from /proc: the benchmarks sample
the CPU and memory of a whole run, encoders and workers included."""
import os


def tree_of(pid):
    """The pids of `pid` and its descendants, and the parent -> children map
    they were found in (processes may come and go while /proc is read)."""
    kids = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                text = f.read()
        except OSError:
            continue
        rest = text[text.rfind(")") + 2:].split()
        kids.setdefault(int(rest[1]), []).append(int(entry))
    tree, todo = [], [pid]
    while todo:
        p = todo.pop()
        tree.append(p)
        todo.extend(kids.get(p, []))
    return tree, kids
