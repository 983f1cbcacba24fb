# A stand-in for the account service's sealing endpoints on 127.0.0.1, for the tests: bearer tokens
# that name an account, registered device keys by id, each account's device lists (a list whose seq
# is taken is refused with 409), and the people look-up with "since", "joined" and the confirmations
# the registered keys carry. Every request is logged as one JSON line with the status it got.
#
# POST /control (no token) steers it:
#   {"account": {"token", "id", "email", "name"}}   adds an account and its token
#   {"faults": [{"method", "path", "status" | "silent", "count"}]}  answers the next matching
#       requests with that status (302 without Location, 401, 404, 429, 503...) or not at all
#   {"serveUpTo": {email: seq}}  the look-up shows that account's lists only up to that seq
#   {"joined": {email: {keyId: ms}}}  sets when the service says those keys joined
#   {"hideLists": {email: n}}   the next n look-ups show that account without lists
#   {"rawPeople": [...]}         the look-up answers these people instead
#   {"rawKeys": {...}}           GET sealing-keys answers this object instead
#   {"reset": true}              forgets everything
import json
import os
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

lock = threading.RLock()


def fresh():
    return {"accounts": {}, "keys": {}, "lists": {}, "joined": {}, "faults": [], "serveUpTo": {},
            "hideLists": {}, "rawPeople": None, "rawKeys": None}


state = fresh()


def log(entry):
    with lock:
        sys.stdout.write(json.dumps(entry) + "\n")
        sys.stdout.flush()


def now_ms():
    return int(time.time() * 1000)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, value=None):
        body = b"" if value is None else json.dumps(value).encode()
        self.entry["status"] = status
        log(self.entry)
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path, _, query = self.path.partition("?")
        self.entry = {"method": self.command, "path": path, "body": body.decode("utf-8", "replace"),
                      "accept": self.headers.get("Accept"), "type": self.headers.get("Content-Type")}
        with lock:
            if path == "/control":
                self.control(json.loads(body))
                return
            if path == "/acct/native/token":
                self.renew(body)
                return
            self.entry["account"] = None
            for fault in state["faults"]:
                if fault["count"] > 0 and fault.get("method", self.command) == self.command \
                        and path.startswith(fault.get("path", "/")):
                    fault["count"] -= 1
                    if fault.get("silent"):
                        self.entry["status"] = 0
                        log(self.entry)
                        self.close_connection = True
                        self.connection.shutdown(2)
                        return
                    self.answer(fault["status"], {"error": "fault"})
                    return
            value = self.headers.get("Authorization") or ""
            who = state["accounts"].get(value[7:]) if value.startswith("Bearer ") else None
            if not who:
                self.answer(401, {"error": "unauthorized"})
                return
            self.entry["account"] = who["email"]
            self.route(path, body, who)

    def renew(self, body):
        form = dict(urllib.parse.parse_qsl(body.decode("ascii")))
        token = form.get("refresh_token", "")[len("refresh-"):]
        who = state["accounts"].get(token)
        if form.get("grant_type") != "refresh_token" or not who:
            self.answer(400, {"error": "invalid_grant"})
            return
        self.answer(200, {"access_token": token, "refresh_token": "refresh-" + token, "token_type": "Bearer",
                          "expires_in": 3600,
                          "account": {"id": who["id"], "displayName": who.get("name", ""), "email": who["email"]}})

    def control(self, control):
        if control.get("reset"):
            state.clear()
            state.update(fresh())
        if "account" in control:
            a = control["account"]
            state["accounts"][a["token"]] = a
        if "faults" in control:
            state["faults"] = control["faults"]
        if "serveUpTo" in control:
            state["serveUpTo"] = control["serveUpTo"]
        for email, times in control.get("joined", {}).items():
            state["joined"].setdefault(email, {}).update(times)
        if "hideLists" in control:
            state["hideLists"] = control["hideLists"]
        if "rawPeople" in control:
            state["rawPeople"] = control["rawPeople"]
        if "rawKeys" in control:
            state["rawKeys"] = control["rawKeys"]
        self.send_response(200)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def route(self, path, body, who):
        keys = state["keys"].setdefault(who["email"], {})
        prefix = "/acct/api/sealing-keys/"
        if path == "/acct/api/sealing-keys" and self.command == "GET":
            if state["rawKeys"] is not None:
                self.answer(200, state["rawKeys"])
                return
            self.answer(200, {"keys": list(keys.values())})
        elif path.startswith(prefix) and self.command in ("PUT", "DELETE"):
            segment = path[len(prefix):]
            key_id = urllib.parse.unquote(segment)
            self.entry["keyId"] = key_id
            if self.command == "DELETE":
                if keys.pop(key_id, None) is None:
                    self.answer(404, {"error": "not_found"})
                else:
                    self.answer(204)
                return
            given = json.loads(body)
            entry = {"id": key_id, "agreement": given["agreement"], "signing": given["signing"],
                     "name": given["name"], "created": keys.get(key_id, {}).get("created", now_ms())}
            if "confirmation" in given:
                entry["confirmation"] = given["confirmation"]
            keys[key_id] = entry
            self.answer(200, {})
        elif path == "/acct/api/sealing-devices" and self.command == "PUT":
            envelope = json.loads(body)
            text = json.loads(envelope["list"])
            lists = state["lists"].setdefault(who["email"], [])
            if text.get("account") != who["email"]:
                self.answer(400, {"error": "account"})
                return
            if any(json.loads(l["list"])["seq"] == text["seq"] for l in lists) or \
                    text["seq"] != (json.loads(lists[-1]["list"])["seq"] + 1 if lists else 1):
                self.answer(409, {"error": "seq"})
                return
            lists.append(envelope)
            joined = state["joined"].setdefault(who["email"], {})
            for key in text["keys"]:
                joined.setdefault(key["id"], now_ms())
            self.answer(200, {})
        elif path == "/acct/api/people/sealing-keys" and self.command == "POST":
            given = json.loads(body)
            self.entry["emails"] = given.get("emails")
            self.entry["since"] = given.get("since")
            if state["rawPeople"] is not None:
                self.answer(200, {"people": state["rawPeople"]})
                return
            people = []
            for email in given["emails"]:
                lists = state["lists"].get(email)
                if state["hideLists"].get(email, 0) > 0:
                    state["hideLists"][email] -= 1
                    lists = None
                if not lists:
                    continue
                upto = state["serveUpTo"].get(email)
                if upto is not None:
                    lists = [l for l in lists if json.loads(l["list"])["seq"] <= upto]
                since = (given.get("since") or {}).get(email)
                if since is not None:
                    lists = [l for l in lists if json.loads(l["list"])["seq"] >= since] or lists[-1:]
                lists = [dict(l) for l in lists]
                joined = state["joined"].get(email, {})
                last = json.loads(lists[-1]["list"])
                lists[-1]["joined"] = {k["id"]: joined[k["id"]] for k in last["keys"] if k["id"] in joined}
                owner = next((a for a in state["accounts"].values() if a["email"] == email), {})
                confirmations = [k["confirmation"] for k in state["keys"].get(email, {}).values()
                                 if "confirmation" in k]
                people.append({"email": email, "name": owner.get("name", ""), "lists": lists,
                               "confirmations": confirmations})
            self.answer(200, {"people": people})
        else:
            self.answer(404, {"error": "not_found"})

    do_GET = do_POST = do_PUT = do_DELETE = handle_any


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
threading.Thread(target=server.serve_forever, daemon=True).start()
log({"ready": True, "a": server.server_address[1]})
sys.stdin.read()
os._exit(0)
