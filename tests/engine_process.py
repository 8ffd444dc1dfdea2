"""The real engine with this build's language server, for the script tests.

    engine = EngineProcess(kavor, server_js, model_dir, work_dir)
    try:
        status, headers, body = engine.get("/api/graph", file=path)
    finally:
        engine.stop()
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

# Settings a developer's shell may hold that would change what the engine does.
FOREIGN_SETTINGS = ("KAVOR_HOST", "FRONTEND_ORIGIN", "KAVOR_REMOTE_ACCESS", "KAVOR_REMOTE_TOKEN",
                    "KAVOR_REMOTE_ALLOWED_HOSTS", "KAVOR_REMOTE_ALLOWED_ORIGINS", "SYSML_LS_LIBRARY")


def proc_status_bytes(pid, field):
    """A figure of /proc/<pid>/status in bytes ("VmRSS:", "VmHWM:"), or None where /proc cannot tell."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field):
                    return int(line.split()[1]) * 1024
    except OSError:
        pass
    return None


class HealthWatch:
    """Asks the engine's /health every `every` seconds (at most `most` times)
    until stopped; counts the asks and the answers, keeps every ask that
    was not answered 200 and the longest wait for an answer (`slowest`, in
    seconds)."""

    def __init__(self, engine, every=0.2, most=2000):
        self.engine, self.every, self.most = engine, every, most
        self.asked, self.answered, self.failures, self.slowest = 0, 0, [], 0.0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.is_set() and self.asked < self.most:
            self.asked += 1
            started = time.monotonic()
            try:
                status, _, _ = self.engine.get("/health")
                self.slowest = max(self.slowest, time.monotonic() - started)
                if status == 200:
                    self.answered += 1
                else:
                    self.failures.append(f"status {status}")
            except OSError as e:
                self.failures.append(str(e))
            self._stop.wait(self.every)

    def stop(self):
        """Ends the asks; the failures."""
        self._stop.set()
        self._thread.join()
        return self.failures


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class EngineProcess:
    def __init__(self, kavor, server_js, model_dir, work_dir, ready_seconds=30, extra_env=None):
        self.port = free_port()
        env = dict(os.environ)
        for name in FOREIGN_SETTINGS:
            env.pop(name, None)
        env.update(MODEL_DIR=model_dir, KAVOR_LSP_SERVER=server_js, PORT=str(self.port), HOST="127.0.0.1",
                   KAVOR_LOG_DIR=os.path.join(work_dir, "logs"))
        env.update(extra_env or {})
        self.log_path = os.path.join(work_dir, "engine.log")
        self._log = open(self.log_path, "wb")
        self.process = subprocess.Popen([os.path.abspath(kavor)], env=env, cwd=work_dir, stdout=self._log, stderr=self._log)
        self.ready = self._wait_ready(ready_seconds)

    def _wait_ready(self, seconds):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                return False
            try:
                status, _, body = self.get("/health")
                if status == 200 and json.loads(body).get("lsp") == "running":
                    return True
            except (OSError, ValueError):
                pass
            time.sleep(0.1)
        return False

    def url(self, path, **params):
        query = urllib.parse.urlencode(params)
        return f"http://127.0.0.1:{self.port}{path}" + (f"?{query}" if query else "")

    def get(self, path, **params):
        return self.send(urllib.request.Request(self.url(path, **params)))

    def post_json(self, path, payload):
        return self.send(urllib.request.Request(self.url(path), data=json.dumps(payload).encode(), method="POST",
                                                headers={"Content-Type": "application/json"}))

    @staticmethod
    def send(req):
        """Gives (status, headers with lower-case names, body bytes) for any status."""
        try:
            with urllib.request.urlopen(req, timeout=60) as r:
                return r.status, {k.lower(): v for k, v in r.headers.items()}, r.read()
        except urllib.error.HTTPError as e:
            return e.code, {k.lower(): v for k, v in e.headers.items()}, e.read()

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stop(self):
        self.process.kill()
        self.process.wait()
        self._log.close()


class Checks:
    """The failed rows of a script test, reported together at its end."""

    def __init__(self):
        self.failures = []

    def expect(self, row, ok, detail=""):
        if not ok:
            self.failures.append(f"{row}: {detail}")
        return ok

    def report(self):
        """Prints every failure and a count; gives the exit status."""
        for failure in self.failures:
            print("FAIL", failure)
        print(f"{len(self.failures)} failure(s)")
        return 1 if self.failures else 0

    def finish(self, test, work, kept):
        """report(), then the scratch folder `work`: kept (and named) when a row failed, else removed."""
        status = self.report()
        if status:
            print(f"{test}: {kept} are kept in {work}", file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)
        return status
