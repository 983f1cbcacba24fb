/*
 * Holds a Python program as one string, for a test to run as a separate process. Signing in goes
 * from the authorize path, which hands out a code, to the token path, which trades it for an
 * access and a refresh token; the settings and account paths then accept only a known access
 * token. Codes, tokens and settings live in the process's memory, so a new process starts with
 * none. A test steers it through "/control", whose requests are not logged. The process lasts
 * until its standard input closes, so whoever starts it must hold that pipe open.
 */
#pragma once

// A stand-in for the account service: a Python web server on 127.0.0.1 written from the client's
// endpoint table, RFC 6749 and RFC 7636. It reads the sign-in address and the token forms with
// urllib's parse_qsl, checks the PKCE verifier against the challenge with hashlib, keeps the
// account's settings with versions (409 when another device came first), and writes one JSON line
// per request it saw. Its paths are under "/acct/"; its first line names its port.

namespace velm::testing {

inline const char *const accountFakeScript = R"PY(
import base64, hashlib, json, secrets, sys, threading, os, time, urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

lock = threading.RLock()
codes, access, refresh = {}, {}, {}
account = {"id": "acct-1", "displayName": "Ada \u200bLovelace", "email": "ada@example.com"}
state = {"version": 0, "settings": {}, "conflicts": 0, "expires_in": 3600}

def log(entry):
    with lock:
        sys.stdout.write(json.dumps(entry) + "\n")
        sys.stdout.flush()

def s256(verifier):
    return base64.urlsafe_b64encode(hashlib.sha256(verifier.encode("ascii")).digest()).rstrip(b"=").decode()

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, value=None):
        body = b"" if value is None else json.dumps(value).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def bearer(self):
        value = self.headers.get("Authorization") or ""
        return access.get(value[7:]) if value.startswith("Bearer ") else None

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path, _, query = self.path.partition("?")
        entry = {"method": self.command, "path": path, "body": body.decode("utf-8", "replace"),
                 "ifMatch": self.headers.get("If-Match"), "type": self.headers.get("Content-Type")}
        with lock:
            self.route(path, query, body, entry)

    def route(self, path, query, body, entry):
        if path == "/control":
            control = json.loads(body)
            if control.get("expireAccess"):
                access.clear()
            if control.get("forgetRefresh"):
                refresh.clear()
            for key in ("version", "conflicts", "expires_in"):
                if key in control:
                    state[key] = control[key]
            self.answer(200, state)
            return
        if path == "/acct/native/authorize":
            if not query:
                log(entry)
                self.answer(400, {"error": "invalid_request"})
                return
            items = urllib.parse.parse_qsl(query, keep_blank_values=True, strict_parsing=True)
            entry["query"] = items
            log(entry)
            q = dict(items)
            if (q.get("client_id") != "velmora-windows" or q.get("response_type") != "code"
                    or q.get("code_challenge_method") != "S256" or not q.get("state")):
                self.answer(400, {"error": "invalid_request"})
                return
            code = secrets.token_urlsafe(24)
            codes[code] = (q["code_challenge"], q["redirect_uri"])
            callback = q["redirect_uri"] + "?" + urllib.parse.urlencode({"code": code, "state": q["state"]})
            self.answer(200, {"callback": callback})
            return
        if path == "/acct/native/token":
            form = urllib.parse.parse_qsl(body.decode("ascii"), keep_blank_values=True, strict_parsing=True)
            f = dict(form)
            entry["form"] = sorted(name for name, _ in form)
            entry["grant"] = f.get("grant_type")
            if f.get("client_id") != "velmora-windows":
                log(entry)
                self.answer(400, {"error": "invalid_client"})
                return
            if f.get("grant_type") == "authorization_code":
                pending = codes.pop(f.get("code"), None)
                entry["verified"] = bool(pending) and s256(f.get("code_verifier", "")) == pending[0] \
                    and f.get("redirect_uri") == pending[1]
            elif f.get("grant_type") == "refresh_token":
                entry["verified"] = refresh.pop(f.get("refresh_token"), None) is not None
            else:
                entry["verified"] = False
            log(entry)
            if not entry["verified"]:
                self.answer(400, {"error": "invalid_grant"})
                return
            token, renewal = secrets.token_urlsafe(24), secrets.token_urlsafe(24)
            access[token] = account["id"]
            refresh[renewal] = account["id"]
            self.answer(200, {"access_token": token, "refresh_token": renewal, "token_type": "Bearer",
                              "expires_in": state["expires_in"], "account": account})
            return
        if path == "/acct/native/signout":
            log(entry)
            who = self.bearer()
            if who:
                value = self.headers.get("Authorization")[7:]
                access.pop(value, None)
            self.answer(200, {})
            return
        log(entry)
        if not self.bearer():
            self.answer(401, {"error": "unauthorized"})
            return
        if path == "/acct/api/me" and self.command == "GET":
            self.answer(200, account)
        elif path == "/acct/api/settings" and self.command == "GET":
            self.answer(200, {"version": state["version"], "settings": state["settings"]})
        elif path == "/acct/api/settings" and self.command == "PUT":
            if state["conflicts"] > 0:
                state["conflicts"] -= 1
                state["version"] += 1
                state["settings"]["otherDevice%d" % state["version"]] = {"value": state["version"], "updated": 5}
            if self.headers.get("If-Match") != '"%d"' % state["version"]:
                self.answer(409, {"version": state["version"], "settings": state["settings"]})
                return
            state["settings"] = json.loads(body)["settings"]
            state["version"] += 1
            self.answer(200, {"version": state["version"]})
        elif path == "/acct/api/account" and self.command == "DELETE":
            if body != b'{"confirm":"delete"}':
                self.answer(400, {"error": "confirm"})
                return
            access.clear()
            refresh.clear()
            self.answer(204)
        elif path == "/acct/api/account/signout-everywhere" and self.command == "POST":
            access.clear()
            refresh.clear()
            self.answer(200, {})
        else:
            self.answer(404, {"error": "not_found"})

    do_GET = do_POST = do_PUT = do_DELETE = handle_any

server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
threading.Thread(target=server.serve_forever, daemon=True).start()
log({"ready": True, "a": server.server_address[1]})
sys.stdin.read()
os._exit(0)
)PY";

} // namespace velm::testing
