#!/usr/bin/env python3
"""Hostile inputs through the routes that read them, against the real engine
and language server.

One table, ROWS: each row plants or sends something built to take the
engine past its memory, time or descriptor budgets, and checks the answers:
a normal 200, or the refusal that names the limit. On a loaded machine a
request's time limit can come before its memory limit: a refusal naming the
time limit counts as well, but never one that names neither. Rows:

- packages nested 20,000 deep in a folder with a manifest: every
  whole-model route answers 200 (deeper blocks are left unread);
- an arrangement or saved configurations of aliases to one large value,
  through the layout, the export and the variants: refused as unreadable,
  naming the limit;
- 100,000 part definitions under a 256 MB limit: the graph, the export and
  the report are refused, naming "256 MB";
- 100,000 parts, each connected to the next, under a 256 MB limit: the
  graph answers the whole model's shape, or says what it lacks, or is
  refused naming the limit;
- 30,000 part definitions, every whole-model route at once under a 384 MB
  limit: each answers 200 or a refusal naming the limit;
- idle WebSockets past the caps, from one address and from several: those
  past a cap are refused with 503 "too_many_connections";
- request bodies that drip in, from several addresses: each is answered
  408 "body_too_slow" once the whole-body deadline passes.

Each row runs on an engine of its own, started on a copy of Demo/ beside a
small generated file (Big.sysml), with the row's memory limit and small
connection caps (SETTINGS). The row's own routes are asked once on that
small model first, and what the engine then holds is its idle figure: the
caches already hold what these routes keep of a small model. While the row
runs, a watcher asks /health over and over; every ask must be answered 200.
Afterwards the engine process must still run and answer /health, its peak
must stay within a margin of the row's limit, and once Big.sysml is small
again and the routes asked again (so that the caches hold what they held
idle) its memory must be back near its idle figure.

To add a row, write a function of one argument (a Row: the engine, the
model folder, `expect`, `plant`) and list it in ROWS with its name, limit
and warm-up routes.

An engine built with a sanitizer keeps freed memory aside on purpose (to
catch its use), so with --sanitized the memory afterwards is printed, not
checked.

usage: tests/budgets.py KAVOR SERVER_JS [--sanitized]
"""
import base64
import concurrent.futures
import json
import os
import select
import shutil
import socket
import sys
import tempfile
import time

from engine_process import Checks, EngineProcess, HealthWatch, proc_status_bytes

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO = os.path.join(HERE, "..", "Demo")

# The engine's caps for this test (its defaults are larger).
PER_ADDRESS = 64
IN_ALL = 96
BODY_DEADLINE_SECONDS = 3
SETTINGS = {
    "KAVOR_MAX_CONNECTIONS": str(IN_ALL),
    "KAVOR_MAX_CONNECTIONS_PER_ADDRESS": str(PER_ADDRESS),
    "KAVOR_BODY_DEADLINE": str(BODY_DEADLINE_SECONDS),
}

# How far above its idle figure the engine's resident memory may stay once a
# row is over and the allocator has had MEMORY_SETTLE_SECONDS to give back
# what the row freed (it does so over a few seconds while idle): warmed-up
# language-server answers and the allocator's own keeping. The large model's
# graphs kept in the caches beside their answers, or a peak of several
# analyses at once kept in the allocator's arenas, take far more.
MEMORY_MARGIN = 32 << 20
MEMORY_SETTLE_SECONDS = 20
SANITIZED = False

# How far past its limit the engine's peak may go: the limit bounds the
# work's own estimates, checked as the work grows, and the allocator and the
# answers being written hold a little beside them.
PEAK_MARGIN_MB = 128

# The engine's own limit, where a row sets none.
DEFAULT_LIMIT_MB = 1024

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
DRAWING_ROUTES = [("/api/graph", {}), ("/api/export", {}), ("/api/report", {})]
# Demo's own drawing: what the rows that plant nothing in Big.sysml warm up with.
GREENHOUSE_DRAWING = [("/api/export", {"file": "Greenhouse.sysml"})]

# What Big.sysml holds while a row does not plant anything in it.
SMALL = "package Big {\n    part def P1;\n}\n"


def connect_from(address, port, timeout=20):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.bind((address, 0))
    s.connect(("127.0.0.1", port))
    return s


