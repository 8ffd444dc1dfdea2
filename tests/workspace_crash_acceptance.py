#!/usr/bin/env python3
"""A workspace change killed after its source was published, then a restart.

The engine (built with test hooks) serves a copy of
tests/fixtures/source_edit/demo with KAVOR_TEST_CRASH_AT=publish.done; a
planned change applied through POST /api/model/workspace/apply kills it once
the source is on disk. The restart must put the source and the view's
arrangement back as they were, leave no journal, quarantine or notice, and
take the same change again. No process is left behind, the killed engine's
language-server child included.

usage: tests/workspace_crash_acceptance.py KAVOR SERVER_JS
"""
import hashlib
import json
import os
import shutil
import sys
import tempfile
import time

from engine_process import Checks, EngineProcess

HERE = os.path.dirname(os.path.abspath(__file__))
VIEW = "Pump/structure"


def read(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def descendants(pid):
    """The pids below `pid`: its children, theirs, and so on."""
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read().decode("utf-8", "replace")
        except OSError:
            continue
        # The command name stands in parentheses and may hold spaces.
        fields = stat[stat.rfind(")") + 2:].split()
        if len(fields) > 1 and fields[1] == str(pid):
            out.append(int(entry))
    return out + [d for child in out for d in descendants(child)]


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            state = f.read().decode("utf-8", "replace")
    except OSError:
        return False
    return state[state.rfind(")") + 2:].split()[0] != "Z"


def gone(pids, seconds=15):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and any(alive(p) for p in pids):
        time.sleep(0.1)
    return not any(alive(p) for p in pids)


def plan_and_apply(engine, op, document, f):
    status, _, body = engine.post_json("/api/model/commands/plan", {"operationId": op, "document": document})
    if status != 200:
        return status, body
    expected = json.loads(body)["expectedSha256"]
    request = {"operationId": op, "expectedSha256": expected, "document": document,
               "presentation": {"uri": f, "view": VIEW, "expectedSha256": "",
                                "layout": {"version": 2, "nodes": {"Demo::Wheel": {"x": 1, "y": 2}}}}}
    try:
        status, _, body = engine.post_json("/api/model/workspace/apply", request)
    except OSError as e:  # the engine died before it answered
        return None, str(e).encode()
    return status, body


def run(kavor, server, work, c):
    w = os.path.join(work, "w")
    for log_dir in ("first", "second"):
        os.makedirs(os.path.join(work, log_dir))
    shutil.copytree(os.path.join(HERE, "fixtures", "source_edit", "demo"), os.path.join(w, "demo"))
    f = os.path.join(w, "demo", "vehicle.sysml")
    fixture = read(os.path.join(HERE, "fixtures", "source_edit", "demo", "vehicle.sysml"))
    document = {"scope": {"modelKey": f, "subjectFqn": "Demo", "standardView": "general"},
                "elements": [{"id": "d1", "capabilityId": "part-definition", "semanticKind": "part-definition",
                              "properties": {"name": "Wheel"}}]}
    os.environ["KAVOR_TEST_FAIL_AT"] = ""
    os.environ["KAVOR_TEST_CRASH_AT"] = "publish.done"
    try:
        crashed = EngineProcess(kavor, server, w, os.path.join(work, "first"))
    finally:
        del os.environ["KAVOR_TEST_CRASH_AT"]
    try:
        if not c.expect("first start", crashed.ready, crashed.log()):
            return
        helpers = descendants(crashed.process.pid)
        c.expect("the language server runs beside the engine", helpers, "no child process found")
        status, body = plan_and_apply(crashed, "op-4", document, f)
        c.expect("killed", status is None, f"the apply answered {status}: {body!r}")
        crashed.process.wait(timeout=30)
        c.expect("killed by its crash point", crashed.process.returncode == -9, str(crashed.process.returncode))
        c.expect("the source was published before the kill", read(f) != fixture)
        c.expect("no process left", gone(helpers), f"children of the killed engine still run: {helpers}")
    finally:
        crashed.stop()

    engine = EngineProcess(kavor, server, w, os.path.join(work, "second"))
    helpers = descendants(engine.process.pid)
    try:
        if not c.expect("restart", engine.ready, engine.log()):
            return
        log = engine.log()
        c.expect("restore audited", f"[audit] wrote model file (crash recovery restore, 1 of 1, " in log
                 and log.count(f"): {f}") >= 1, log)
        c.expect("source back", read(f) == fixture, repr(read(f)))
        status, _, body = engine.get("/api/layout", file=f, view=VIEW)
        c.expect("arrangement back", status == 200 and json.loads(body).get("sha256") == "", body)
        transactions = os.path.join(w, ".kavor", "transactions")
        c.expect("journal empty", not os.path.exists(transactions) or not os.listdir(transactions),
                 str(os.listdir(transactions)))
        c.expect("no quarantine", not os.path.exists(os.path.join(w, ".kavor", "transactions-unresolved")))
        status, _, body = engine.get("/api/graph", file=f)
        c.expect("graph served", status == 200, body[:300])
        c.expect("no notice", b"workspace.recovery_refused" not in body)
        status, body = plan_and_apply(engine, "op-4", document, f)
        c.expect("applied again", status == 200, f"{status}: {body!r}")
        if status == 200:
            c.expect("source written", json.loads(body)["sha256"] == hashlib.sha256(read(f)).hexdigest())
    finally:
        engine.stop()
    c.expect("no process left after the restart", gone(helpers), str(helpers))


def main():
    kavor, server = sys.argv[1:3]
    work = tempfile.mkdtemp(prefix="kavor-workspace-crash-")
    c = Checks()
    try:
        run(kavor, server, work, c)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return c.report()


if __name__ == "__main__":
    sys.exit(main())
