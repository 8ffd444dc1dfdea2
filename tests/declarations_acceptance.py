#!/usr/bin/env python3
"""Declarations against the real engine and language server.

Source locations and source files over HTTP on tests/fixtures/source_edit/demo,
the identities the graph derives for it, and `kavor-devtool rename-plan` over
tests/fixtures/declarations/fleet, which plans a rename and writes nothing.

usage: tests/declarations_acceptance.py KAVOR KAVOR_DEVTOOL SERVER_JS
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

from engine_process import EngineProcess

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO_LINES = ["package Demo {", "  part def Vehicle {", "    part engine : Engine;", "  }", "  part def Engine;", "}",
              ""]


def digests(folder):
    out = {}
    for dirpath, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(dirpath, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, folder)] = hashlib.sha256(f.read()).hexdigest()
    return out


class Checks:
    def __init__(self):
        self.failures = []

    def expect(self, row, ok, detail=""):
        if not ok:
            self.failures.append(f"{row}: {detail}")


def check_source_endpoints(kavor, server, work, c):
    w = os.path.join(work, "w")
    t = os.path.join(work, "t")
    os.makedirs(t)
    shutil.copytree(os.path.join(HERE, "fixtures", "source_edit", "demo"), os.path.join(w, "demo"))
    f = os.path.join(w, "demo", "vehicle.sysml")
    engine = EngineProcess(kavor, server, w, work)
    try:
        c.expect("start", engine.ready, "the engine did not become ready:\n" + engine.log())
        if not engine.ready:
            return

        want = {"relativePath": "demo/vehicle.sysml", "absolutePath": f, "locator": "demo/vehicle.sysml:3",
                "declaration": "part engine : Engine;",
                "excerpt": {"startLine": 0, "lines": DEMO_LINES}}
        for fqn in ("Demo::Vehicle::engine", "Vehicle::engine"):
            status, headers, body = engine.get("/api/source-location", file=f, fqn=fqn)
            c.expect(f"location {fqn}", status == 200, f"status {status}: {body!r}")
            c.expect(f"location {fqn}", headers.get("content-type", "").startswith("application/json"), headers)
            if status != 200:
                continue
            got = json.loads(body)
            for key, value in want.items():
                c.expect(f"location {fqn} {key}", got.get(key) == value, f"{got.get(key)!r} != {value!r}")
            r = got.get("range", {})
            c.expect(f"location {fqn} range", r.get("start") == {"line": 2, "character": 9} and
                     r.get("end") == {"line": 2, "character": 15}, r)
            c.expect(f"location {fqn} document", "document" not in got, got.get("document"))

        status, _, body = engine.get("/api/source-location", file=f, fqn="Demo::Vehicle::engine", include="DOCUMENT")
        got = json.loads(body) if status == 200 else {}
        c.expect("location with document", got.get("document") == {"startLine": 0, "lines": DEMO_LINES},
                 f"{status}: {body!r}")

        status, _, body = engine.get("/api/source-location", file=f, fqn="Nope::x")
        c.expect("location not found", status == 404 and json.loads(body) == {
            "message": "the language server did not expose a unique source symbol", "status": "source_not_found"},
            f"{status}: {body!r}")

        status, _, body = engine.get("/api/source-file", file=f)
        c.expect("source file", status == 200 and json.loads(body) == {
            "relativePath": "demo/vehicle.sysml", "absolutePath": f,
            "document": {"startLine": 0, "lines": DEMO_LINES}}, f"{status}: {body!r}")
        status, _, body = engine.get("/api/source-file", file=os.path.join(t, "x.sysml"))
        c.expect("source file outside", status == 403 and json.loads(body).get("status") == "outside_project",
                 f"{status}: {body!r}")
        c.expect("source file outside", t.encode() not in body, "the answer names the outside folder")
        status, _, body = engine.get("/api/source-file", file=os.path.join(w, "demo", "none.sysml"))
        c.expect("source file missing", status == 404 and json.loads(body) == {
            "message": "that file is not in this model's folder", "status": "source_not_found"},
            f"{status}: {body!r}")

        status, _, body = engine.get("/api/graph", file=f)
        c.expect("graph", status == 200, f"{status}: {body[:300]!r}")
        if status == 200:
            graph = json.loads(body)
            ids = {n.get("fqn"): n.get("elementId") for n in graph.get("nodes", [])}
            c.expect("graph Vehicle id", ids.get("Demo::Vehicle") == "e-7c3a524a9f8d419337455a85", ids)
            c.expect("graph Engine id", ids.get("Demo::Engine") == "e-3df0734ef05a100731e9cccd", ids)
            warnings = json.dumps(graph.get("warnings", []))
            c.expect("graph warnings", "identit" not in warnings, warnings)
    finally:
        engine.stop()


def check_rename_plan(devtool, server, work, c):
    fleet = os.path.join(work, "fleet")
    shutil.copytree(os.path.join(HERE, "fixtures", "declarations", "fleet"), fleet)
    before = digests(fleet)
    env = dict(os.environ, KAVOR_LSP_SERVER=server)
    env.pop("SYSML_LS_LIBRARY", None)
    run = subprocess.run([devtool, "rename-plan", "--root", fleet, "--file", os.path.join(fleet, "vehicle.sysml"),
                          "--fqn", "Demo::Vehicle", "--to", "Car"], env=env, capture_output=True, timeout=120)
    c.expect("rename-plan exit", run.returncode == 0, run.stderr.decode(errors="replace"))
    if run.returncode != 0:
        return
    plan = json.loads(run.stdout)
    edits = plan.get("edits", {})
    c.expect("rename-plan files", sorted(os.path.basename(p) for p in edits) == ["depot.sysml", "vehicle.sysml"],
             list(edits))
    identity = plan.get("identity", {})
    c.expect("rename-plan identity map", identity.get("identityMap") == {
        "Demo::Vehicle": "Demo::Car", "Demo::Vehicle::engine": "Demo::Car::engine"}, identity.get("identityMap"))
    c.expect("rename-plan sidecar", identity.get("renderingsRewritten") is True, identity)
    diff = plan.get("diff", "")
    for line in ("+    part v : Car {", "+  part def Car {", "+    Demo::Car: # the car itself"):
        c.expect("rename-plan diff", line in diff.split("\n"), line)
    c.expect("rename-plan diff", "-       attribute label" not in diff, "a string that only looks like the name")
    c.expect("rename-plan writes nothing", digests(fleet) == before, "a file changed")


def main():
    kavor, devtool, server = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="kavor-declarations-")
    c = Checks()
    try:
        check_source_endpoints(kavor, server, work, c)
        check_rename_plan(devtool, server, work, c)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for failure in c.failures:
        print("FAIL", failure)
    print(f"{len(c.failures)} failure(s)")
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
