#!/usr/bin/env python3
"""Large and hostile models through the routes that read a whole model, on
the real engine and language server, each row under a memory limit of its
own (KAVOR_MEMORY_LIMIT_MB).

Each row builds a model folder with a manifest (the Demo model beside one
generated file), starts the engine on it and sends its requests, some at
once. Every answer must be a normal 200 or the refusal naming the limit
(413 "model_too_large", or 503 "memory_busy" with Retry-After); /health
must answer throughout; the engine must be alive afterwards, and its peak
memory must stay within a small margin of the limit. Rows:

- packages nested 20,000 deep in a folder with a manifest: every
  whole-model route answers 200 (deeper blocks are left unread);
- 100,000 part definitions under a 256 MB limit: the graph is refused,
  naming "256 MB";
- 30,000 part definitions, every whole-model route at once under a 384 MB
  limit: each answers 200 or a refusal naming the limit.

usage: tests/budgets_models.py KAVOR SERVER_JS
"""
import concurrent.futures
import json
import os
import shutil
import sys
import tempfile

from engine_process import Checks, EngineProcess, HealthWatch, proc_status_bytes

# How far past its limit the engine's peak may go: the limit bounds the
# work's own estimates, checked as the work grows, and the allocator and the
# answers being written hold a little beside them.
PEAK_MARGIN_MB = 128

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO = os.path.join(HERE, "..", "Demo")

# The routes whose answer is built from the whole model's analysis, with the
# arguments each takes beside the model file.
WHOLE_MODEL_ROUTES = [
    ("/api/graph", {}),
    ("/api/model-graph", {}),
    ("/api/export", {}),
    ("/api/report", {}),
    ("/api/search", {"q": "P1"}),
    ("/api/diagnostics", {}),
]


def nested(depth):
    return "package D {\n" * depth + "}\n" * depth


def definitions(count):
    return "package Big {\n" + "".join(f"    part def P{i};\n" for i in range(count)) + "}\n"


def answer_ok(status, headers, body, limit_mb):
    """A 200, or the refusal that names the limit."""
    if status == 200:
        return True, ""
    try:
        doc = json.loads(body)
    except ValueError:
        return False, f"{status} without JSON: {body[:200]!r}"
    named = f"{limit_mb} MB" in doc.get("message", "")
    if status == 413 and doc.get("status") == "model_too_large" and named:
        return True, ""
    if status == 503 and doc.get("status") in ("memory_busy", "out_of_memory") and "retry-after" in headers:
        return True, ""
    return False, f"{status} {body[:300]!r}"


def run_row(c, kavor, server, work, row):
    name, text, limit_mb, requests, want = row
    model = os.path.join(work, "".join(ch if ch.isalnum() else "-" for ch in name))
    shutil.copytree(DEMO, model)
    os.makedirs(model + "-work")
    target = os.path.join(model, "Big.sysml")
    with open(target, "w") as f:
        f.write(text)
    engine = EngineProcess(kavor, server, model, model + "-work", ready_seconds=60,
                           extra_env={"KAVOR_MEMORY_LIMIT_MB": str(limit_mb)})
    try:
        if not c.expect(f"{name}: the engine starts", engine.ready, engine.log()[-2000:]):
            return
        watch = HealthWatch(engine, every=0.1)

        def ask(route_args):
            route, args = route_args
            return route, engine.get(route, file=target, **args)

        with concurrent.futures.ThreadPoolExecutor(max_workers=len(requests)) as pool:
            answers = list(pool.map(ask, requests))
        failures = watch.stop()
        for route, (status, headers, body) in answers:
            ok, detail = answer_ok(status, headers, body, limit_mb)
            c.expect(f"{name}: {route} answers 200 or the refusal naming {limit_mb} MB", ok, detail)
            if want is not None:
                c.expect(f"{name}: {route} answers {want}", status == want, f"got {status} {body[:300]!r}")
        c.expect(f"{name}: /health answers throughout", not failures and watch.answered > 0, "; ".join(failures[:3]))
        c.expect(f"{name}: the engine is alive afterwards", engine.process.poll() is None, engine.log()[-2000:])
        status, _, _ = engine.get("/health")
        c.expect(f"{name}: /health answers afterwards", status == 200, f"got {status}")
        peak = (proc_status_bytes(engine.process.pid, "VmHWM:") or 0) >> 20
        c.expect(f"{name}: the engine's peak stays within {PEAK_MARGIN_MB} MB of {limit_mb} MB",
                 peak < limit_mb + PEAK_MARGIN_MB, f"peak {peak} MB")
    finally:
        engine.stop()


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    kavor, server = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    rows = [
        ("nesting 20,000 deep in a manifest folder", nested(20000), 512, WHOLE_MODEL_ROUTES, 200),
        ("100,000 definitions", definitions(100000), 256, [("/api/graph", {})], 413),
        ("30,000 definitions on every whole-model route at once", definitions(30000), 384, WHOLE_MODEL_ROUTES, None),
    ]
    c = Checks()
    with tempfile.TemporaryDirectory(prefix="kavor-budgets-") as work:
        for row in rows:
            run_row(c, kavor, server, work, row)
    return c.report()


if __name__ == "__main__":
    sys.exit(main())
