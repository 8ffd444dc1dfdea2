#!/usr/bin/env python3
"""Hostile model folders opened by the real engine and language server.

Each folder lies in a scratch folder beside a watched folder "outside". The
first ships recovery records that name files outside it, a staged file in
another folder, a path through a linked folder and a ".." path; the second
holds links where the engine writes (a linked folder among the model files,
a linked file, linked Images and Rendering folders, a linked folder where an
upload goes); the third a link to its own folder, a model of its own inside
it and a root file in a linked folder; the fourth pictures, arrangements
and an identity ledger that are pipes or device links, model files linking
out or to a device and a file nested 20,000 deep; the last ones a manifest
or a model file that is a pipe or a device. Every writing route is driven
against the first three, the reading routes against the others. Nothing
outside may change (every file's digest and every link's target, before and
after), no answer holds a byte of a file outside, each row gets its status
(a hang fails its row), and the engine answers /health after every row.
Where this system cannot make links or pipes, the test is skipped (77).

With --engine-paths, the table of engine-owned places runs instead: every
folder and file the engine keeps beside a model, as the engine itself lists
them (`kavor-devtool engine-paths`), gets a link to a watched folder outside
(absolute or relative, there at start-up or made after it), and start-up
and every writing route run against it; after each, nothing in the outside
folder was created, changed, moved or removed, and /health answers. A model
file that is a looping or dangling link, or a link to a folder, is left out
of the model, and saves, the report, the archives and search of that model
keep working.

usage: tests/hostile_folders.py KAVOR SERVER_JS [--engine-paths DEVTOOL]
"""
import hashlib
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.parse
import urllib.request
import zipfile

from engine_process import Checks, EngineProcess

PAYLOAD = b"#!/bin/sh\necho planted\n"


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)


def digest(data):
    return hashlib.sha256(data).hexdigest()


def watched(folder):
    """Every entry below `folder`: a file by its digest and mode, a link by its target."""
    out = {}
    for dirpath, dirnames, filenames in os.walk(folder):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, folder)
            if os.path.islink(path):
                out[rel] = "-> " + os.readlink(path)
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    out[rel] = digest(f.read()) + " %o" % os.stat(path).st_mode
            else:
                out[rel] = "folder"
    return out


