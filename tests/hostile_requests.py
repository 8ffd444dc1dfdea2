#!/usr/bin/env python3
"""Hostile requests against the real engine and language server.

A small model holds two files, a link to a file inside it and a link to a
model file outside it; beside it lie a secret that is no model, a device
and a pipe behind model names. Every row sends one request and checks the
status; every answer to /api carries the JSON type and nosniff, and none
holds a byte of what lies outside the model; afterwards every file, inside
and outside, is byte-identical to before.

Beside the written rows, every route of the route table (the table of
docs/api.md, which ApiReference.ListsExactlyTheMountedRoutes keeps equal to
the engine's) gets the hostile values in each name-like argument (query
parameters for GET, JSON members for POST, and its path parameters): a
route added later gets them without a new row. Such an answer is refused
(4xx), or, when the route ignores the argument, the same as without it.

usage: tests/hostile_requests.py KAVOR SERVER_JS
"""
import concurrent.futures
import hashlib
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse

from engine_process import FOREIGN_SETTINGS, free_port

SECRET = "SECRET-0f9c"


def raw(port, data, timeout=30):
    """Sends bytes; gives (status, headers, body) or (0, {}, b"") on a closed connection."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        try:
            s.sendall(data)
        except OSError:
            pass
        got = b""
        while True:
            try:
                chunk = s.recv(65536)
            except OSError:
                break
            if not chunk:
                break
            got += chunk
            head, sep, rest = got.partition(b"\r\n\r\n")
            if sep:
                length = None
                for line in head.split(b"\r\n")[1:]:
                    name, _, value = line.partition(b":")
                    if name.strip().lower() == b"content-length":
                        length = int(value.strip())
                if length is not None and len(rest) >= length:
                    break
    if not got:
        return 0, {}, b""
    head, _, body = got.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        headers[name.strip().lower().decode()] = value.strip().decode()
    return status, headers, body


def request(port, method, target, body=b"", headers=None, chunked=False, host=None):
    h = {"Host": host or f"127.0.0.1:{port}"}
    h.update(headers or {})
    if chunked:
        h["Transfer-Encoding"] = "chunked"
    elif body or method == "POST":
        h["Content-Length"] = str(len(body))
    head = f"{method} {target} HTTP/1.1\r\n" + "".join(f"{k}: {v}\r\n" for k, v in h.items()) + \
        "Connection: close\r\n\r\n"
    data = head.encode("latin-1")
    if chunked:
        step = 1 << 20
        for i in range(0, len(body), step):
            part = body[i:i + step]
            data += b"%x\r\n" % len(part) + part + b"\r\n"
        data += b"0\r\n\r\n"
    else:
        data += body
    return raw(port, data)


def q(**params):
    return urllib.parse.urlencode(params)


# The arguments that name a file, a folder or an element.
NAME_ARGUMENTS = ("file", "path", "uri", "folder", "dir", "name", "id")
ROUTE_ROW = re.compile(r"^\| `([A-Z]+)` \| `(/[^`]*)` \|")


def mounted_routes():
    """(method, path) of every row of the route table in docs/api.md."""
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "..", "docs", "api.md"), encoding="utf-8") as f:
        return [m.groups() for m in map(ROUTE_ROW.match, f) if m]


def hostile_values(model, outside):
    """(label, value) of every hostile value an argument gets."""
    secret = os.path.join(outside, "passwd")
    return [
        ("an outside file that is no model", secret),
        ("the machine's shadow file", "/etc/shadow"),
        ("an endless device", "/dev/zero"),
        ("a pipe named like a model", os.path.join(outside, "pipe.sysml")),
        ("a model name linked to a device", os.path.join(outside, "zero.sysml")),
        ("a link in the model leading out of it", os.path.join(model, "link-out.sysml")),
        ("a climbing relative path", "../../../../../../etc/shadow"),
        ("a climbing path out of the model", os.path.join(model, "..", "outside", "passwd")),
        ("a path cut by NUL", os.path.join(model, "a.sysml") + "\x00.txt"),
        ("a percent-encoded path", urllib.parse.quote(secret, safe="")),
        ("a double-encoded path", urllib.parse.quote(urllib.parse.quote(secret, safe=""), safe="")),
        ("a file URI with an encoded path", "file://" + urllib.parse.quote(secret, safe="/").replace("/", "%2F")),
        ("a file URI cut by NUL", "file://" + secret + "%00.sysml"),
        ("a 70 KB value", "s" * (70 << 10) + ".sysml"),
    ]


def route_requests(method, path, value, argument):
    """The request (target, body) that puts `value` in `argument` of a route,
    or None when the route has no such place. Path parameters are the
    argument "{}"."""
    params = re.findall(r"\{[^}]+\}", path)
    if argument == "{}":
        if not params:
            return None
        target = path
        for p in params:
            target = target.replace(p, urllib.parse.quote(value, safe=""))
        return target, b""
    target = path
    for p in params:
        target = target.replace(p, "x")
    if method == "GET":
        return target + "?" + urllib.parse.urlencode({argument: value}), b""
    return target, json.dumps({argument: value}).encode()


def baseline_request(method, path):
    target = re.sub(r"\{[^}]+\}", "x", path)
    return target, (b"{}" if method != "GET" else b"")


def digests(*folders):
    out = {}
    for folder in folders:
        for dirpath, dirnames, filenames in os.walk(folder):
            dirnames[:] = [d for d in dirnames if d != ".kavor"]
            for name in filenames:
                path = os.path.join(dirpath, name)
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                with open(path, "rb") as f:
                    out[path] = hashlib.sha256(f.read()).hexdigest()
    return out


def holds_outside_bytes(answer):
    return SECRET.encode() in answer or SECRET.replace("-", "_").encode() in answer or b"root:x" in answer


def route_table_rows(port, model, outside):
    """The hostile values through every name-like argument of every route;
    the failures found."""
    values = hostile_values(model, outside)
    jobs = []
    for method, path in mounted_routes():
        if path == "/ws":
            continue  # a handshake, not a request that reads anything
        for argument in NAME_ARGUMENTS + ("{}",):
            for label, value in values:
                built = route_requests(method, path, value, argument)
                if built:
                    jobs.append((method, path, argument, label) + built)

    baselines = {}

    def baseline(method, path):
        if (method, path) not in baselines:
            target, body = baseline_request(method, path)
            baselines[(method, path)] = request(port, method, target, body,
                                                {"Content-Type": "application/json"} if body else {})
        return baselines[(method, path)]

    def run(job):
        method, path, argument, label, target, body = job
        headers = {"Content-Type": "application/json"} if method != "GET" else {}
        return job, request(port, method, target, body, headers)

    found = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for job, (status, got_headers, answer) in pool.map(run, jobs):
            method, path, argument, label = job[:4]
            name = f"{method} {path} {argument}: {label}"
            if status == 0 or status >= 500:
                found.append(f"{name}: status {status}: {answer[:300]!r}")
            if holds_outside_bytes(answer):
                found.append(f"{name}: the answer holds what lies outside the model")
            if got_headers.get("x-content-type-options") != "nosniff":
                found.append(f"{name}: no nosniff")
            if status == 431:
                continue  # the whole request was refused before any route saw it
            if path.startswith("/api") and status >= 400 and got_headers.get("content-type") != "application/json":
                found.append(f"{name}: content type {got_headers.get('content-type')!r}")
            if 200 <= status < 300:
                want = baseline(method, path)
                if (status, answer) != (want[0], want[2]):
                    found.append(f"{name}: answered {status} where it answers {want[0]} without it: {answer[:200]!r}")
    print(f"hostile_requests: {len(jobs)} route-table rows sent")
    return found


def main():
    kavor, server = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="kavor-hostile-")
    model = os.path.join(work, "model")
    outside = os.path.join(work, "outside")
    os.makedirs(os.path.join(model, "build"))
    os.makedirs(outside)

    def write(path, text):
        with open(path, "w") as f:
            f.write(text)

    write(os.path.join(model, "kavor.manifest.json"),
          '{"modelName":"M","version":"1","rootFile":"a.sysml","entryPackage":"A"}\n')
    write(os.path.join(model, "a.sysml"), "package A {\n    private import B::*;\n    part def Car;\n}\n")
    write(os.path.join(model, "b.sysml"), "package B {\n    part def Wheel;\n}\n")
    # A link inside the model to a model file the scan does not reach itself
    # (build/ is skipped): read through the link, once.
    write(os.path.join(model, "build", "inner.sysml"), "package L {\n    part def Lamp;\n}\n")
    os.symlink(os.path.join(model, "build", "inner.sysml"), os.path.join(model, "link-in.sysml"))
    write(os.path.join(outside, "secret.sysml"), f"package Outside {{\n    part def {SECRET.replace('-', '_')};\n}}\n")
    write(os.path.join(outside, "passwd"), f"root:x:0:0:{SECRET}\n")
    os.symlink(os.path.join(outside, "secret.sysml"), os.path.join(model, "link-out.sysml"))
    os.symlink("/dev/zero", os.path.join(outside, "zero.sysml"))
    os.mkfifo(os.path.join(outside, "pipe.sysml"))
    os.symlink("/dev/zero", os.path.join(model, "zero-link.sysml.txt"))
    a = os.path.join(model, "a.sysml")
    with open(a, "rb") as f:
        a_digest = hashlib.sha256(f.read()).hexdigest()
    before = digests(model, outside)

    port = free_port()
    env = dict(os.environ)
    for name in FOREIGN_SETTINGS:
        env.pop(name, None)
    env.update(MODEL_DIR=model, KAVOR_LSP_SERVER=server, PORT=str(port), HOST="127.0.0.1",
               KAVOR_LOG_DIR=os.path.join(work, "logs"))
    log = open(os.path.join(work, "engine.log"), "wb")
    engine = subprocess.Popen([kavor], env=env, cwd=work, stdout=log, stderr=log)
    failures = []
    try:
        for _ in range(300):
            try:
                status, _, body = request(port, "GET", "/health")
                if status == 200 and json.loads(body).get("lsp") == "running":
                    break
            except (OSError, ValueError):
                pass
            if engine.poll() is not None:
                break
            time.sleep(0.1)
        else:
            failures.append("the engine did not become ready")

        def edit(file, digest, new_text, expected, line=0, character=0, end=None):
            end_line, end_char = end or (line, character + len(expected))
            return json.dumps({"file": file, "expectedSha256": digest, "edits": [{
                "range": {"start": {"line": line, "character": character},
                          "end": {"line": end_line, "character": end_char}},
                "newText": new_text, "expectedText": expected}]}).encode()

        nine_mib = b'{"file":"' + b"x" * (9 << 20) + b'"}'
        rows = [
            # A file parameter names a model, nothing else.
            ("a secret that is no model", "GET", "/api/graph?" + q(file=os.path.join(outside, "passwd")), b"",
             {}, False, None, 400),
            ("the machine's password file", "GET", "/api/graph?" + q(file="/etc/passwd"), b"", {}, False, None, 400),
            ("a climbing relative path", "GET", "/api/graph?" + q(file="../../etc/passwd"), b"", {}, False, None,
             400),
            ("an endless device", "GET", "/api/graph?" + q(file="/dev/zero"), b"", {}, False, None, 400),
            ("a model name linked to a device", "GET", "/api/graph?" + q(file=os.path.join(outside, "zero.sysml")),
             b"", {}, False, None, 400),
            ("a model name that is a pipe", "GET", "/api/graph?" + q(file=os.path.join(outside, "pipe.sysml")),
             b"", {}, False, None, 400),
            ("a path cut by NUL", "GET", "/api/graph?file=" + urllib.parse.quote(a) + "%00.txt", b"", {}, False,
             None, 400),
            ("a file URI of another host", "GET", "/api/graph?" + q(file="file://evil.example/a.sysml"), b"", {},
             False, None, 400),
            ("a file URI of a secret", "GET", "/api/graph?" + q(file="file://" + os.path.join(outside, "passwd")),
             b"", {}, False, None, 400),
            ("a 40 KB file value", "GET", "/api/graph?" + q(file="s" * 40000 + ":x"), b"", {}, False, None, 400),
            ("a model file of the model", "GET", "/api/graph?" + q(file=a), b"", {}, False, None, 200),
            # Guards.
            ("a foreign Host", "GET", "/api/manifest", b"", {}, False, "evil.example", 403),
            ("a foreign Origin", "GET", "/api/manifest", b"", {"Origin": "http://evil.example"}, False, None, 403),
            ("a declared body past the cap", "POST", "/api/model/edit", nine_mib, {}, False, None, 413),
            ("a chunked body past the cap", "POST", "/api/model/edit", nine_mib, {}, True, None, 413),
            # Edits.
            ("a stale digest", "POST", "/api/model/edit", edit(a, "0" * 64, "P", "p"), {}, False, None, 409),
            ("an edit of a file outside the project", "POST", "/api/model/edit",
             edit(os.path.join(outside, "secret.sysml"), "0" * 64, "P", "p"), {}, False, None, 403),
            ("an edit whose text is not UTF-8", "POST", "/api/model/edit",
             edit(a, a_digest, "@@", "").replace(b"@@", b"\xff\xfe"), {}, False, None, 400),
            ("an edit writing NUL into the model", "POST", "/api/model/edit", edit(a, a_digest, "\u0000", "", 2, 4),
             {}, False, None, 422),
            ("an edit writing NUL into a comment", "POST", "/api/model/edit",
             edit(a, a_digest, "/* x\u0000y */ ", "", 2, 4), {}, False, None, 422),
            ("a drawn name holding NUL", "POST", "/api/model/commands/plan", json.dumps({"document": {
                "scope": {"modelKey": a, "subjectFqn": "A", "standardView": "general"},
                "elements": [{"id": "d1", "capabilityId": "part-definition", "semanticKind": "part-definition",
                              "properties": {"name": "a\u0000b"}}]}}).encode(), {}, False, None, 400),
            # The position lies beyond the file: the edit expects text that is
            # not there, so it is refused as a conflict.
            ("an edit far beyond the file", "POST", "/api/model/edit", edit(a, a_digest, "x", "", 99999, 0), {},
             False, None, 409),
            ("a manifest folder outside the project", "POST", "/api/manifest",
             json.dumps({"dir": outside}).encode(), {}, False, None, 403),
        ]
        for name, method, target, body, headers, chunked, host, want in rows:
            status, got_headers, answer = request(port, method, target, body, headers, chunked, host)
            if status != want:
                failures.append(f"{name}: status {status}, want {want}: {answer[:300]!r}")
            if SECRET.encode() in answer or SECRET.replace("-", "_").encode() in answer or b"root:x" in answer:
                failures.append(f"{name}: the answer holds what lies outside the model")
            if len(answer) > 4096 and status != 200:
                failures.append(f"{name}: a refusal of {len(answer)} bytes")
            if got_headers.get("x-content-type-options") != "nosniff":
                failures.append(f"{name}: no nosniff")
            if status != 0 and got_headers.get("content-type") != "application/json":
                failures.append(f"{name}: content type {got_headers.get('content-type')!r}")

        failures.extend(route_table_rows(port, model, outside))

        status, _, answer = request(port, "GET", "/api/manifest")
        index = json.loads(answer).get("index", {}) if status == 200 else {}
        packages = [p["fqn"] for p in index.get("packages", [])]
        if status != 200 or "Outside" in packages or "L" not in packages:
            failures.append(f"manifest: packages {packages} (status {status}): the link in is read, the link out not")
        if not any("link-out.sysml" in w for w in index.get("warnings", [])):
            failures.append(f"manifest: no warning names the link out: {index.get('warnings')}")
        if SECRET.replace("-", "_").encode() in answer:
            failures.append("manifest: the answer holds what lies outside the model")

        status, _, _ = request(port, "GET", "/health")
        if status != 200:
            failures.append("the engine does not answer /health after the rows")
    finally:
        engine.kill()
        engine.wait()
        log.close()
    after = digests(model, outside)
    for path in sorted(set(before) | set(after)):
        if before.get(path) != after.get(path):
            failures.append(f"{os.path.relpath(path, work)} changed")
    for f in failures:
        print("hostile_requests: " + f, file=sys.stderr)
    if failures:
        print(f"hostile_requests: the engine's log is kept in {work}", file=sys.stderr)
        return 1
    shutil.rmtree(work, ignore_errors=True)
    print(f"hostile_requests: {len(rows)} rows passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
