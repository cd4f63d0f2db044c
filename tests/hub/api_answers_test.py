#!/usr/bin/env python3
"""The hub's HTTP answers against the API description that integrators read.

Sends every path x method and every kind of request (answers, busy, time-out, the
preflights, each refusal, framing errors) to the real Kivo2Service with a real device agent
(agent-sim) and checks each answer against web/kivo2-api.yaml: its status, its content type,
the headers the description names (those it marks required must be there) and the body,
with a JSON Schema 2020-12 validator. A path, method, status or content type that the
description lacks fails the test.

Usage: api_answers_test.py KIVO2SERVICE AGENT_SIM API_YAML
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

import yaml
from jsonschema import Draft202012Validator

METHODS = ["GET", "POST", "PUT", "DELETE", "PATCH", "HEAD", "OPTIONS", "TRACE"]
PATHS = ["/", "/info", "/clientcount", "/exec?command=ping", "/EXEC?command=x", "/exec/",
         "/nirgends"]
ORIGIN = "https://praxis.example"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def exchange(port, data, timeout=40):
    """Sends `data` and reads until the hub closes: (status, headers by lower name, body)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        got = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            got += chunk
    head, _, body = got.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ")[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.setdefault(name.strip().lower(), []).append(value.strip())
    return status, headers, body


def request(port, method, target, extra=(), body=b""):
    head = f"{method} {target} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nConnection: close\r\n"
    for line in extra:
        head += line + "\r\n"
    if body:
        head += f"Content-Length: {len(body)}\r\n"
    return (head + "\r\n").encode() + body


def deref(node, doc):
    """`node` with every "$ref" into the document replaced by what it names."""
    if isinstance(node, dict):
        if "$ref" in node:
            target = doc
            for part in node["$ref"].lstrip("#/").split("/"):
                target = target[part]
            return deref(target, doc)
        return {key: deref(value, doc) for key, value in node.items()}
    if isinstance(node, list):
        return [deref(value, doc) for value in node]
    return node


class Checker:
    def __init__(self, doc):
        self.doc = doc
        self.failures = []
        self.checked = 0

    def operation_path(self, target):
        path = target.split("?", 1)[0].lower()
        for described in self.doc["paths"]:
            if described != "/" and described.lower() == path:
                return described
        return "/"  # a path that names no action gets the status page

    def check(self, kind, method, target, answer):
        status, headers, body = answer
        self.checked += 1
        where = f"{kind}: {method} {target} -> {status}"
        path = self.operation_path(target)
        operation = self.doc["paths"][path].get(method.lower())
        if operation is None:
            self.failures.append(f"{where}: the description has no {method} on {path}")
            return
        response = operation["responses"].get(str(status))
        if response is None:
            self.failures.append(f"{where}: the description has no status {status} there")
            return
        response = deref(response, self.doc)
        for name, header in response.get("headers", {}).items():
            values = headers.get(name.lower())
            if values is None:
                if header.get("required"):
                    self.failures.append(f"{where}: header {name} missing")
                continue
            for error in Draft202012Validator(header["schema"]).iter_errors(values[0]):
                self.failures.append(f"{where}: header {name}: {error.message}")
        content = response.get("content")
        content_type = headers.get("content-type", [None])[0]
        if content is None:
            if body:
                self.failures.append(f"{where}: a body the description does not have")
            return
        media = content.get(content_type)
        if media is None:
            self.failures.append(f"{where}: content type {content_type!r} not described "
                                 f"(described: {', '.join(content)})")
            return
        if method == "HEAD":
            return  # the head of the answer, without its body
        text = body.decode("utf-8")
        for error in Draft202012Validator(media["schema"]).iter_errors(text):
            self.failures.append(f"{where}: body {text[:80]!r}: {error.message[:200]}")


def wait_for(predicate, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.02)
    return False


