#!/usr/bin/env python3
"""A model provider stand-in on the loopback address, for the tests of real model calls.

It listens on a free port of 127.0.0.1 that it picks itself and writes to --port-file, records
every request it receives to --record-dir (request-1, request-2, ...: the method and path, the
headers in the order received, an empty line, then the body bytes), and answers each path given
with --route PATH STATUS FILE DELAY RETRY_AFTER RETRY_AFTER_MS by that file's bytes, after
DELAY seconds, with the retry headers that are not "-". A path given several times answers its
first request with the first route, its second with the second, and so on, the last one
answering every request after it. With --silent it reads and records requests but never
answers; with --delay SECONDS every answer waits that long first. It stops by itself after
--lifetime seconds.
"""

import argparse
import http.server
import itertools
import os
import threading
import time


def parse_arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--record-dir", required=True)
    parser.add_argument("--route", nargs=6, action="append", default=[],
                        metavar=("PATH", "STATUS", "FILE", "DELAY", "RETRY_AFTER",
                                 "RETRY_AFTER_MS"))
    parser.add_argument("--silent", action="store_true")
    parser.add_argument("--delay", type=float, default=0.0)
    parser.add_argument("--lifetime", type=float, default=60.0)
    return parser.parse_args()


def write_atomically(path, data):
    partial = path + ".partial"
    with open(partial, "wb") as out:
        out.write(data)
    os.replace(partial, path)


def make_handler(arguments):
    routes = {}
    for path, status, file, delay, retry_after, retry_after_ms in arguments.route:
        routes.setdefault(path, []).append(
            (int(status), file, float(delay), retry_after, retry_after_ms))
    numbers = itertools.count(1)
    numbers_lock = threading.Lock()
    served = {}

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length)
            self.record(body)
            if arguments.silent:
                # Hold the connection until the client gives up.
                self.rfile.read(1)
                self.close_connection = True
                return
            if arguments.delay > 0:
                time.sleep(arguments.delay)
            with numbers_lock:
                count = served.get(self.path, 0)
                served[self.path] = count + 1
            sequence = routes.get(self.path, [(404, None, 0.0, "-", "-")])
            status, file, delay, retry_after, retry_after_ms = sequence[
                min(count, len(sequence) - 1)]
            if file is None:
                answer = b"404 page not found"
            else:
                with open(file, "rb") as source:
                    answer = source.read()
            time.sleep(delay)
            self.send_response(status)
            if retry_after != "-":
                self.send_header("retry-after", retry_after)
            if retry_after_ms != "-":
                self.send_header("retry-after-ms", retry_after_ms)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(answer)))
            self.end_headers()
            self.wfile.write(answer)

        def record(self, body):
            lines = [f"{self.command} {self.path}"]
            lines += [f"{name}: {value}" for name, value in self.headers.raw_items()]
            head = ("\n".join(lines) + "\n\n").encode("utf-8", "surrogateescape")
            with numbers_lock:
                number = next(numbers)
            write_atomically(os.path.join(arguments.record_dir, f"request-{number}"), head + body)

        def log_message(self, format, *args):
            pass

    return Handler


def main():
    arguments = parse_arguments()
    # Many clients may connect at once (a server running flows side by side).
    http.server.ThreadingHTTPServer.request_queue_size = 1024
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), make_handler(arguments))
    server.daemon_threads = True
    write_atomically(arguments.port_file, str(server.server_address[1]).encode())
    serving = threading.Thread(target=server.serve_forever, daemon=True)
    serving.start()
    serving.join(arguments.lifetime)
    server.shutdown()


if __name__ == "__main__":
    main()