def read_head(s):
    """(status, head, the bytes read past it) of one answer; status 0 when none came."""
    got = b""
    while b"\r\n\r\n" not in got:
        chunk = s.recv(65536)
        if not chunk:
            break
        got += chunk
    head, _, rest = got.partition(b"\r\n\r\n")
    status = int(head.split(b" ")[1]) if head.startswith(b"HTTP/") else 0
    return status, head, rest


def read_answer(s):
    """The status and the body of one answer."""
    status, head, rest = read_head(s)
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        chunk = s.recv(65536)
        if not chunk:
            break
        rest += chunk
    return status, rest


class Row:
    def __init__(self, checks, name, engine, model, limit_mb):
        self.checks, self.name, self.engine, self.model, self.limit_mb = checks, name, engine, model, limit_mb
        self.big = os.path.join(model, "Big.sysml")

    def expect(self, ok, detail=""):
        return self.checks.expect(self.name, ok, detail)

    def plant(self, text):
        with open(self.big, "w") as f:
            f.write(text)

    def ask(self, route_args):
        """(route, (status, headers, body)) of one route, on Big.sysml unless it names its file."""
        route, args = route_args
        args = dict(args)
        args["file"] = os.path.join(self.model, args.get("file", "Big.sysml"))
        return route, self.engine.get(route, **args)

    def ask_at_once(self, routes):
        """ask() of every route at once, in order."""
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(routes)) as pool:
            return list(pool.map(self.ask, routes))

    def expect_answers(self, answers, want=None):
        """Every answer a 200 or the refusal naming this row's limit (and `want`, when given)."""
        for route, (status, headers, body) in answers:
            print(f"  {self.name}: {route} answered {status} {body[:120]!r}" if status != 200 else
                  f"  {self.name}: {route} answered 200")
            ok, detail = answer_ok(status, headers, body, self.limit_mb)
            self.expect(ok, f"{route} answers neither 200 nor the refusal naming {self.limit_mb} MB: {detail}")
            if want is not None and not stopped_in_time(status, body):
                self.expect(status == want, f"{route} answers {status}, not {want}: {body[:300]!r}")


# How the engine refuses work its time limit stopped, before naming the limit.
TIME_REFUSAL = "the work took longer than its time limit of "


def stopped_in_time(status, body):
    """Whether the answer refuses work stopped at its time limit, naming it."""
    try:
        return refused_for_time(status, json.loads(body))
    except ValueError:
        return False


def refused_for_time(status, doc):
    """stopped_in_time of an answer already read."""
    return status >= 500 and isinstance(doc, dict) and doc.get("message", "").startswith(TIME_REFUSAL)


def answer_ok(status, headers, body, limit_mb):
    """A 200, or the refusal that names the limit: the memory limit, or the
    request's time limit."""
    if status == 200:
        return True, ""
    try:
        doc = json.loads(body)
    except ValueError:
        return False, f"{status} without JSON: {body[:200]!r}"
    if refused_for_time(status, doc):
        return True, ""
    named = f"{limit_mb} MB" in doc.get("message", "")
    if status == 413 and doc.get("status") == "model_too_large" and named:
        return True, ""
    if status == 503 and doc.get("status") in ("memory_busy", "out_of_memory") and "retry-after" in headers:
        return True, ""
    return False, f"{status} {body[:300]!r}"


# ---------------------------------------------------------------------------
# Large and deep models in Big.sysml, beside Demo's files.

def nested(depth):
    return "package D {\n" * depth + "}\n" * depth


def definitions(count):
    return "package Big {\n" + "".join(f"    part def P{i};\n" for i in range(count)) + "}\n"


def connections(count):
    parts = "".join(f"        part n{i} : N;\n" for i in range(count))
    links = "".join(f"        connect n{i}.p to n{i + 1}.p;\n" for i in range(count - 1))
    return ("package Big {\n    port def Link;\n    part def N {\n        port p : Link;\n    }\n"
            "    part def System {\n" + parts + links + "    }\n}\n")


def deep_nesting(t):
    t.plant(nested(20000))
    t.expect_answers(t.ask_at_once(WHOLE_MODEL_ROUTES), want=200)


