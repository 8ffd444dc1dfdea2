#!/usr/bin/env python3
"""Declarations against the real engine and language server.

Source locations and source files over HTTP on tests/fixtures/source_edit/demo,
the identities the graph derives for it, `kavor-devtool rename-plan` over
tests/fixtures/declarations/fleet, which plans a rename and writes nothing,
and the same rename planned and applied over HTTP as a modeller command, with
the ledger, the saved drawing and the graph following it, and undo and redo
restoring every file byte for byte; and the same rename when the language
server gives no analysed model of the other file: the rename could change the
declaring file alone and would leave the other file's reference naming nothing,
so the plan is refused, naming that reference, and no file changes.

usage: tests/declarations_acceptance.py KAVOR KAVOR_DEVTOOL SERVER_JS
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

from engine_process import Checks, EngineProcess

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


FLEET_LEDGER = {"version": 1, "elements": [
    {"id": "e-7c3a524a9f8d419337455a85", "fqn": "Demo::Car",
     "aliasIds": ["kavor:fqn:Demo::Car", "kavor:fqn:Demo::Vehicle"]},
    {"id": "e-a990fcee477b58607fc830dd", "fqn": "Demo::Car::engine",
     "aliasIds": ["kavor:fqn:Demo::Car::engine", "kavor:fqn:Demo::Vehicle::engine"]}]}


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def changed_lines(before, after):
    """The lines that differ, as (old, new) pairs; the files must keep their line count."""
    old, new = before.decode().split("\n"), after.decode().split("\n")
    if len(old) != len(new):
        return [("<line count>", f"{len(old)} -> {len(new)}")]
    return [(a, b) for a, b in zip(old, new) if a != b]


def rename_vehicle(engine, vehicle, operation_id, row, c, after_plan=lambda: None):
    """Plans and applies the rename of Demo::Vehicle to Car as a modeller
    command; gives the apply answer, or None when a step was refused."""
    document = {"scope": {"modelKey": vehicle, "subjectFqn": "Demo", "standardView": "general"},
                "elements": [], "relations": [], "sequenceEntries": [], "tableEntries": [],
                "operations": [{"type": "update", "properties": {"name": "Car"},
                                "sourceTarget": {"file": vehicle, "fqn": "Demo::Vehicle", "name": "Vehicle"}}]}
    status, _, body = engine.post_json("/api/model/commands/plan", {"operationId": operation_id, "document": document})
    c.expect(f"{row} plan", status == 200, body)
    if status != 200:
        return None
    plan = json.loads(body)
    after_plan()
    status, _, body = engine.post_json("/api/model/commands/apply", {
        "operationId": operation_id, "expectedSha256": plan["expectedSha256"], "document": document})
    c.expect(f"{row} apply", status == 200, body)
    return json.loads(body) if status == 200 else None


def check_rename_over_http(kavor, server, work, c):
    fleet = os.path.join(work, "fleet-http")
    shutil.copytree(os.path.join(HERE, "fixtures", "declarations", "fleet"), fleet)
    vehicle, depot = os.path.join(fleet, "vehicle.sysml"), os.path.join(fleet, "depot.sysml")
    sidecar = os.path.join(fleet, "Rendering", "default.dazuzavuvarovi")
    ledger = os.path.join(fleet, "kavor.identity.json")
    original = {p: read_bytes(p) for p in (vehicle, depot, sidecar)}
    engine = EngineProcess(kavor, server, fleet, work)
    try:
        c.expect("rename start", engine.ready, "the engine did not become ready:\n" + engine.log())
        if not engine.ready:
            return
        applied = rename_vehicle(engine, vehicle, "rename-vehicle", "rename", c, after_plan=lambda: c.expect(
            "rename plan writes nothing", all(read_bytes(p) == b for p, b in original.items()), "a file changed"))
        if applied is None:
            return

        # The declaration, and in the other file only the reference: the
        # string, the quoted name and the note that merely contain the word stay.
        c.expect("rename vehicle.sysml", changed_lines(original[vehicle], read_bytes(vehicle)) == [
            ("  part def Vehicle {", "  part def Car {")], changed_lines(original[vehicle], read_bytes(vehicle)))
        c.expect("rename depot.sysml", changed_lines(original[depot], read_bytes(depot)) == [
            ("    part v : Vehicle {", "    part v : Car {")], changed_lines(original[depot], read_bytes(depot)))
        c.expect("rename renderingsRewritten", applied.get("renderingsRewritten") is True, applied)
        audit = [line for line in engine.log().split("\n") if "[audit] wrote" in line and "source transaction" in line]
        c.expect("rename audit lines", len(audit) == 4 and sum("identity/arrangement file" in a for a in audit) == 2,
                 "\n".join(audit))

        c.expect("rename ledger", json.loads(read_bytes(ledger)) == FLEET_LEDGER, read_bytes(ledger))

        # Only what names the renamed declarations moves: the inner key with
        # a dot, the quoted key, the target and the comments stay.
        got = changed_lines(original[sidecar], read_bytes(sidecar))
        c.expect("rename sidecar", got == [
            ("    Demo::Vehicle: # the car itself", "    Demo::Car: # the car itself"),
            ("    Demo::Vehicle::engine:", "    Demo::Car::engine:"),
            ("    - Demo::Vehicle", "    - Demo::Car"),
            ("    internal structure:Demo::Vehicle:", "    internal structure:Demo::Car:"),
            ("            source: Demo::Vehicle", "            source: Demo::Car")], got)

        status, _, body = engine.get("/api/graph", file=vehicle)
        nodes = {n.get("fqn"): n for n in json.loads(body).get("nodes", [])} if status == 200 else {}
        car = nodes.get("Demo::Car", {})
        c.expect("rename graph id", car.get("elementId") == "e-7c3a524a9f8d419337455a85", car)
        c.expect("rename graph aliases", car.get("aliasIds") == ["kavor:fqn:Demo::Car", "kavor:fqn:Demo::Vehicle"], car)

        renamed = {p: read_bytes(p) for p in (vehicle, depot, sidecar, ledger)}
        status, _, body = engine.post_json("/api/model/history/undo", {
            "file": vehicle, "expectedSha256": hashlib.sha256(renamed[vehicle]).hexdigest()})
        c.expect("undo", status == 200, body)
        if status == 200:
            c.expect("undo identityMap", json.loads(body).get("identityMap") == {
                "Demo::Car": "Demo::Vehicle", "Demo::Car::engine": "Demo::Vehicle::engine"}, body)
        for p, b in original.items():
            c.expect("undo restores", read_bytes(p) == b, os.path.basename(p))
        undone_ledger = json.loads(read_bytes(ledger))
        c.expect("undo ledger keeps the identities", sorted(
            (e["id"], e["fqn"]) for e in undone_ledger.get("elements", [])) == [
            ("e-7c3a524a9f8d419337455a85", "Demo::Vehicle"),
            ("e-a990fcee477b58607fc830dd", "Demo::Vehicle::engine")], undone_ledger)
        status, _, body = engine.post_json("/api/model/history/redo", {
            "file": vehicle, "expectedSha256": hashlib.sha256(original[vehicle]).hexdigest()})
        c.expect("redo", status == 200, body)
        for p, b in renamed.items():
            c.expect("redo restores", read_bytes(p) == b, os.path.basename(p))
    finally:
        engine.stop()


def check_rename_without_the_other_model(kavor, server, work, c):
    fleet = os.path.join(work, "fleet-alone")
    shutil.copytree(os.path.join(HERE, "fixtures", "declarations", "fleet"), fleet)
    vehicle, depot = os.path.join(fleet, "vehicle.sysml"), os.path.join(fleet, "depot.sysml")
    original = {p: read_bytes(p) for p in (vehicle, depot)}
    logs = os.path.join(work, "alone")
    os.makedirs(logs)
    engine = EngineProcess(kavor, server, fleet, logs, extra_env={
        "KAVOR_NODE": os.path.join(HERE, "lsp_model_dropping_runtime.py"), "KAVOR_TEST_DROP_MODEL": "depot.sysml"})
    try:
        c.expect("alone start", engine.ready, "the engine did not become ready:\n" + engine.log())
        if not engine.ready:
            return
        document = {"scope": {"modelKey": vehicle, "subjectFqn": "Demo", "standardView": "general"},
                    "elements": [], "relations": [], "sequenceEntries": [], "tableEntries": [],
                    "operations": [{"type": "update", "properties": {"name": "Car"},
                                    "sourceTarget": {"file": vehicle, "fqn": "Demo::Vehicle", "name": "Vehicle"}}]}
        status, _, body = engine.post_json("/api/model/commands/plan", {"operationId": "alone", "document": document})
        answer = json.loads(body) if body else {}
        c.expect("alone plan refused", status == 409 and answer.get("status") == "unresolved_reference", body)
        c.expect("alone names the reference left behind",
                 any(r.get("file", "").endswith("depot.sysml") and r.get("name") == "Vehicle"
                     for r in answer.get("references", [])), body)
        for path in (vehicle, depot):
            c.expect(f"alone {os.path.basename(path)} unchanged", read_bytes(path) == original[path], read_bytes(path))
    finally:
        engine.stop()


def main():
    kavor, devtool, server = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="kavor-declarations-")
    c = Checks()
    try:
        check_source_endpoints(kavor, server, work, c)
        check_rename_plan(devtool, server, work, c)
        check_rename_over_http(kavor, server, work, c)
        check_rename_without_the_other_model(kavor, server, work, c)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return c.report()


if __name__ == "__main__":
    sys.exit(main())
