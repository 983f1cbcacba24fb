"""A loopback stand-in for Dropbox's HTTP API v2, written from Dropbox's public API reference, for
the Dropbox provider's tests. One port of 127.0.0.1 serves the RPC endpoints under /api/2/ and the
content endpoints under /content/2/:

  POST /api/2/files/list_folder            (recursive listings, paged; 409 path/not_found)
  POST /api/2/files/list_folder/continue   (cursors: a listing's next page, then changes; 409 reset)
  POST /api/2/files/delete_v2              (files and folders; 409 path_lookup/not_found)
  POST /api/2/users/get_current_account
  POST /api/2/auth/token/revoke
  POST /content/2/files/download           (Dropbox-API-Arg; metadata in Dropbox-API-Result)
  POST /content/2/files/upload             (add, update and overwrite with strict_conflict)
  POST /content/2/files/upload_session/start, append_v2, finish
  GET  /oauth2/authorize                   (the user agrees at once: a redirect with code and state)
  POST /oauth2/token                       (authorization_code with PKCE S256, and refresh_token)

Paths are matched without regard to case; "path_display" keeps the case a file was made with.
Tests steer it through POST /_control/<operation> with a JSON body (no token needed there). It
prints {"ready": true, "port": N} when it listens and exits when its standard input closes.
"""

import base64, hashlib, json, re, threading, urllib.parse

from loopback import JsonHandler, answer_fault, serve, shared_control

lock = threading.RLock()


class State:
    def __init__(self):
        self.files = {}  # path_lower -> {"display", "data", "rev", "id"}
        self.folders = {}  # path_lower -> display
        self.log = []  # (seq, path_lower, display) of every change
        self.seq = 0
        self.reset_before = 0  # cursors from before this sequence number answer reset
        self.next_rev = 0x1000
        self.sessions = {}
        self.faults = []
        self.requests = []
        self.counts = {}
        self.tokens = {"dropbox-token"}
        self.codes = {}  # authorization code -> what it was issued for
        self.refresh = set()
        self.page_size = 500
        self.log_requests = True
        self.me = {"account_id": "dbid:AAH4f99T0taONIb-OurWxbNQ6ywGRopQngc", "email": "franz@example.com",
                   "name": {"display_name": "Franz Ferdinand", "given_name": "Franz"}}

    def rev(self):
        self.next_rev += 1
        return "%015x" % self.next_rev

    def changed(self, lower, display):
        self.seq += 1
        self.log.append((self.seq, lower, display))

    def ensure_parents(self, display):
        parts = display.strip("/").split("/")[:-1]
        for k in range(1, len(parts) + 1):
            folder = "/" + "/".join(parts[:k])
            if folder.lower() not in self.folders:
                if folder.lower() in self.files:
                    return False
                self.folders[folder.lower()] = folder
                self.changed(folder.lower(), folder)
        return True

    def store(self, display, data):
        lower = display.lower()
        if not self.ensure_parents(display):
            return None
        existing = self.files.get(lower)
        entry = {"display": existing["display"] if existing else display, "data": data, "rev": self.rev(),
                 "id": existing["id"] if existing else "id:%s" % hashlib.sha1(lower.encode()).hexdigest()[:22]}
        self.files[lower] = entry
        self.changed(lower, entry["display"])
        return entry

    def delete(self, lower):
        gone = False
        for path in [p for p in self.files if p == lower or p.startswith(lower + "/")]:
            self.changed(path, self.files[path]["display"])
            del self.files[path]
            gone = True
        for path in [p for p in self.folders if p == lower or p.startswith(lower + "/")]:
            self.changed(path, self.folders[path])
            del self.folders[path]
            gone = True
        return gone

    def metadata(self, lower):
        if lower in self.files:
            f = self.files[lower]
            return {".tag": "file", "name": f["display"].rsplit("/", 1)[1], "id": f["id"], "path_lower": lower,
                    "path_display": f["display"], "rev": f["rev"], "size": len(f["data"]),
                    "client_modified": "2026-01-01T00:00:00Z", "server_modified": "2026-01-01T00:00:00Z",
                    "content_hash": hashlib.sha256(f["data"]).hexdigest(), "is_downloadable": True}
        if lower in self.folders:
            d = self.folders[lower]
            return {".tag": "folder", "name": d.rsplit("/", 1)[1], "id": "id:f" + lower,
                    "path_lower": lower, "path_display": d}
        return None

    def tombstone(self, lower, display):
        return {".tag": "deleted", "name": display.rsplit("/", 1)[1], "path_lower": lower, "path_display": display}


