#!/usr/bin/env python3
"""A language-server runtime for script tests: runs the real server with
`node` and passes every message through both ways, except that it answers
the analysed-model request ("sysml/model") of each file whose name ends with
one of the comma-separated KAVOR_TEST_DROP_MODEL with an error, as a server
that cannot analyse that file would.

    KAVOR_NODE=tests/lsp_model_dropping_runtime.py KAVOR_TEST_DROP_MODEL=depot.sysml kavor
"""
import json
import os
import subprocess
import sys
import threading

DROPPED = tuple(n for n in os.environ.get("KAVOR_TEST_DROP_MODEL", "").split(",") if n)


def read_message(stream):
    """One framed message as (header bytes, body bytes), or None at the end."""
    header = b""
    while not header.endswith(b"\r\n\r\n"):
        byte = stream.read(1)
        if not byte:
            return None
        header += byte
    length = 0
    for line in header.decode("ascii").split("\r\n"):
        if line.lower().startswith("content-length:"):
            length = int(line.split(":", 1)[1])
    return header, stream.read(length)


def main():
    server = subprocess.Popen(["node"] + sys.argv[1:], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    out = sys.stdout.buffer
    lock = threading.Lock()

    def send_out(data):
        with lock:
            out.write(data)
            out.flush()

    def from_server():
        while (message := read_message(server.stdout)) is not None:
            send_out(message[0] + message[1])

    threading.Thread(target=from_server, daemon=True).start()
    while (message := read_message(sys.stdin.buffer)) is not None:
        header, body = message
        request = json.loads(body)
        uri = (request.get("params") or {}).get("textDocument", {}).get("uri", "")
        if request.get("method") == "sysml/model" and "id" in request and DROPPED and uri.endswith(DROPPED):
            answer = json.dumps({"jsonrpc": "2.0", "id": request["id"],
                                 "error": {"code": -32603, "message": "this file cannot be analysed"}}).encode()
            send_out(b"Content-Length: %d\r\n\r\n" % len(answer) + answer)
            continue
        server.stdin.write(header + body)
        server.stdin.flush()
    server.stdin.close()
    sys.exit(server.wait())


if __name__ == "__main__":
    main()
