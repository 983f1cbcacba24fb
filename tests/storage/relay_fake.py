"""A stand-in for the account service's storage token relay, written from the OAuth 2.0 token
request of RFC 6749 (sections 4.1.3 and 6): POST api/storage/box/token with a form body, answered
with the token endpoint's JSON. It prints {"ready": true, "port": N} first, then one JSON line per
relay request: the path, the headers that matter and the form read by urllib's parse_qsl. The
answers come from a queue that POST /control fills ({"answers": [[status, body], ...]}); with an
empty queue it answers 200 with new tokens. Only requests with the bearer token the test's account
client sends ("Bearer acct-N") get past 401."""

import json
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

lock = threading.Lock()
answers = []


def log(entry):
    with lock:
        sys.stdout.write(json.dumps(entry) + "\n")
        sys.stdout.flush()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body):
        data = body.encode() if isinstance(body, str) else json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        if status in (429, 503):
            self.send_header("Retry-After", "7")
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        if self.path == "/control":
            with lock:
                answers.extend(json.loads(body)["answers"])
            self.answer(200, {})
            return
        form = urllib.parse.parse_qsl(body.decode("ascii"), keep_blank_values=True, strict_parsing=True)
        log({"path": self.path, "auth": self.headers.get("Authorization"),
             "type": self.headers.get("Content-Type"), "accept": self.headers.get("Accept"), "form": form})
        with lock:
            queued = answers.pop(0) if answers else None
        if not (self.headers.get("Authorization") or "").startswith("Bearer acct-"):
            self.answer(401, {"error": "unauthorized"})
        elif self.path != "/acct/api/storage/box/token":
            self.answer(404, {"error": "not_found"})
        elif queued is not None:
            self.answer(queued[0], queued[1])
        else:
            self.answer(200, {"access_token": "box-access-1", "refresh_token": "box-refresh-1",
                              "expires_in": 3600, "token_type": "bearer"})


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
threading.Thread(target=server.serve_forever, daemon=True).start()
log({"ready": True, "port": server.server_address[1]})
sys.stdin.read()
