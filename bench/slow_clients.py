#!/usr/bin/env python3
"""Slow clients against the real hub, with the web application calling beside them.

For each of slowhttptest's three modes (slow headers, slow body, slow read; 1,000
connections at 200 a second for 30 s, from this computer) two well-behaved clients call the
status page and `/exec` through a device agent (agent-sim) all along. Prints, per mode, how
many good calls were answered and their 99th percentile, against the target: every good call
answered. Needs Debian's slowhttptest; prints "skipped" without it.

Usage: slow_clients.py KIVO2SERVICE AGENT_SIM [SECONDS [NAMESPACE ADDRESS]]
With NAMESPACE and ADDRESS the slow clients run in that network namespace (one the caller
made, with a link to this computer's ADDRESS) and the good ones on this computer.
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def call(port, target, timeout=35):
    """One good call on a new connection: (answered, seconds)."""
    start = time.monotonic()
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
            s.sendall(f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
                      .encode())
            got = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                got += chunk
        return got.startswith(b"HTTP/1.1 200"), time.monotonic() - start
    except OSError:
        return False, time.monotonic() - start


def main():
    hub_program, agent_sim = sys.argv[1:3]
    seconds = int(sys.argv[3]) if len(sys.argv) > 3 else 30
    namespace, address = (sys.argv[4], sys.argv[5]) if len(sys.argv) > 5 else (None, "127.0.0.1")
    prefix = ["ip", "netns", "exec", namespace] if namespace else []
    slowhttptest = shutil.which("slowhttptest")
    if slowhttptest is None:
        print("skipped: slowhttptest is not installed (apt-get install slowhttptest)")
        return 0
    work = tempfile.mkdtemp(prefix="quilmo-slow-")
    http_port, agent_port = free_port(), free_port()
    shutil.copy(hub_program, os.path.join(work, "Kivo2Service"))
    with open(os.path.join(work, "Kivo2.conf"), "w", encoding="utf-8") as f:
        f.write(f"httpport={http_port}\r\ntcpport={agent_port}\r\n")
    hub = subprocess.Popen([os.path.join(work, "Kivo2Service")], cwd=work,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    agent = None
    try:
        time.sleep(0.5)
        agent = subprocess.Popen([agent_sim, "--port", str(agent_port), "--answer", "pong",
                                  "--quiet"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.5)
        all_answered = True
        for mode, flags in [("slow headers", ["-H"]), ("slow body", ["-B"]),
                            ("slow read", ["-X", "-k", "3", "-n", "5", "-w", "10", "-y", "20"])]:
            flood = subprocess.Popen(
                [*prefix, slowhttptest, *flags, "-c", "1000", "-r", "200", "-i", "2", "-l",
                 str(seconds), "-u", f"http://{address}:{http_port}/info", "-p", "3"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            results = []
            stop = time.monotonic() + seconds
            time.sleep(3)  # the flood is under way

            def good(target):
                while time.monotonic() < stop:
                    results.append(call(http_port, target))
                    time.sleep(0.05)

            threads = [threading.Thread(target=good, args=(t,))
                       for t in ("/", "/exec?command=ping")]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            flood.wait()
            answered = sum(1 for ok, _ in results if ok)
            took = sorted(s for _, s in results)
            p99 = took[min(len(took) - 1, len(took) * 99 // 100)] if took else float("nan")
            all_answered &= answered == len(results)
            print(f"{mode}{' from ' + namespace if namespace else ''}: {answered} of {len(results)} good calls answered "
                  f"(target: all), p99 {p99 * 1000:.1f} ms")
        print("every good call answered" if all_answered else "good calls were lost")
        return 0
    finally:
        for process in (agent, hub):
            if process is not None:
                process.terminate()
                process.wait(10)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