state = State()


def error(summary, tag="path"):
    return 409, {"error_summary": summary, "error": {".tag": tag}}


def encode_cursor(values):
    return "AAE" + base64.urlsafe_b64encode(json.dumps(values).encode()).decode().rstrip("=")


def decode_cursor(cursor):
    if not cursor.startswith("AAE"):
        raise ValueError("not a cursor")
    text = cursor[3:]
    return json.loads(base64.urlsafe_b64decode(text + "=" * (-len(text) % 4)))


def under(lower, base, recursive):
    if base == "":
        return lower != "" and (recursive or lower.count("/") == 1)
    if not lower.startswith(base + "/"):
        return False
    return recursive or "/" not in lower[len(base) + 1:]


def listing_page(values):
    """A page of the listing in a fixed order (folders, then files, each by path), going on after
    the last entry handed out, so that deletions between pages skip nothing."""
    base, recursive = values["path"], values["recursive"]
    keys = sorted([(0, p) for p in state.folders if under(p, base, recursive)] +
                  [(1, p) for p in state.files if under(p, base, recursive)])
    after = tuple(values["after"]) if values.get("after") else None
    if after is not None:
        keys = [k for k in keys if k > after]
    page = keys[:state.page_size]
    entries = [state.metadata(p) for _, p in page]
    if len(keys) > state.page_size:
        cursor = dict(values, after=list(page[-1]))
        more = True
    else:
        cursor = {"path": base, "recursive": recursive, "mode": "changes", "seq": values["seq"]}
        more = False
    return 200, {"entries": entries, "cursor": encode_cursor(cursor), "has_more": more}


def changes_page(values):
    base, recursive, since = values["path"], values["recursive"], values["seq"]
    if since < state.reset_before:
        return error("reset/..", "reset")
    latest = {}
    for seq, lower, display in state.log:
        if seq > since and under(lower, base, recursive):
            latest[lower] = (seq, display)
    ordered = sorted(latest.items(), key=lambda item: item[1][0])
    page = ordered[:state.page_size]
    entries = []
    for lower, (seq, display) in page:
        entries.append(state.metadata(lower) or state.tombstone(lower, display))
    last = page[-1][1][0] if page and len(ordered) > state.page_size else state.seq
    more = len(ordered) > state.page_size
    return 200, {"entries": entries, "cursor": encode_cursor(dict(values, seq=last)), "has_more": more}


def continue_cursor(cursor):
    try:
        values = decode_cursor(cursor)
    except Exception:
        return 400, {"error_summary": "bad cursor"}
    if values.get("mode") == "list":
        if values["seq"] < state.reset_before:
            return error("reset/..", "reset")
        return listing_page(values)
    return changes_page(values)


def checked_path(path):
    if path != "" and (not path.startswith("/") or path.endswith("/") or "//" in path):
        raise ValueError("malformed path " + path)
    return path


def rpc(handler, endpoint, arg):
    if endpoint == "files/list_folder":
        path = checked_path(arg["path"])
        lower = path.lower()
        if lower and lower not in state.folders:
            if lower in state.files:
                return error("path/not_folder/..")
            return error("path/not_found/..")
        if arg.get("include_deleted"):
            return 400, {"error_summary": "include_deleted is not expected"}
        values = {"path": lower, "recursive": bool(arg.get("recursive")), "after": None, "mode": "list",
                  "seq": state.seq}
        return listing_page(values)
    if endpoint == "files/list_folder/continue":
        return continue_cursor(arg["cursor"])
    if endpoint == "files/delete_v2":
        lower = checked_path(arg["path"]).lower()
        metadata = state.metadata(lower)
        if not lower or metadata is None:
            return error("path_lookup/not_found/..", "path_lookup")
        state.delete(lower)
        return 200, {"metadata": metadata}
    if endpoint == "users/get_current_account":
        return 200, state.me
    if endpoint == "auth/token/revoke":
        state.tokens.discard(handler.token)
        return 200, None
    return 400, {"error_summary": "unknown endpoint " + endpoint}