def many_definitions(t):
    # One after the other: each alone is past the limit, so none may be
    # told to wait for another.
    t.plant(definitions(100000))
    t.expect_answers([t.ask(route) for route in DRAWING_ROUTES], want=413)


def many_connections(t):
    t.plant(connections(100000))
    answers = t.ask_at_once([("/api/graph", {})])
    t.expect_answers(answers)
    status, _, body = answers[0][1]
    if status == 200:
        # The whole model's shape (its package), or a graph that says what
        # it lacks: never a silently different one.
        graph = json.loads(body)
        shaped = any(n.get("kind") == "package" and n.get("name") == "Big" for n in graph.get("nodes", []))
        warned = [w.get("code") for w in graph.get("warnings") or []]
        t.expect(shaped or "model.file_not_analyzed" in warned,
                 f"a graph of {len(graph.get('nodes', []))} nodes without its package and without a warning")


def every_route_at_once(t):
    t.plant(definitions(30000))
    t.expect_answers(t.ask_at_once(WHOLE_MODEL_ROUTES))



# ---------------------------------------------------------------------------
# The alias bomb: a sidecar holding one anchored value of 1 MiB
# and a hundred aliases to it (a file of about 1 MB that reads as 100 MB).

def alias_bomb_text(copies=100, size=1 << 20):
    lines = ["version: 2", "nodes:", "    Greenhouse:", "        x: 10", '        "y": 20', "notes:",
             '    big: &big "' + "x" * size + '"', "    copies:"]
    lines += ["        - *big"] * copies
    return "\n".join(lines) + "\n"