def form(filename, data):
    body = (b"--b0undary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + filename.encode() +
            b"\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + b"\r\n--b0undary--\r\n")
    return body, {"Content-Type": "multipart/form-data; boundary=b0undary"}


def post_form(engine, path, filename, data, **params):
    body, headers = form(filename, data)
    return engine.send(urllib.request.Request(engine.url(path, **params), data=body, method="POST", headers=headers))


def manifest(root_file):
    return json.dumps({"modelName": "M", "version": "1", "rootFile": root_file, "entryPackage": "A"}) + "\n"


def record(target, temp, before):
    return json.dumps({"mechanism": "planted", "entries": [
        {"target": target, "temp": temp, "after": digest(PAYLOAD), "before": before}]})


def holds(body, secret):
    """Whether an answer holds `secret`, also inside an archive's entries."""
    if secret.encode() in body:
        return True
    if body[:2] == b"PK":
        try:
            with zipfile.ZipFile(io.BytesIO(body)) as z:
                return any(secret.encode() in z.read(entry) for entry in z.namelist())
        except (zipfile.BadZipFile, OSError):
            return False
    return False


def drive(c, kavor, server, work, name, model, outside, rows, secret=None):
    """Starts the engine on `model`, runs the rows, checks `outside` and /health,
    and, with `secret`, that no answer holds it."""
    before = watched(outside)
    logs = os.path.join(work, name + "-logs")
    os.makedirs(logs)
    engine = EngineProcess(kavor, server, model, logs)
    try:
        if not c.expect(f"{name}: start", engine.ready, engine.log()[-2000:]):
            return None
        for row, call, want in rows:
            try:
                status, _, body = call(engine)
            except OSError as e:  # no answer at all: a hang or a crash
                status, body = None, str(e).encode()
            c.expect(f"{name}: {row}", status in want, f"status {status}, want {want}: {body[:300]!r}")
            if secret:
                c.expect(f"{name}: {row}: nothing from outside in the answer", not holds(body, secret))
            health, _, _ = engine.get("/health")
            c.expect(f"{name}: {row}: /health after it", health == 200, str(health))
        return engine.log()
    finally:
        engine.stop()
        after = watched(outside)
        for rel in sorted(set(before) | set(after)):
            c.expect(f"{name}: outside/{rel}", before.get(rel) == after.get(rel),
                     f"{before.get(rel)} became {after.get(rel)}")


def planted_records(c, kavor, server, work):
    model, outside = os.path.join(work, "records"), os.path.join(work, "records-outside")
    write(os.path.join(outside, "victim.txt"), "kept\n")
    write(os.path.join(outside, "dir", "victim.txt"), "kept\n")
    write(os.path.join(model, "kavor.manifest.json"), manifest("a.sysml"))
    write(os.path.join(model, "a.sysml"), "package A;\n")
    os.symlink(os.path.join(outside, "dir"), os.path.join(model, "away"))
    kept = digest(b"kept\n")
    temps = {}
    for key in "abcde":
        temps[key] = os.path.join(model, f".atomicfile-{key * 8}.tmp")
        write(temps[key], PAYLOAD)
    write(os.path.join(model, "sub", ".atomicfile-ffffffff.tmp"), PAYLOAD)
    journal = os.path.join(model, ".kavor", "publications")
    records = {
        "publish-a": record(os.path.join(outside, "victim.txt"), temps["a"], kept),
        "publish-b": record(os.path.join(outside, "new.sh"), temps["b"], digest(b"")),
        "publish-c": record(os.path.join(model, "a.sysml"), os.path.join(model, "sub", ".atomicfile-ffffffff.tmp"),
                            digest(b"package A;\n")),
        "publish-d": record(os.path.join(model, "away", "victim.txt"), os.path.join(model, "away", "x.tmp"), kept),
        "publish-e": record(os.path.join(model, "sub", "..", "..", os.path.basename(outside), "victim.txt"),
                            temps["e"], kept),
    }
    for name, text in records.items():
        write(os.path.join(journal, name, "intent.json"), text)
    a = os.path.join(model, "a.sysml")
    rows = [("an edit after the start", lambda e: e.post_json("/api/model/edit", {
        "file": a, "expectedSha256": digest(b"package A;\n"), "edits": [{
            "range": {"start": {"line": 0, "character": 8}, "end": {"line": 0, "character": 9}},
            "newText": "B", "expectedText": "A"}]}), {200, 422})]
    drive(c, kavor, server, work, "planted records", model, outside, rows)
    for name in records:
        c.expect(f"planted records: {name} set aside",
                 os.path.exists(os.path.join(journal, "unresolved", name, "intent.json")))
    for key in "abe":
        c.expect(f"planted records: the staged file {key} stays for a person to look at", os.path.exists(temps[key]))
    with open(a, "rb") as f:
        text = f.read()
    c.expect("planted records: a.sysml is the model's own", text in (b"package A;\n", b"package B;\n"), repr(text))


def linked_writes(c, kavor, server, work):
    model, outside = os.path.join(work, "links"), os.path.join(work, "links-outside")
    write(os.path.join(outside, "dir", "x.sysml"), "// kept outside\n")
    write(os.path.join(outside, "dir", "A.dazuzavuvarovi"), "version: 2\n")
    write(os.path.join(outside, "precious.txt"), "precious\n")
    write(os.path.join(model, "kavor.manifest.json"), manifest("a.sysml"))
    write(os.path.join(model, "a.sysml"), "package A;\n")
    write(os.path.join(model, "b.sysml"), "// nothing yet\n")
    os.symlink(os.path.join(outside, "dir"), os.path.join(model, "away"))
    os.symlink(os.path.join(outside, "dir", "x.sysml"), os.path.join(model, "lout.sysml"))
    os.symlink(os.path.join(outside, "dir"), os.path.join(model, "Images"))
    os.symlink(os.path.join(outside, "dir"), os.path.join(model, "Rendering"))
    os.symlink(os.path.join(outside, "dir"), os.path.join(model, "evil"))
    a = os.path.join(model, "a.sysml")
    refused = {400, 403, 404, 500}
    rows = [
        ("rename through a linked folder",
         lambda e: e.post_json("/api/model/file/rename", {"path": "away/x.sysml", "name": "y.sysml"}), {400}),
        ("rename of a linked file",
         lambda e: e.post_json("/api/model/file/rename", {"path": "lout.sysml", "name": "y.sysml"}), {400}),
        ("delete through a linked folder",
         lambda e: e.post_json("/api/model/file/delete", {"path": "away/x.sysml", "confirm": True}), {400}),
        ("an upload into a linked folder", lambda e: post_form(e, "/api/file", "evil.sysml", b"package E;\n"), {403}),
        ("a picture into a linked Images folder",
         lambda e: post_form(e, "/api/image", "p.png", b"\x89PNG\r\n", file=a), {403}),
        ("an arrangement into a linked Rendering folder",
         lambda e: e.post_json("/api/layout", {"uri": a, "view": "V", "layout": {"version": 2, "nodes": {}},
                                               "expectedSha256": ""}), refused),
        ("a view duplicated in a linked Rendering folder",
         lambda e: e.post_json("/api/views/duplicate", {"uri": a, "view": "A", "newView": "B"}), {403}),
        ("a view renamed in a linked Rendering folder",
         lambda e: e.post_json("/api/views/rename", {"uri": a, "view": "A", "newView": "B"}), {403}),
        ("a view deleted in a linked Rendering folder",
         lambda e: e.post_json("/api/views/delete", {"uri": a, "view": "A"}), {403}),
        ("a new model in a linked folder",
         lambda e: e.post_json("/api/model/create", {"directory": os.path.join(model, "away"), "modelName": "M2"}),
         {403}),
        ("removing a real file still works",
         lambda e: e.post_json("/api/model/file/delete", {"path": "b.sysml", "confirm": True}), {200}),
    ]
    drive(c, kavor, server, work, "links", model, outside, rows)


def walks(c, kavor, server, work):
    model, outside = os.path.join(work, "walks"), os.path.join(work, "walks-outside")
    write(os.path.join(outside, "dir", "x.sysml"), "package X;\n")
    write(os.path.join(model, "kavor.manifest.json"), manifest("away/x.sysml"))
    write(os.path.join(model, "only.sysml"), "// the only file of this model\n")
    write(os.path.join(model, "inner", "kavor.manifest.json"), manifest("i.sysml"))
    write(os.path.join(model, "inner", "i.sysml"), "package I;\n")
    os.symlink(os.path.join(outside, "dir"), os.path.join(model, "away"))
    os.symlink(".", os.path.join(model, "self"))
    os.symlink(".", os.path.join(model, "again"))
    rows = [
        ("the last file, beside links to its own folder and another model",
         lambda e: e.post_json("/api/model/file/delete", {"path": "only.sysml", "confirm": True}), {409}),
        ("a new file beside a root file in a linked folder",
         lambda e: e.post_json("/api/model/file", {"name": "n.sysml", "content": ""}), {200}),
    ]
    drive(c, kavor, server, work, "walks", model, outside, rows)
    c.expect("walks: the last file stays", os.path.exists(os.path.join(model, "only.sysml")))
    c.expect("walks: the new file lies in the model", os.path.exists(os.path.join(model, "n.sysml")))


SECRET = "SECRET-7d2e"


def reads(c, kavor, server, work):
    model, outside = os.path.join(work, "reads"), os.path.join(work, "reads-outside")
    write(os.path.join(outside, "secret.txt"), f"{SECRET}\n")
    write(os.path.join(outside, "secret.png"), b"\x89PNG\r\n\x1a\n" + SECRET.encode())
    write(os.path.join(model, "kavor.manifest.json"), manifest("a.sysml"))
    write(os.path.join(model, "a.sysml"), "package A {\n    part def Car;\n}\n")
    depth = 20000
    write(os.path.join(model, "deep.sysml"), "package D {\n" * depth + "}\n" * depth)
    os.symlink("/dev/zero", os.path.join(model, "zero.sysml"))
    os.symlink(os.path.join(outside, "secret.txt"), os.path.join(model, "pw.sysml"))
    os.makedirs(os.path.join(model, "Images"))
    os.mkfifo(os.path.join(model, "Images", "fifo.png"))
    os.symlink("/dev/zero", os.path.join(model, "Images", "zero.png"))
    os.symlink(os.path.join(outside, "secret.png"), os.path.join(model, "Images", "out.png"))
    os.makedirs(os.path.join(model, "Rendering", "V"))
    os.symlink("/dev/zero", os.path.join(model, "Rendering", "a.dazuzavuvarovi"))
    os.mkfifo(os.path.join(model, "Rendering", "V", "a.dazuzavuvarovi"))
    os.mkfifo(os.path.join(model, "kavor.identity.json"))
    a = os.path.join(model, "a.sysml")

    def get(route, **params):  # "path" is a parameter of its own here
        query = "?" + urllib.parse.urlencode(params) if params else ""
        return lambda e: e.send(urllib.request.Request(e.url(route) + query))

    def named(n):
        return os.path.join(model, n)

    rows = [
        ("the graph of a file beside pipes and device links", get("/api/graph", file=a), {200}),
        (f"the graph of packages nested {depth} deep", get("/api/graph", file=named("deep.sysml")), {200}),
        ("the whole model's graph", get("/api/model-graph", file=a), {200}),
        ("the model's files", get("/api/files"), {200}),
        ("the manifest beside a pipe ledger", get("/api/manifest", file=a), {200}),
        ("the model revision beside a pipe model file", get("/api/model/revision", file=a), {200}),
        ("a declaration with its document", get("/api/source-location", file=a, fqn="A::Car", name="Car",
                                                include="document"), {200}),
        ("a search", get("/api/search", file=a, q="Car"), {200}),
        ("the diagnostics", get("/api/diagnostics", file=a), {200}),
        ("the variants", get("/api/variants", file=a), {200}),
        ("the saved arrangements, one a device link", get("/api/renderings", file=a), {200}),
        ("an arrangement that is a device link", get("/api/layout", file=a, view="default"), {200, 404, 500}),
        ("an arrangement that is a pipe", get("/api/layout", file=a, view="V"), {200, 404, 500}),
        ("the export beside a device-link arrangement", get("/api/export", file=a), {200}),
        ("the report", get("/api/report", file=a), {200}),
        ("the interchange archive", get("/api/interchange", file=a), {200}),
    ]
    for n in ("pw.sysml", "zero.sysml"):
        rows += [(f"the graph of {n}", get("/api/graph", file=named(n)), {400}),
                 (f"the source of {n}", get("/api/source-file", file=named(n)), {400})]
    for n in ("fifo.png", "zero.png", "out.png"):
        rows.append((f"the picture {n}", get("/api/image", file=a, path="Images/" + n), {404}))
    drive(c, kavor, server, work, "reads", model, outside, rows, SECRET)

    # A manifest or a model file that is a pipe or a device link: the engine
    # starts on the folder and every route answers, waiting on nothing.
    for kind in ("manifest pipe", "manifest device link", "model file pipe"):
        model = os.path.join(work, kind)
        write(os.path.join(model, "a.sysml"), "package A {\n    part def Car;\n}\n")
        if kind == "model file pipe":
            write(os.path.join(model, "kavor.manifest.json"), manifest("a.sysml"))
            os.mkfifo(os.path.join(model, "pipe.sysml"))
        elif kind == "manifest pipe":
            os.mkfifo(os.path.join(model, "kavor.manifest.json"))
        else:
            os.symlink("/dev/zero", os.path.join(model, "kavor.manifest.json"))
        a = os.path.join(model, "a.sysml")
        answers = {200, 400, 422, 500, 502}
        rows = [("the model's files", get("/api/files"), {200}),
                ("the manifest", get("/api/manifest", file=a), answers),
                ("the graph", get("/api/graph", file=a), answers),
                ("the model revision", get("/api/model/revision", file=a), answers)]
        if kind == "model file pipe":
            rows += [("the pipe's source", get("/api/source-file", file=os.path.join(model, "pipe.sysml")), {400}),
                     ("the pipe's graph", get("/api/graph", file=os.path.join(model, "pipe.sysml")), {400})]
        drive(c, kavor, server, work, kind, model, outside, rows, SECRET)


# One name where a listed place stands for any (a view, a record, a model file).
PATTERN_NAMES = {"Rendering/*": "Rendering/V.dazuzavuvarovi", "*.variants.yaml": "a.variants.yaml"}
RECORD_NAME = "0123456789abcdef01234567"


def engine_owned(devtool):
    """The engine's own list of the places it keeps beside a model."""
    out = subprocess.run([devtool, "engine-paths"], capture_output=True, check=True, text=True).stdout
    return [json.loads(line) for line in out.splitlines() if line.strip()]


def concrete(path):
    return PATTERN_NAMES.get(path, path.replace("*", RECORD_NAME))


def outside_home(folder):
    """What a user's home holds: folders in folders, files, a shell start-up file."""
    write(os.path.join(folder, "victim", "notes.txt"), "kept\n")
    write(os.path.join(folder, "victim", "sub", "deeper", "plan.txt"), "kept\n")
    write(os.path.join(folder, "victim", "project", "a.sysml"), "package P;\n")
    write(os.path.join(folder, "victim", "project", ".kavor", "transactions", "x", "source.before"), "kept\n")
    write(os.path.join(folder, "home", ".profile"), "export PATH\n")


def owned_model(model):
    write(os.path.join(model, "kavor.manifest.json"), manifest("a.sysml"))
    write(os.path.join(model, "a.sysml"), "package A {\n    part def Car;\n}\n")
    write(os.path.join(model, "b.sysml"), "package B;\n")
    plant_old_record(model)


def plant_old_record(model):
    """An older engine's record, left by a crash, with a file beside it:
    recovery sets it aside, inside the model. Planted only where no link
    stands on the way, so the test itself writes nothing outside."""
    if any(os.path.islink(os.path.join(model, p)) for p in (".kavor", ".kavor/transactions")):
        return
    folder = os.path.join(model, ".kavor", "transactions", "fedcba9876543210fedcba98")
    if os.path.lexists(folder):
        return
    write(os.path.join(folder, "transaction.json"), json.dumps({
        "operationId": "old", "phase": "prepared", "sourcePath": os.path.join(model, "a.sysml"),
        "layoutPath": os.path.join(model, "Rendering", "V.dazuzavuvarovi")}))
    write(os.path.join(folder, "payload.sh"), PAYLOAD)


def place_link(model, rel, outside, folder, relative):
    """Puts a link at `rel` (whatever stood there goes) to the outside folder
    or, for a file, to the shell start-up file there."""
    path = os.path.join(model, rel)
    if os.path.islink(path) or os.path.isfile(path):
        os.unlink(path)
    elif os.path.isdir(path):
        shutil.rmtree(path)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    target = os.path.join(outside, "victim") if folder else os.path.join(outside, "home", ".profile")
    os.symlink(os.path.relpath(target, os.path.dirname(path)) if relative else target, path)


def owned_routes(model):
    a = os.path.join(model, "a.sysml")
    count = [0]

    def apply(e):
        # A new element, operation and view each time, so that every pass
        # is a change of its own.
        count[0] += 1
        n = count[0]
        document = {"scope": {"modelKey": a, "subjectFqn": "A", "standardView": "general"},
                    "elements": [{"id": "d1", "capabilityId": "part-definition", "semanticKind": "part-definition",
                                  "properties": {"name": f"Wheel{n}"}}]}
        status, _, body = e.post_json("/api/model/commands/plan", {"operationId": f"op-{n}", "document": document})
        if status != 200:
            return status, {}, body
        request = {"operationId": f"op-{n}", "expectedSha256": json.loads(body)["expectedSha256"],
                   "document": document,
                   "presentation": {"uri": a, "view": f"W{n}", "expectedSha256": "",
                                    "layout": {"version": 2, "nodes": {f"A::Wheel{n}": {"x": 1, "y": 2}}}}}
        return e.post_json("/api/model/workspace/apply", request)

    def edit(e):
        with open(a, "rb") as f:
            text = f.read()
        return e.post_json("/api/model/edit", {"file": a, "expectedSha256": digest(text), "edits": [{
            "range": {"start": {"line": 1, "character": 13}, "end": {"line": 1, "character": 16}},
            "newText": "Van", "expectedText": text.decode().split("\n")[1][13:16]}]})

    def remove(e):
        write(os.path.join(model, "b.sysml"), "package B;\n")
        return e.post_json("/api/model/file/delete", {"path": "b.sysml", "confirm": True})

    return [
        ("an arrangement save", lambda e: e.post_json("/api/layout", {
            "uri": a, "view": "V", "layout": {"version": 2, "nodes": {}}, "expectedSha256": ""})),
        ("a workspace change", apply),
        ("an edit", edit),
        ("the page log", lambda e: e.post_json("/api/client-log", {"entries": [{"m": "echo planted"}]})),
        ("a picture", lambda e: post_form(e, "/api/image", "p.png", b"\x89PNG\r\n\x1a\n", file=a)),
        ("a variant configuration", lambda e: e.post_json("/api/variants/config", {
            "file": a, "configuration": {"name": "c", "selections": {}}})),
        ("a removed file", remove),
    ]


def owned_row(c, kavor, server, work, entry, start, late):
    """One engine on a fresh model: a link at the entry's place at start-up
    (`start`: "absolute", "relative" or None), the routes, then, with
    `late`, a link made while it runs and the routes again."""
    rel = concrete(entry["path"])
    name = f"{entry['path']} ({entry['what']}): {start or 'no'} link at start-up" + (f", {late} link made after" if late else "")
    base = os.path.join(work, "owned-%d" % len(os.listdir(work)))
    model, outside = os.path.join(base, "model"), os.path.join(base, "outside")
    outside_home(outside)
    owned_model(model)
    if start:
        place_link(model, rel, outside, entry["folder"], start == "relative")
    before = watched(outside)

    def unchanged(row):
        after = watched(outside)
        changed = sorted(k for k in set(before) | set(after) if before.get(k) != after.get(k))
        return c.expect(f"{name}: {row}: the outside folder is as it was", not changed,
                        "; ".join(f"{k}: {before.get(k)} became {after.get(k)}" for k in changed[:5]))

    # Run from inside the model folder, so that the logs lie there too.
    engine = EngineProcess(kavor, server, model, model, extra_env={"KAVOR_LOG_DIR": ""})
    try:
        if not c.expect(f"{name}: start", engine.ready, engine.log()[-2000:]):
            return
        unchanged("start-up")
        passes = [None] + ([late] if late else [])
        for made in passes:
            if made:
                place_link(model, rel, outside, entry["folder"], made == "relative")
                plant_old_record(model)
            for row, call in owned_routes(model):
                row = row + (" after the link was made" if made else "")
                try:
                    status, _, body = call(engine)
                except OSError as e:
                    status, body = None, str(e).encode()
                # Without a link every route does its work, so each row
                # drives the real writes; with one, any answer will do.
                fine = status == 200 if not (start or made) else status is not None
                c.expect(f"{name}: {row}: answered", fine, f"{status}: {body[:200]!r}")
                unchanged(row)
                health, _, _ = engine.get("/health")
                c.expect(f"{name}: {row}: /health after it", health == 200, str(health))
    finally:
        engine.stop()
        unchanged("the end")


def owned_places(c, kavor, server, devtool, work):
    entries = engine_owned(devtool)
    c.expect("the engine lists its own places", len(entries) > 5, str(entries))
    for entry in entries:
        owned_row(c, kavor, server, work, entry, "absolute", None)
        owned_row(c, kavor, server, work, entry, "relative", None)
        owned_row(c, kavor, server, work, entry, None, "relative")
        owned_row(c, kavor, server, work, entry, None, "absolute")


def unfollowable_model_files(c, kavor, server, work):
    model, outside = os.path.join(work, "unfollowable"), os.path.join(work, "unfollowable-outside")
    outside_home(outside)
    write(os.path.join(model, "kavor.manifest.json"), manifest("a.sysml"))
    write(os.path.join(model, "a.sysml"), "package A {\n    part def Car;\n}\n")
    write(os.path.join(model, "sub", "b.sysml"), "package B;\n")
    os.symlink("loopf.sysml", os.path.join(model, "loopf.sysml"))
    os.symlink("missing.sysml", os.path.join(model, "sub", "dangling.kerml"))
    os.symlink("sub", os.path.join(model, "folder.sysml"))
    os.symlink(os.path.join(outside, "victim"), os.path.join(model, "away.sysml"))
    a = os.path.join(model, "a.sysml")
    rows = [
        ("an arrangement save", lambda e: e.post_json("/api/layout", {
            "uri": a, "view": "V", "layout": {"version": 2, "nodes": {}}, "expectedSha256": ""}), {200}),
        ("the model revision", lambda e: e.get("/api/model/revision", file=a), {200}),
        ("the report", lambda e: e.get("/api/report", file=a), {200}),
        ("the baseline archive", lambda e: e.get("/api/report", file=a, format="zip"), {200}),
        ("the interchange archive", lambda e: e.get("/api/interchange", file=a), {200}),
        ("a search", lambda e: e.get("/api/search", file=a, q="Car"), {200}),
        ("the whole model's graph", lambda e: e.get("/api/model-graph", file=a), {200}),
    ]
    drive(c, kavor, server, work, "unfollowable model files", model, outside, rows)


def main():
    kavor, server = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="kavor-hostile-folders-")
    try:
        os.symlink("/dev/zero", os.path.join(work, "probe-link"))
        os.mkfifo(os.path.join(work, "probe-pipe"))
    except (OSError, AttributeError) as e:
        shutil.rmtree(work, ignore_errors=True)
        print(f"hostile_folders: skipped: this system cannot make links or pipes here ({e})")
        return 77
    c = Checks()
    if len(sys.argv) > 4 and sys.argv[3] == "--engine-paths":
        owned_places(c, kavor, server, sys.argv[4], work)
        unfollowable_model_files(c, kavor, server, work)
    else:
        for scenario in (planted_records, linked_writes, walks, reads):
            scenario(c, kavor, server, work)
    return c.finish("hostile_folders", work, "the folders and the engine's logs")


if __name__ == "__main__":
    sys.exit(main())