def commit(info, data):
    """A file's commit under its mode, as upload and upload_session/finish make it."""
    if info.get("autorename") is not False or info.get("mute") is not True or info.get("strict_conflict") is not True:
        return 400, {"error_summary": "unexpected commit flags"}
    display = checked_path(info["path"])
    lower = display.lower()
    mode = info["mode"]
    tag = mode[".tag"] if isinstance(mode, dict) else mode
    existing = state.files.get(lower)
    if lower in state.folders:
        return error("path/conflict/folder/..")
    if tag == "add":
        if existing is not None:
            return error("path/conflict/file/..")
    elif tag == "update":
        if existing is None or existing["rev"] != mode["update"]:
            return error("path/conflict/file/..")
    elif tag != "overwrite":
        return 400, {"error_summary": "unknown mode"}
    entry = state.store(display, data)
    if entry is None:
        return error("path/conflict/file/..")
    return 200, state.metadata(lower)


def content(handler, endpoint, arg, body):
    if endpoint == "files/download":
        lower = checked_path(arg["path"]).lower()
        if lower in state.folders:
            return (*error("path/not_file/.."), [])
        if lower not in state.files:
            return (*error("path/not_found/.."), [])
        result = json.dumps(state.metadata(lower), ensure_ascii=True)
        return 200, state.files[lower]["data"], [("Dropbox-API-Result", result)]
    if handler.headers.get("Content-Type") != "application/octet-stream":
        return 400, {"error_summary": "Content-Type must be application/octet-stream"}, []
    if endpoint == "files/upload":
        if len(body) > state.upload_limit:
            return 413, {"error_summary": "payload_too_large/.."}, []
        return (*commit(arg, body), [])
    if endpoint == "files/upload_session/start":
        session = "sess%d" % (len(state.sessions) + 1)
        state.sessions[session] = {"data": body, "closed": bool(arg.get("close"))}
        return 200, {"session_id": session}, []
    if endpoint in ("files/upload_session/append_v2", "files/upload_session/finish"):
        cursor = arg["cursor"]
        session = state.sessions.get(cursor["session_id"])
        if session is None:
            return (*error("lookup_failed/not_found/..", "lookup_failed"), [])
        if cursor["offset"] != len(session["data"]):
            return 409, {"error_summary": "lookup_failed/incorrect_offset/..",
                         "error": {".tag": "incorrect_offset", "correct_offset": len(session["data"])}}, []
        if len(body) > 150 * 1024 * 1024:
            return 413, {"error_summary": "payload_too_large/.."}, []
        session["data"] += body
        if endpoint.endswith("append_v2"):
            return 200, None, []
        del state.sessions[cursor["session_id"]]
        return (*commit(arg["commit"], session["data"]), [])
    return 400, {"error_summary": "unknown endpoint " + endpoint}, []


State.upload_limit = 150 * 1024 * 1024


def authorize(query):
    """The authorization page as a browser that signs in and agrees would see it."""
    redirect = query.get("redirect_uri", [""])[0]
    if query.get("response_type") != ["code"] or not redirect.startswith("http://127.0.0.1:"):
        return None
    code = "code-%d" % (len(state.codes) + 1)
    state.codes[code] = {"client_id": query.get("client_id", [""])[0], "redirect_uri": redirect,
                         "challenge": query.get("code_challenge", [None])[0]}
    return redirect + "?" + urllib.parse.urlencode({"code": code, "state": query.get("state", [""])[0]})


def token(form):
    """The token endpoint: a code once, for the redirect and PKCE verifier it was given with."""
    grant = form.get("grant_type")
    if grant == "authorization_code":
        issued = state.codes.pop(form.get("code", ""), None)
        if issued is None or issued["redirect_uri"] != form.get("redirect_uri") \
                or issued["client_id"] != form.get("client_id"):
            return 400, {"error": "invalid_grant"}
        verifier = form.get("code_verifier", "")
        digest = base64.urlsafe_b64encode(hashlib.sha256(verifier.encode()).digest()).rstrip(b"=").decode()
        if issued["challenge"] is not None and digest != issued["challenge"]:
            return 400, {"error": "invalid_grant"}
    elif grant != "refresh_token" or form.get("refresh_token") not in state.refresh:
        return 400, {"error": "invalid_grant"}
    access = "dropbox-token-%d" % (len(state.tokens) + 1)
    state.tokens.add(access)
    refresh = "dropbox-refresh-%d" % (len(state.refresh) + 1)
    state.refresh.add(refresh)
    return 200, {"access_token": access, "token_type": "bearer", "expires_in": 14400, "refresh_token": refresh,
                 "account_id": state.me["account_id"], "uid": "12345"}