def main():
    hub_program, agent_sim, description = sys.argv[1:4]
    with open(description, encoding="utf-8") as f:
        doc = yaml.safe_load(f)
    checker = Checker(doc)
    work = tempfile.mkdtemp(prefix="quilmo-api-")
    hub = agent = None
    try:
        http_port, agent_port = free_port(), free_port()
        shutil.copy(hub_program, os.path.join(work, "Kivo2Service"))
        with open(os.path.join(work, "Kivo2.conf"), "w", encoding="utf-8") as f:
            f.write(f"httpport={http_port}\r\ntcpport={agent_port}\r\nalloworigins={ORIGIN}\r\n")
        hub = subprocess.Popen([os.path.join(work, "Kivo2Service")], cwd=work,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        def count():
            try:
                return exchange(http_port, request(http_port, "GET", "/clientcount"), 2)[2]
            except OSError:
                return b""

        if not wait_for(lambda: count() == b"Connections: 0", 10):
            print("the hub did not start")
            return 1
        send = lambda *a, **k: exchange(http_port, request(http_port, *a, **k))

        # Every path with every method, no agent logged in: /exec answers with its time-out.
        for target in PATHS:
            for method in METHODS:
                checker.check("no agent", method, target, send(method, target))
        # The preflights of a page of alloworigins, on every path.
        for target in PATHS:
            checker.check("preflight", "OPTIONS", target, send(
                "OPTIONS", target, [f"Origin: {ORIGIN}", "Access-Control-Request-Method: GET",
                                    "Access-Control-Request-Headers: x-praxis",
                                    "Access-Control-Request-Private-Network: true"]))
        # Each refusal and framing error.
        refusals = [
            ("foreign host", "GET", "/clientcount", ["Host: boese.example"], b""),
            ("foreign page", "GET", "/exec?command=ping",
             ["Origin: https://fremd.example", "Sec-Fetch-Mode: cors"], b""),
            ("navigation", "GET", "/exec?command=ping",
             ["Sec-Fetch-Mode: navigate", "Sec-Fetch-Dest: document", "Sec-Fetch-Site: cross-site"],
             b""),
            ("two Origin fields", "GET", "/info", [f"Origin: {ORIGIN}", f"Origin: {ORIGIN}"], b""),
            ("upgrade", "GET", "/", ["Upgrade: websocket", "Connection: Upgrade"], b""),
            ("unknown coding", "POST", "/exec?command=x", ["Transfer-Encoding: gzip, chunked"],
             b""),
            ("coding not ending in chunked", "POST", "/info", ["Transfer-Encoding: gzip"], b""),
        ]
        for kind, method, target, extra, body in refusals:
            data = request(http_port, method, target, extra, body)
            if kind == "foreign host":
                data = data.replace(f"Host: 127.0.0.1:{http_port}\r\n".encode(), b"", 1)
            if kind == "unknown coding":
                data += b"0\r\n\r\n"
            checker.check(kind, method, target, exchange(http_port, data))
        # A second Host field.
        checker.check("two Host fields", "GET", "/", exchange(
            http_port, request(http_port, "GET", "/", [f"Host: 127.0.0.1:{http_port}"])))

        # With an agent: its answer, a page's CORS call, and busy while a slow answer waits.
        agent = subprocess.Popen([agent_sim, "--port", str(agent_port), "--answer", "pong",
                                  "--delay-ms", "1500"], stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, text=True)
        said = []  # what the agent tells: "reply: OK" at its login, "command …" per command
        threading.Thread(target=lambda: said.extend(agent.stdout), daemon=True).start()
        if not wait_for(lambda: any(line.startswith("reply: ") for line in said), 10):
            print("the agent did not log in")
            return 1
        first = {}
        waiting = threading.Thread(
            target=lambda: first.setdefault("answer", send("GET", "/exec?command=ping")))
        waiting.start()
        # The hub is busy once the agent has the command (it answers 1.5 s later).
        if not wait_for(lambda: any(line.startswith("command ") for line in said), 10):
            print("the command did not reach the agent")
            return 1
        for method in ["GET", "POST"]:
            checker.check("busy", method, "/exec?command=ping", send(method, "/exec?command=ping"))
        waiting.join()
        checker.check("answer", "GET", "/exec?command=ping", first["answer"])
        if first["answer"][2] != b"pong":
            checker.failures.append(f"answer: the agent's text did not come back: {first['answer']}")
        checker.check("page's call", "GET", "/exec?command=ping", send(
            "GET", "/exec?command=ping", [f"Origin: {ORIGIN}", "Sec-Fetch-Mode: cors",
                                          "Sec-Fetch-Site: cross-site"]))
    finally:
        for process in (agent, hub):
            if process is not None:
                process.terminate()
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    process.kill()
        shutil.rmtree(work, ignore_errors=True)

    for failure in checker.failures:
        print("FAIL", failure)
    print(f"API answers: {checker.checked} checked against {os.path.basename(description)}, "
          f"{len(checker.failures)} not as described")
    return 1 if checker.failures else 0


if __name__ == "__main__":
    sys.exit(main())
