#!/usr/bin/env python3
"""Hostile inputs through the routes that read them, against the real engine.

One table, ROWS: each row plants or sends something built to take the
engine past its memory, time or descriptor budgets, and checks the answer:
a normal one, or the refusal that names the limit. While a row runs, a
watcher asks /health over and over; every ask must be answered 200. After
each row the engine process must still run, answer /health, and be back
near the memory it held idle.

The engine runs on a copy of Demo/ with small caps (SETTINGS), so that the
rows stay small: every request loop is bounded in count and time and talks
only to loopback addresses.

To add a row, write a function of one argument (a Row context: the engine,
the model folder, `expect`) and list it in ROWS with its name.

usage: tests/budgets.py KAVOR SERVER_JS
"""
import base64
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
# row is over (allocator caches and warmed-up language-server answers).
MEMORY_MARGIN = 150 << 20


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
    def __init__(self, checks, name, engine, model):
        self.checks, self.name, self.engine, self.model = checks, name, engine, model

    def expect(self, ok, detail=""):
        return self.checks.expect(self.name, ok, detail)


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
    ("an arrangement of aliases to one large value, through the layout", alias_bomb_layout),
    ("an arrangement of aliases to one large value, through the export", alias_bomb_export),
    ("saved configurations of aliases to one large value, through the variants", alias_bomb_variants),
    ("idle WebSockets past the caps, from one address and from several", idle_websockets),
    ("request bodies that drip in, from several addresses", dripping_bodies),
]


def main():
    kavor, server = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    work = tempfile.mkdtemp(prefix="kavor-budgets-")
    model = os.path.join(work, "model")
    shutil.copytree(DEMO, model)
    checks = Checks()
    engine = EngineProcess(kavor, server, model, work, ready_seconds=60, extra_env=SETTINGS)
    try:
        if not checks.expect("start", engine.ready, "the engine did not become ready"):
            return checks.report()
        # The idle figure: after one drawing of the model, so that warming up
        # is not counted against a row.
        engine.get("/api/export", file=os.path.join(model, "Greenhouse.sysml"))
        idle = proc_status_bytes(engine.process.pid, "VmRSS:")
        for name, run in ROWS:
            started = time.monotonic()
            watch = HealthWatch(engine)
            try:
                run(Row(checks, name, engine, model))
            except OSError as e:
                checks.expect(name, False, f"the row failed: {e}")
            finally:
                watch.stop()
            print(f"{name}: {time.monotonic() - started:.1f} s, /health asked {watch.asked} times")
            checks.expect(name, not watch.failures,
                          f"/health failed {len(watch.failures)} of {watch.asked} times: {watch.failures[:3]}")
            if not checks.expect(name, engine.process.poll() is None, "the engine process ended"):
                break
            status, _, _ = engine.get("/health")
            checks.expect(name, status == 200, f"/health answered {status} after the row")
            if idle is not None:
                now = proc_status_bytes(engine.process.pid, "VmRSS:")
                deadline = time.monotonic() + 15
                while now is not None and now > idle + MEMORY_MARGIN and time.monotonic() < deadline:
                    time.sleep(0.2)
                    now = proc_status_bytes(engine.process.pid, "VmRSS:")
                checks.expect(name, now is None or now <= idle + MEMORY_MARGIN,
                              f"the engine holds {now >> 20} MB after the row, idle it held {idle >> 20} MB")
    finally:
        engine.stop()
    return checks.finish("budgets", work, "the model and the engine's log")


if __name__ == "__main__":
    sys.exit(main())