class Handler(JsonHandler):
    empty_body = b"null"  # as Dropbox answers an endpoint without a result

    def do_GET(self):
        parts = urllib.parse.urlsplit(self.path)
        with lock:
            target = authorize(urllib.parse.parse_qs(parts.query)) if parts.path == "/oauth2/authorize" else None
        if target is None:
            self.send(400, {"error": "invalid_request"})
            return
        self.send(302, raw=b"", headers=[("Location", target)])

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path = urllib.parse.urlsplit(self.path).path
        if path == "/oauth2/token":
            form = {k: v[0] for k, v in urllib.parse.parse_qs(body.decode()).items()}
            with lock:
                status, answer = token(form)
            self.send(status, answer)
            return
        if path.startswith("/_control/"):
            with lock:
                result = control(path[len("/_control/"):], json.loads(body or b"{}"))
            self.send(200, result)
            return
        with lock:
            m = re.fullmatch(r"/(api|content)/2/(.+)", path)
            endpoint = m.group(2) if m else path
            key = (m.group(1) if m else "?") + " " + endpoint
            state.counts[key] = state.counts.get(key, 0) + 1
            raw_arg = self.headers.get("Dropbox-API-Arg")
            self.entry = {"endpoint": endpoint, "base": m.group(1) if m else None,
                          "auth": self.headers.get("Authorization"), "type": self.headers.get("Content-Type"),
                          "arg": raw_arg, "size": len(body)}
            if self.headers.get("Content-Type") == "application/json":
                try:
                    self.entry["json"] = json.loads(body)
                except ValueError:
                    self.entry["json"] = "not json"
            if state.log_requests:
                state.requests.append(self.entry)
            auth = self.headers.get("Authorization") or ""
            self.token = auth[len("Bearer "):]
            if not auth.startswith("Bearer ") or self.token not in state.tokens:
                self.send(401, {"error_summary": "invalid_access_token/..", "error": {".tag": "invalid_access_token"}})
                return
            if answer_fault(self, state.faults, "endpoint", endpoint):
                return
            try:
                if m is None:
                    raise ValueError("unknown path " + path)
                if m.group(1) == "api":
                    if self.headers.get("Content-Type") == "application/json":
                        arg = json.loads(body)
                    elif body:
                        raise ValueError("an RPC body without Content-Type")
                    else:
                        arg = None
                    status, answer = rpc(self, endpoint, arg)
                    self.send(status, answer)
                else:
                    if raw_arg is None:
                        raise ValueError("no Dropbox-API-Arg")
                    raw_arg.encode("ascii")  # only ASCII travels in the header
                    arg = json.loads(raw_arg)
                    status, answer, headers = content(self, endpoint, arg, body)
                    if isinstance(answer, bytes):
                        self.send(status, raw=answer, headers=headers + [("Content-Type", "application/octet-stream")])
                    else:
                        self.send(status, answer, headers)
            except Exception as failure:  # a fault of the fake, or a malformed request: a 400 the test can't miss
                self.send(400, {"error_summary": "fake refused: " + repr(failure)})


def control(operation, request):
    global state
    if operation == "reset":
        state = State()
        return {}
    answer = shared_control(state, operation, request, "endpoint")
    if answer is not None:
        return answer
    if operation == "put":  # as another device: a file written at a Dropbox path
        data = request["text"].encode() * int(request.get("repeat", 1))
        entry = state.store(request["path"], data)
        return {"rev": entry["rev"]}
    if operation == "remove":
        return {"removed": state.delete(request["path"].lower())}
    if operation == "folder":
        state.ensure_parents(request["path"] + "/x")
        return {}
    if operation == "bulk":  # many small files at once, for counting requests at scale
        for k in range(int(request["count"])):
            state.store("%s/%06d.json" % (request["folder"], k), b"{}")
        return {}
    if operation == "tree":
        return {"files": {f["display"]: {"rev": f["rev"], "size": len(f["data"]),
                                         "sha256": hashlib.sha256(f["data"]).hexdigest(),
                                         "text": f["data"][:200].decode("utf-8", "replace")}
                          for f in state.files.values()},
                "folders": sorted(state.folders.values())}
    if operation == "expire":  # every cursor handed out so far answers reset
        state.seq += 1
        state.reset_before = state.seq
        return {}
    if operation == "tokens":
        return {"tokens": sorted(state.tokens)}
    raise ValueError("unknown control " + operation)


serve(Handler)
