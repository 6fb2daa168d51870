#!/usr/bin/env python3
"""Checks that every quoted #include of the repository's code follows the layer table below.

A file belongs to the folder (the "layer") of the table that holds it; the deepest one wins, so
apps/agent/src/planning/model is a layer of its own inside apps/agent/src/planning. A file may
include the files of its own layer and of the layers the table lists for it; anything else is
printed as "file:line: includes "path", which layer may not include" and the check fails. The
tests are not checked (they may include whatever they test); the benchmarks and fuzz targets
may include anything except the tests.

Usage: check_layers.py [REPOSITORY_ROOT]   (default: the folder above this script)
"""

import os
import re
import sys

RUNTIME_BELOW_FOLIO = ["runtime/util", "runtime/crdt"]
# util <- crdt <- folio <- actions <- apps <- agent; collab, gateway and ui sit beside folio.
RUNTIME = RUNTIME_BELOW_FOLIO + ["runtime/folio", "runtime/ui", "runtime/collab", "runtime/gateway", "proto",
                                 "runtime/actions"]
APPS = ["apps/word-processor", "apps/chat", "apps/photos"]

AGENT = "apps/agent/src"
# The agent's stages, each above those it lists (apps/agent/src/README.md). Only the surfaces
# adapt the apps; document mode edits its word-processor document with the word processor's own
# operations.
AGENT_STAGES = {
    "platform": [],
    "surfaces": ["platform"] + APPS,
    "room": ["surfaces", "platform"],
    "catalogue": ["room", "surfaces", "platform"],
    "planning/model": ["catalogue", "room", "surfaces", "platform"],
    "planning": ["planning/model", "catalogue", "room", "surfaces", "platform"],
    "execution": ["planning", "planning/model", "catalogue", "room", "surfaces", "platform"],
    "document_mode": ["execution", "planning", "planning/model", "catalogue", "room", "surfaces", "platform",
                      "apps/word-processor"],
    "task_runs": ["execution", "planning", "planning/model", "catalogue", "room", "surfaces", "platform"],
    "startup": ["document_mode", "task_runs", "execution", "planning", "planning/model", "catalogue", "room",
                "surfaces", "platform"],
}


def agent_layer(stage):
    return AGENT + "/" + stage


def table():
    """The layer table: each layer and the layers it may include besides itself."""
    layers = {
        "runtime/util": [],
        "proto": [],
        "runtime/crdt": ["runtime/util"],
        "runtime/folio": RUNTIME_BELOW_FOLIO,
        "runtime/ui": RUNTIME_BELOW_FOLIO,
        "runtime/collab": RUNTIME_BELOW_FOLIO + ["proto"],
        "runtime/gateway": RUNTIME_BELOW_FOLIO,
        "runtime/actions": RUNTIME_BELOW_FOLIO + ["runtime/folio", "runtime/ui", "runtime/collab", "runtime/gateway",
                                                  "proto"],
        # An app surface includes the runtime, never another app nor the agent.
        "apps/word-processor": RUNTIME,
        "apps/chat": RUNTIME,
        "apps/photos": RUNTIME,
        # quern-room: the broker, the scripted participants, and main.cc over both.
        "tools/room/broker": RUNTIME,
        "tools/room/participants": RUNTIME + APPS,
        "tools/room": RUNTIME + APPS + ["tools/room/broker", "tools/room/participants"],
        "testing": RUNTIME,
        # Pictures made with the real encoders, for the photos tests and the decoders' fuzz corpus.
        "testing/photos": RUNTIME + ["testing", "apps/photos"],
    }
    for stage, below in AGENT_STAGES.items():
        layers[agent_layer(stage)] = RUNTIME + [b if b.startswith("apps/") else agent_layer(b) for b in below]
    # main.cc: the whole agent.
    layers[AGENT] = RUNTIME + APPS + [agent_layer(s) for s in AGENT_STAGES]
    return layers


CHECKED_ROOTS = ["runtime", "proto", "apps", "tools", "testing", "bench", "fuzz"]
ANYTHING_BUT_TESTS = ["bench", "fuzz"]
SOURCE_ENDINGS = (".h", ".hh", ".hpp", ".c", ".cc", ".cpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def layer_of(path, layers):
    """The deepest layer holding `path` (relative to the root), or None."""
    best = None
    for layer in list(layers) + ANYTHING_BUT_TESTS + ["tests"]:
        if path == layer or path.startswith(layer + "/"):
            if best is None or len(layer) > len(best):
                best = layer
    return best


def resolve(root, including, target):
    """The included file relative to the root: as written from the root, else beside the file."""
    if os.path.exists(os.path.join(root, target)) or target.split("/")[0] in CHECKED_ROOTS + ["tests"]:
        return os.path.normpath(target)
    beside = os.path.normpath(os.path.join(os.path.dirname(including), target))
    if os.path.exists(os.path.join(root, beside)):
        return beside
    return os.path.normpath(target)


def check(root):
    layers = table()
    problems = []
    for top in CHECKED_ROOTS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs[:] = sorted(d for d in dirs if d not in ("node_modules",))
            for name in sorted(files):
                if not name.endswith(SOURCE_ENDINGS):
                    continue
                path = os.path.relpath(os.path.join(folder, name), root)
                own = layer_of(path, layers)
                if own is None:
                    problems.append(f"{path}: is in no layer of the table")
                    continue
                with open(os.path.join(root, path), encoding="utf-8", errors="replace") as source:
                    for number, line in enumerate(source, 1):
                        match = INCLUDE.match(line)
                        if not match:
                            continue
                        target = resolve(root, path, match.group(1))
                        theirs = layer_of(target, layers)
                        if own in ANYTHING_BUT_TESTS:
                            allowed = theirs != "tests"
                        else:
                            allowed = theirs is not None and (theirs == own or theirs in layers[own])
                        if not allowed:
                            problems.append(f'{path}:{number}: includes "{match.group(1)}", which {own} may not '
                                            f"include ({theirs or 'no layer'})")
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    problems = check(os.path.abspath(root))
    for problem in problems:
        print(problem)
    if problems:
        print(f"{len(problems)} include(s) break the layer table (scripts/check_layers.py)")
        return 1
    print("every include follows the layer table")
    return 0


if __name__ == "__main__":
    sys.exit(main())
