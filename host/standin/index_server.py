"""A local stand-in for the backend: serves "/api/archetype-index/{fmt}"
and answers "/api/deck/label" from 127.0.0.1 and records every request, for
tests and the stand-in host.

A deck label names the archetype of the indexes held whose signature cards
weigh most among the names sent (case-insensitive), with that index's
format; `label_answer` (an object, or raw bytes) replaces it.

`IndexBackend.behaviour` replaces the normal answer (a function of the
request handler) to make the backend fail in the ways a real one does:
an error status, a body that is not JSON, a slow or trickling answer, a
redirect. Requests through it as an HTTP proxy are recorded the same way,
and so is a CONNECT (an HTTPS tunnel), which it refuses (or answers as
`behaviour` says): so a test sees every header a proxy would see.
"""

import json
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote, urlsplit

INDEX_PREFIX = "/api/archetype-index/"
LABEL_PATH = "/api/deck/label"


def _row(n, c, p):
    return {"n": n, "c": c, "p": p}


def sample_index(fmt="Modern", version="2025-06-30"):
    """A small index document in the backend's shape."""
    return {
        "format": fmt,
        "version": version,
        "built_at": version + "T06:00:00Z",
        "archetypes": [
            {
                "name": "Izzet Murktide",
                "family": "Izzet Tempo",
                "signature": [{"n": "Murktide Regent", "w": 0.9}, {"n": "Dragon's Rage Channeler", "w": 0.6},
                              {"n": "Counterspell", "w": 0.3}, {"n": "Lightning Bolt", "w": 0.05}],
                "main": [_row("Murktide Regent", 3.6, 100), _row("Dragon's Rage Channeler", 4, 96),
                         _row("Ragavan, Nimble Pilferer", 4, 88), _row("Counterspell", 3.2, 92),
                         _row("Lightning Bolt", 4, 100), _row("Unholy Heat", 3.1, 84),
                         _row("Expressive Iteration", 2.4, 40), _row("Consider", 4, 90),
                         _row("Steam Vents", 2, 100), _row("Scalding Tarn", 4, 100), _row("Island", 2.5, 80)],
                "side": [_row("Blood Moon", 2.1, 64), _row("Force of Negation", 2, 58),
                         _row("Mystical Dispute", 1.3, 44), _row("Engineered Explosives", 1, 22),
                         _row("Fury", 1.4, 38)],
                "identity_lands": ["Steam Vents"],
                "representatives": [{"id": "mc64-0630-3", "variant": None,
                                     "main": [["Murktide Regent", 4], ["Lightning Bolt", 4]],
                                     "side": [["Blood Moon", 2]]}],
            },
            {
                "name": "Boros Energy",
                "signature": [{"n": "Guide of Souls", "w": 0.8}, {"n": "Ocelot Pride", "w": 0.7},
                              {"n": "Galvanic Discharge", "w": 0.5}],
                "main": [_row("Guide of Souls", 4, 100), _row("Ocelot Pride", 4, 98),
                         _row("Ajani, Nacatl Pariah // Ajani, Nacatl Avenger", 4, 96),
                         _row("Galvanic Discharge", 4, 100), _row("Phlage, Titan of Fire's Fury", 3.2, 90),
                         _row("Thraben Charm", 1.5, 55), _row("Arid Mesa", 4, 100)],
                "side": [_row("Wrath of God", 1.5, 30), _row("Surgical Extraction", 1, 20),
                         _row("Celestial Purge", 1.2, 26)],
                "identity_lands": ["Sacred Foundry", "Arena of Glory"],
                "representatives": [],
            },
            {
                "name": "Lórien Control",
                "family": "Domain Control",
                "signature": [{"n": "Lórien Revealed", "w": 0.7}, {"n": "Supreme Verdict", "w": 0.5}],
                "main": [_row("Supreme Verdict", 3, 90), _row("Teferi, Time Raveler", 2, 70),
                         _row("Solitude", 3, 85), _row("Leyline Binding", 2, 60)],
                "side": [_row("Rest in Peace", 2, 75), _row("Stony Silence", 2, 50)],
            },
        ],
    }


def label_of(indexes, names, fmt=""):
    """The deck label the stand-in backend gives: the archetype whose
    signature weight among `names` is highest, over the indexes of `fmt`
    (all formats when empty)."""
    sent = {str(n).strip().lower() for n in names}
    best, best_w, best_fmt = None, 0.0, None
    for f, doc in indexes.items():
        if fmt and f != fmt or not isinstance(doc, dict):
            continue
        for arch in doc.get("archetypes") or ():
            w = sum(float(s.get("w") or 0) for s in arch.get("signature") or ()
                    if str(s.get("n", "")).lower() in sent)
            if w > best_w:
                best, best_w, best_fmt = arch.get("name"), w, doc.get("format") or f
    return {"archetype": best, "format": best_fmt}


class _Server(ThreadingHTTPServer):
    daemon_threads = True
    block_on_close = False

    def handle_error(self, request, client_address):
        pass  # clients that give up (time-outs) are expected here