def plant_alias_bomb(model, rel=os.path.join("Rendering", "default.dazuzavuvarovi")):
    path = os.path.join(model, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(alias_bomb_text())
    return path


LIMIT_TEXT = "aliases expand the document past"


ALIAS_ROUTES = [("/api/layout", {"file": "Greenhouse.sysml", "view": ""}),
                ("/api/export", {"file": "Greenhouse.sysml"}),
                ("/api/variants", {"file": "Greenhouse.sysml"})]


def alias_bomb_layout(t):
    sidecar = plant_alias_bomb(t.model)
    try:
        status, _, body = t.engine.get("/api/layout", file=os.path.join(t.model, "Greenhouse.sysml"), view="")
        answer = json.loads(body) if body.startswith(b"{") else {}
        t.expect(status == 500 and answer.get("status") == "layout_failed",
                 f"want 500 layout_failed, got {status} {body[:200]!r}")
        t.expect(LIMIT_TEXT in answer.get("message", ""), f"the refusal does not name the limit: {body[:300]!r}")
    finally:
        os.remove(sidecar)


def alias_bomb_export(t):
    sidecar = plant_alias_bomb(t.model)
    try:
        status, headers, body = t.engine.get("/api/export", file=os.path.join(t.model, "Greenhouse.sysml"))
        t.expect(status == 200, f"want 200, got {status} {body[:200]!r}")
        warnings = headers.get("x-kavor-export-warnings", "")
        t.expect(LIMIT_TEXT in warnings, f"the export's warnings do not name the limit: {warnings[:300]!r}")
    finally:
        os.remove(sidecar)


def alias_bomb_variants(t):
    # The saved configurations of Demo's model ("Greenhouse demo").
    sidecar = plant_alias_bomb(t.model, "Greenhouse_demo.variants.yaml")
    try:
        status, _, body = t.engine.get("/api/variants", file=os.path.join(t.model, "Greenhouse.sysml"))
        answer = json.loads(body) if body.startswith(b"{") else {}
        problem = answer.get("problem") or {}
        t.expect(status == 200 and problem.get("code") == "configurations_unreadable",
                 f"want 200 with configurations_unreadable, got {status} {body[:200]!r}")
        t.expect(LIMIT_TEXT in problem.get("message", ""), f"the problem does not name the limit: {problem}")
    finally:
        os.remove(sidecar)


# ---------------------------------------------------------------------------
# Idle WebSockets: more than the caps allow, from one address and then from
# several; the ones past a cap are refused with 503 "too_many_connections".

def open_websocket(address, port):
    """(status, body, socket) of an upgrade from `address`; the socket stays open."""
    s = connect_from(address, port)
    key = base64.b64encode(os.urandom(16)).decode()
    s.sendall((f"GET /ws HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
    status, _, rest = read_head(s)
    if status != 101:
        try:
            s.settimeout(5)
            more = s.recv(4096)
            while more:
                rest += more
                more = s.recv(4096)
        except OSError:
            pass
    return status, rest, s


def idle_websockets(t):
    port = t.engine.port
    held, refused = [], []
    try:
        for address, tries in (("127.0.0.1", PER_ADDRESS + 16), ("127.0.0.2", 40), ("127.0.0.3", 40)):
            for _ in range(tries):
                status, body, s = open_websocket(address, port)
                if status == 101:
                    held.append((address, s))
                else:
                    refused.append((address, status, body))
                    s.close()
            mine = sum(1 for a, _ in held if a == address)
            t.expect(mine <= PER_ADDRESS, f"{mine} WebSockets open from {address}, past its cap of {PER_ADDRESS}")
        t.expect(len(held) <= IN_ALL, f"{len(held)} WebSockets open in all, past the cap of {IN_ALL}")
        t.expect(len(held) >= PER_ADDRESS, f"only {len(held)} WebSockets got in")
        t.expect(refused, "no upgrade was refused")
        for address, status, body in refused:
            if not t.expect(status == 503 and b'"status":"too_many_connections"' in body,
                            f"an upgrade from {address} refused with {status} {body[:200]!r}"):
                break
        t.expect(any(b"to the engine" in body for _, _, body in refused),
                 "no upgrade was refused for the cap over every address")
    finally:
        for _, s in held:
            s.close()
    # Their places come back: a window gets in again.
    status = 0
    deadline = time.monotonic() + 20
    while status != 101 and time.monotonic() < deadline:
        status, _, s = open_websocket("127.0.0.1", port)
        s.close()
        if status != 101:
            time.sleep(0.05)
    t.expect(status == 101, f"no WebSocket got in once the others closed ({status})")


# ---------------------------------------------------------------------------
# Dripping bodies: request bodies that declare a megabyte and send a byte
# every half second, from several addresses; each is answered 408 once the
# whole-body deadline passes, long before the body would be complete.

def dripping_bodies(t):
    port = t.engine.port
    target = "/api/layout"
    pending = {}
    try:
        for address in ("127.0.0.4", "127.0.0.5", "127.0.0.6"):
            for _ in range(15):
                s = connect_from(address, port)
                s.sendall((f"POST {target} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                           "Content-Type: application/json\r\nContent-Length: 1000000\r\n\r\n{").encode())
                pending[s] = address
        answers = []
        deadline = time.monotonic() + BODY_DEADLINE_SECONDS + 20
        while pending and time.monotonic() < deadline:
            ready, _, _ = select.select(list(pending), [], [], 0.5)
            for s in ready:
                s.settimeout(10)
                try:
                    answers.append(read_answer(s))
                except OSError as e:
                    answers.append((0, str(e).encode()))
                pending.pop(s)
                s.close()
            for s in list(pending):
                try:
                    s.sendall(b" ")
                except OSError:
                    pending.pop(s)
                    s.close()
                    answers.append((0, b"closed unanswered"))
        t.expect(not pending, f"{len(pending)} dripping bodies still open after "
                              f"{BODY_DEADLINE_SECONDS + 20} s")
        limit = f'"limit":"{BODY_DEADLINE_SECONDS}s"'.encode()
        for status, body in answers:
            if not t.expect(status == 408 and b'"status":"body_too_slow"' in body and limit in body,
                            f"a dripping body answered {status} {body[:200]!r}"):
                break
    finally:
        for s in pending:
            s.close()


ROWS = [
    # name, run, memory limit in MB, the routes it warms up with
    ("packages nested 20,000 deep in a folder with a manifest", deep_nesting, 512, WHOLE_MODEL_ROUTES),
    ("an arrangement of aliases to one large value, through the layout", alias_bomb_layout, DEFAULT_LIMIT_MB,
     ALIAS_ROUTES),
    ("an arrangement of aliases to one large value, through the export", alias_bomb_export, DEFAULT_LIMIT_MB,
     ALIAS_ROUTES),
    ("saved configurations of aliases to one large value, through the variants", alias_bomb_variants,
     DEFAULT_LIMIT_MB, ALIAS_ROUTES),
    ("100,000 definitions, drawn and reported", many_definitions, 256, DRAWING_ROUTES),
    ("100,000 parts, each connected to the next", many_connections, 256, [("/api/graph", {})]),
    ("30,000 definitions on every whole-model route at once", every_route_at_once, 384, WHOLE_MODEL_ROUTES),
    ("idle WebSockets past the caps, from one address and from several", idle_websockets, DEFAULT_LIMIT_MB,
     GREENHOUSE_DRAWING),
    ("request bodies that drip in, from several addresses", dripping_bodies, DEFAULT_LIMIT_MB, GREENHOUSE_DRAWING),
]


def resident(engine):
    return proc_status_bytes(engine.process.pid, "VmRSS:")


def run_row(checks, kavor, server, work, name, run, limit_mb, warm):
    model = os.path.join(work, "".join(ch if ch.isalnum() else "-" for ch in name)[:60])
    shutil.copytree(DEMO, model)
    os.makedirs(model + "-work")
    settings = dict(SETTINGS, KAVOR_MEMORY_LIMIT_MB=str(limit_mb))
    engine = EngineProcess(kavor, server, model, model + "-work", ready_seconds=60, extra_env=settings)
    try:
        if not checks.expect(name, engine.ready, f"the engine did not become ready: {engine.log()[-2000:]}"):
            return
        t = Row(checks, name, engine, model, limit_mb)
        t.plant(SMALL)
        t.ask_at_once(warm)
        idle = resident(engine)
        started = time.monotonic()
        watch = HealthWatch(engine, every=0.1)
        try:
            run(t)
        except OSError as e:
            checks.expect(name, False, f"the row failed: {e}")
        finally:
            watch.stop()
        peak = (proc_status_bytes(engine.process.pid, "VmHWM:") or 0) >> 20
        print(f"{name}: {time.monotonic() - started:.1f} s, /health asked {watch.asked} times "
              f"(slowest {watch.slowest * 1000:.0f} ms), peak {peak} MB")
        checks.expect(name, not watch.failures and watch.answered > 0,
                      f"/health failed {len(watch.failures)} of {watch.asked} times: {watch.failures[:3]}")
        if not checks.expect(name, engine.process.poll() is None, f"the engine process ended: {engine.log()[-2000:]}"):
            return
        status, _, _ = engine.get("/health")
        checks.expect(name, status == 200, f"/health answered {status} after the row")
        checks.expect(name, peak < limit_mb + PEAK_MARGIN_MB,
                      f"the engine's peak of {peak} MB passed its limit of {limit_mb} MB by {PEAK_MARGIN_MB} MB")
        # The caches hold what they held idle once the model is small again.
        t.plant(SMALL)
        t.ask_at_once(warm)
        if idle is not None and SANITIZED:
            print(f"{name}: {(resident(engine) or 0) >> 20} MB held afterwards, {idle >> 20} MB idle (not checked)")
        elif idle is not None:
            now = resident(engine)
            deadline = time.monotonic() + MEMORY_SETTLE_SECONDS
            while now is not None and now > idle + MEMORY_MARGIN and time.monotonic() < deadline:
                time.sleep(0.2)
                now = resident(engine)
            print(f"{name}: {(now or 0) >> 20} MB held afterwards, {idle >> 20} MB idle")
            checks.expect(name, now is None or now <= idle + MEMORY_MARGIN,
                          f"the engine holds {now >> 20} MB after the row, idle it held {idle >> 20} MB")
    finally:
        engine.stop()


def main():
    global SANITIZED
    if len(sys.argv) not in (3, 4) or sys.argv[3:] not in ([], ["--sanitized"]):
        print(__doc__)
        return 2
    SANITIZED = sys.argv[3:] == ["--sanitized"]
    kavor, server = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    work = tempfile.mkdtemp(prefix="kavor-budgets-")
    checks = Checks()
    for name, run, limit_mb, warm in ROWS:
        run_row(checks, kavor, server, work, name, run, limit_mb, warm)
    return checks.finish("budgets", work, "the models and the engines' logs")


if __name__ == "__main__":
    sys.exit(main())
