#!/usr/bin/env python3
"""Hostile model folders opened by the real engine and language server.

Each folder lies in a scratch folder beside a watched folder "outside". The
first ships recovery records that name files outside it, a staged file in
another folder, a path through a linked folder and a ".." path; the second
holds links where the engine writes (a linked folder among the model files,
a linked file, linked Images and Rendering folders, a linked folder where an
upload goes); the third a link to its own folder, a model of its own inside
it and a root file in a linked folder. Every writing route is driven
against them. Nothing outside may change (every file's digest and every
link's target, before and after), each row gets its status, and the engine
answers /health after every row.

usage: tests/hostile_folders.py KAVOR SERVER_JS
"""
import hashlib
import json
import os
import shutil
import sys
import tempfile
import urllib.parse
import urllib.request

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


def drive(c, kavor, server, work, name, model, outside, rows):
    """Starts the engine on `model`, runs the rows, checks `outside` and /health."""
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


def main():
    kavor, server = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="kavor-hostile-folders-")
    c = Checks()
    for scenario in (planted_records, linked_writes, walks):
        scenario(c, kavor, server, work)
    status = c.report()
    if status:
        print(f"hostile_folders: the folders and the engine's logs are kept in {work}", file=sys.stderr)
    else:
        shutil.rmtree(work, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