class _Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _record(self, body=b""):
        backend = self.server.backend
        with backend.lock:
            backend.requests.append({"method": self.command, "path": self.path,
                                     "headers": dict(self.headers.items()), "body": body})

    def send_body(self, status, body, ctype="application/json"):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def serve_index(self):
        path = urlsplit(self.path).path
        backend = self.server.backend
        if path.startswith(INDEX_PREFIX):
            fmt = unquote(path[len(INDEX_PREFIX):])
            if fmt in backend.indexes:
                doc = backend.indexes[fmt]
                body = doc if isinstance(doc, bytes) else json.dumps(doc, ensure_ascii=False).encode()
                return self.send_body(200, body)
        self.send_body(404, b'{"error": "no index"}')

    def do_GET(self):
        self._record()
        behaviour = self.server.backend.behaviour
        if behaviour is not None:
            return behaviour(self)
        self.serve_index()

    def do_CONNECT(self):
        self._record()
        behaviour = self.server.backend.behaviour
        if behaviour is not None:
            return behaviour(self)
        self.send_body(403, b"no tunnels here", "text/plain")

    def do_POST(self):
        n = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(n) if n else b""
        self._record(body)
        behaviour = self.server.backend.behaviour
        if behaviour is not None:
            return behaviour(self)
        if urlsplit(self.path).path == LABEL_PATH:
            return self.serve_label(body)
        self.send_body(404, b'{"error": "not found"}')

    def serve_label(self, body):
        backend = self.server.backend
        answer = backend.label_answer
        if answer is None:
            try:
                req = json.loads(body)
            except ValueError:
                return self.send_body(400, b'{"error": "not json"}')
            if not isinstance(req, dict) or not isinstance(req.get("names"), list):
                return self.send_body(400, b'{"error": "no names"}')
            answer = label_of(backend.indexes, req["names"], req.get("fmt") or "")
        raw = answer if isinstance(answer, bytes) else json.dumps(answer).encode()
        self.send_body(200, raw)


class IndexBackend:
    def __init__(self, tls=None):
        """`tls`: (certificate file, key file) to serve HTTPS instead."""
        self.indexes = {}
        self.label_answer = None
        self.requests = []
        self.behaviour = None
        self.lock = threading.Lock()
        self._server = _Server(("127.0.0.1", 0), _Handler)
        self._server.backend = self
        self._scheme = "http"
        if tls:
            import ssl
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(*tls)
            self._server.socket = ctx.wrap_socket(self._server.socket, server_side=True)
            self._scheme = "https"
        self._thread = threading.Thread(target=self._server.serve_forever, args=(0.02,),
                                        name="index-backend", daemon=True)

    @property
    def url(self):
        host, port = self._server.server_address[:2]
        return f"{self._scheme}://{host}:{port}"

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._server.shutdown()
        self._server.server_close()

    # --- behaviours ---

    @staticmethod
    def status(code, body=b'{"error": "boom"}'):
        return lambda h: h.send_body(code, body)

    @staticmethod
    def body(raw, ctype="application/json"):
        return lambda h: h.send_body(200, raw, ctype)

    @staticmethod
    def delayed(seconds):
        def run(h):
            time.sleep(seconds)
            h.serve_index()
        return run

    @staticmethod
    def trickle(total=4000, interval=0.05):
        """Sends the headers at once and then one byte per `interval`."""
        def run(h):
            h.send_response(200)
            h.send_header("Content-Type", "application/json")
            h.send_header("Content-Length", str(total))
            h.end_headers()
            h.wfile.flush()
            try:
                for _ in range(total):
                    h.wfile.write(b" ")
                    h.wfile.flush()
                    time.sleep(interval)
            except OSError:
                pass
        return run

    @staticmethod
    def drip(raw, interval=0.1):
        """Sends `raw` (the whole answer: status line, headers, body) one
        byte per `interval`."""
        def run(h):
            try:
                for i in range(len(raw)):
                    h.wfile.write(raw[i:i + 1])
                    h.wfile.flush()
                    time.sleep(interval)
            except OSError:
                pass
        return run

    @staticmethod
    def endless_headers(interval=0.05):
        """A status line and then header lines, one byte at a time, forever
        (until the client hangs up)."""
        def run(h):
            try:
                h.wfile.write(b"HTTP/1.1 200 OK\r\n")
                h.wfile.flush()
                n = 0
                while True:
                    for b in b"X-Pad-%d: 1\r\n" % n:
                        h.wfile.write(bytes([b]))
                        h.wfile.flush()
                        time.sleep(interval)
                    n += 1
            except OSError:
                pass
        return run

    @staticmethod
    def redirect():
        """Index requests get a 302 to "/moved/<fmt>", which serves the index."""
        def run(h):
            path = urlsplit(h.path).path
            if path.startswith(INDEX_PREFIX):
                h.send_response(302)
                h.send_header("Location", "/moved/" + path[len(INDEX_PREFIX):])
                h.send_header("Content-Length", "0")
                h.end_headers()
            else:
                h.path = INDEX_PREFIX + path[len("/moved/"):]
                h.serve_index()
        return run
