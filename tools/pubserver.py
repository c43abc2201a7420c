#!/usr/bin/env python3
"""A loopback publication server for tests, benchmarks and `make run`.

Serves every publication file of a folder as
  /pub/<name>/manifest.json   a small manifest, with "x-local-openable: 1" and
                              "x-content-sha256" (the file's SHA-256) so the reader downloads it
  /pub/<name>/file            the publication file itself
  /                           the list of manifests as JSON
  /__requests                 how often each path was asked for (JSON), for tests
<name> is the file name without its extension. Binds 127.0.0.1 only.

Usage: pubserver.py FOLDER [--port N] [--port-file PATH]"""
import argparse
import hashlib
import json
import os
import sys
import threading
import urllib.parse
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

TYPES = {
    ".epub": "application/epub+zip",
    ".pdf": "application/pdf",
    ".lpf": "application/lpf+zip",
    ".audiobook": "application/audiobook+zip",
    ".webpub": "application/webpub+zip",
    ".zip": "application/zip",
}


class Catalogue:
    def __init__(self, folder):
        self.folder = folder
        self.lock = threading.Lock()
        self.digests = {}  # path -> (size, mtime_ns, hex)
        self.requests = {}

    def count(self, path):
        with self.lock:
            self.requests[path] = self.requests.get(path, 0) + 1

    def publications(self):
        found = {}
        for entry in sorted(os.listdir(self.folder)):
            stem, ext = os.path.splitext(entry)
            full = os.path.join(self.folder, entry)
            if ext.lower() in TYPES and os.path.isfile(full) and stem not in found:
                found[stem] = full
        return found

    def find(self, name):
        return self.publications().get(name)

    def digest(self, path):
        st = os.stat(path)
        with self.lock:
            cached = self.digests.get(path)
            if cached and cached[0] == st.st_size and cached[1] == st.st_mtime_ns:
                return cached[2]
        h = hashlib.sha256()
        with open(path, "rb") as f:
            for block in iter(lambda: f.read(1 << 20), b""):
                h.update(block)
        with self.lock:
            self.digests[path] = (st.st_size, st.st_mtime_ns, h.hexdigest())
        return h.hexdigest()


def manifest_for(name, path):
    media = TYPES[os.path.splitext(path)[1].lower()]
    return {
        "@context": "https://readium.org/webpub-manifest/context.jsonld",
        "metadata": {"title": name, "identifier": "urn:pubserver:" + name},
        "links": [{"rel": "self", "href": "manifest.json", "type": "application/webpub+json"}],
        "readingOrder": [{"href": "file", "type": media}],
    }


def make_handler(catalogue):
    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        server_version = "pubserver"

        def log_message(self, fmt, *args):  # quiet: tests read /__requests instead
            pass

        def cors(self):
            self.send_header("Access-Control-Allow-Origin", "*")
            self.send_header("Access-Control-Expose-Headers", "*")

        def answer(self, status, body, media, extra=()):
            self.send_response(status)
            self.cors()
            self.send_header("Content-Type", media)
            self.send_header("Content-Length", str(len(body)))
            for k, v in extra:
                self.send_header(k, v)
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)

        def do_OPTIONS(self):
            self.send_response(HTTPStatus.NO_CONTENT)
            self.cors()
            self.send_header("Access-Control-Allow-Methods", "GET, HEAD, OPTIONS")
            self.send_header("Access-Control-Allow-Headers", "*")
            self.send_header("Content-Length", "0")
            self.end_headers()

        def do_HEAD(self):
            self.do_GET()

        def do_GET(self):
            path = urllib.parse.urlsplit(self.path).path
            catalogue.count(path)
            parts = [urllib.parse.unquote(p) for p in path.split("/") if p]
            if path == "/__requests":
                with catalogue.lock:
                    body = json.dumps(catalogue.requests).encode()
                return self.answer(200, body, "application/json")
            if not parts:
                base = f"http://{self.headers.get('Host', '127.0.0.1')}"
                listing = [f"{base}/pub/{urllib.parse.quote(n)}/manifest.json" for n in catalogue.publications()]
                return self.answer(200, json.dumps(listing).encode(), "application/json")
            if len(parts) != 3 or parts[0] != "pub" or parts[2] not in ("manifest.json", "file"):
                return self.answer(404, b"not found", "text/plain")
            pub = catalogue.find(parts[1])
            if pub is None:
                return self.answer(404, b"not found", "text/plain")
            if parts[2] == "manifest.json":
                body = json.dumps(manifest_for(parts[1], pub), ensure_ascii=False).encode("utf-8")
                return self.answer(200, body, "application/webpub+json",
                                   [("x-local-openable", "1"), ("x-content-sha256", catalogue.digest(pub))])
            size = os.path.getsize(pub)
            self.send_response(200)
            self.cors()
            self.send_header("Content-Type", TYPES[os.path.splitext(pub)[1].lower()])
            self.send_header("Content-Length", str(size))
            self.end_headers()
            if self.command == "HEAD":
                return
            with open(pub, "rb") as f:
                try:
                    self.wfile.flush()
                    self.connection.sendfile(f)
                except (BrokenPipeError, ConnectionResetError):
                    self.close_connection = True

    return Handler


def main():
    parser = argparse.ArgumentParser(description="loopback publication server")
    parser.add_argument("folder")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    args = parser.parse_args()
    catalogue = Catalogue(os.path.abspath(args.folder))
    server = ThreadingHTTPServer(("127.0.0.1", args.port), make_handler(catalogue))
    server.daemon_threads = True
    port = server.server_address[1]
    if args.port_file:
        tmp = args.port_file + ".part"
        with open(tmp, "w") as f:
            f.write(f"{port}\n")
        os.replace(tmp, args.port_file)
    print(f"pubserver: http://127.0.0.1:{port}/ serving {catalogue.folder}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        server.server_close()


if __name__ == "__main__":
    sys.exit(main())
