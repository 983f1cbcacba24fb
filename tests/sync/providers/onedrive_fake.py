"""A loopback stand-in for the Microsoft Graph v1.0 drive API, written from Graph's drive reference,
for the OneDrive provider's tests. One port of 127.0.0.1 serves, under /v1.0/:

  GET    me
  GET    me/drive/special/approot[:/{path}:]                    (item metadata with a download URL)
  GET    me/drive/special/approot[:/{path}:]/children           (paged by @odata.nextLink)
  GET    me/drive/special/approot[:/{path}:]/delta[?token=]    (@odata.nextLink, @odata.deltaLink; 410)
  GET    me/drive/items/{id}/delta?token=                       (the links it hands out)
  PUT    me/drive/special/approot:/{path}:/content              (conflictBehavior=fail, If-Match)
  POST   me/drive/special/approot:/{path}:/createUploadSession  (conflictBehavior, If-Match)
  GET    me/drive/items/{id}
  DELETE me/drive/items/{id}
  GET    /dl/{id}/{etag}                                         (the download URL, no token)
  PUT    /up/{session}                                           (upload chunks by Content-Range, no token)

Every path segment between "approot:/" and ":" must be written as urllib.parse.quote(segment,
safe='') writes it; anything else is refused with 400. As Graph does in delta answers, items carry
their parent's id without its path. Tests steer it through POST /_control/<operation> with a JSON
body. It prints {"ready": true, "port": N} when it listens and exits when its standard input closes.
"""

import hashlib, json, re, threading, urllib.parse

from loopback import JsonHandler, answer_fault, serve, shared_control

lock = threading.RLock()
APP = ["Apps", "Velmora"]


class State:
    def __init__(self):
        self.items = {}
        self.children_cache = {}
        self.names = {}  # (parent id, lower-case name) -> id
        self.delta_cache = {}
        self.next_id = 1000
        self.seq = 0
        self.graveyard = {}  # id -> deleted item as delta reports it
        self.expired_before = 0
        self.sessions = {}
        self.faults = []
        self.requests = []
        self.counts = {}
        self.tokens = {"onedrive-token"}
        self.page_size = 200
        self.delta_page_size = 200
        self.log_requests = True
        self.delta_paths = False  # Graph leaves parentReference.path out of delta answers
        self.me = {"id": "48d31887-5fad-4d73-a9f5-3c356e68a038", "displayName": "Megan Bowen",
                   "mail": "megan@example.com", "userPrincipalName": "meganb@example.onmicrosoft.com"}
        self.items["root"] = {"id": "root", "name": "root", "parent": None, "folder": True, "seq": 0}
        apps = self.make("root", "Apps", True)
        self.approot = self.make(apps["id"], "Velmora", True)["id"]

    def new_id(self):
        self.next_id += 1
        return "D0C5%012X" % self.next_id

    def touch(self, item):
        self.seq += 1
        item["seq"] = self.seq

    def make(self, parent, name, folder, data=b""):
        item = {"id": self.new_id(), "name": name, "parent": parent, "folder": folder, "data": data, "version": 1}
        self.items[item["id"]] = item
        self.names[(parent, name.lower())] = item["id"]
        self.touch(item)
        return item

    def children(self, folder_id):
        # Kept until the next change: paging through a folder of 100,000 items asks again and again.
        key = (folder_id, self.seq)
        if self.children_cache.get("key") != key:
            self.children_cache = {"key": key, "list": sorted(
                [i for i in self.items.values() if i["parent"] == folder_id], key=lambda i: i["name"].lower())}
        return self.children_cache["list"]

    def child(self, folder_id, name):
        item_id = self.names.get((folder_id, name.lower()))
        return self.items[item_id] if item_id else None

    def path_of(self, item):
        names = []
        while item["parent"] is not None:
            names.insert(0, item["name"])
            item = self.items[item["parent"]]
        return names

    def drive_path(self, item):
        names = self.path_of(item)
        return "/drive/root:" + ("/" + "/".join(urllib.parse.quote(n) for n in names) if names else "")

    def below_approot(self, item):
        return self.below(item, self.approot)

    def below(self, item, folder_id):
        while item is not None:
            if item["id"] == folder_id:
                return True
            item = self.items.get(item["parent"]) if item["parent"] else None
        return False

    def etag(self, item):
        return '"{%s},%d"' % (item["id"], item["version"])

    def json(self, item, host, with_path=True):
        out = {"id": item["id"], "name": item["name"], "eTag": self.etag(item), "cTag": self.etag(item),
               "lastModifiedDateTime": "2026-01-01T00:00:00Z"}
        if item["parent"] is not None:
            parent = self.items[item["parent"]]
            reference = {"driveId": "b!fake", "driveType": "personal", "id": parent["id"]}
            if with_path:
                reference["path"] = self.drive_path(parent)
            out["parentReference"] = reference
        if item["folder"]:
            out["folder"] = {"childCount": sum(1 for i in self.items.values() if i["parent"] == item["id"])}
            out["size"] = 0
        else:
            out["file"] = {"mimeType": "application/octet-stream",
                           "hashes": {"sha256Hash": hashlib.sha256(item["data"]).hexdigest().upper()}}
            out["size"] = len(item["data"])
            out["@microsoft.graph.downloadUrl"] = "http://%s/dl/%s/%d" % (host, item["id"], item["version"])
        return out

    def store(self, folder_id, names, data):
        for name in names[:-1]:
            child = self.child(folder_id, name)
            if child is None:
                child = self.make(folder_id, name, True)
            elif not child["folder"]:
                return None
            folder_id = child["id"]
        existing = self.child(folder_id, names[-1])
        if existing is None:
            return self.make(folder_id, names[-1], False, data)
        if existing["folder"]:
            return None
        existing["data"] = data
        existing["version"] += 1
        self.touch(existing)
        return existing

    def remove(self, item):
        for child in self.children(item["id"]):
            self.remove(child)
        self.seq += 1
        within = {}
        folder = item
        while folder is not None:
            within[folder["id"]] = True
            folder = self.items.get(folder["parent"]) if folder["parent"] else None
        self.graveyard[item["id"]] = {"seq": self.seq, "id": item["id"], "name": item["name"],
                                      "parent": item["parent"], "folder": item["folder"], "within": within}
        del self.items[item["id"]]
        self.names.pop((item["parent"], item["name"].lower()), None)


state = State()


def error(status, code, message=""):
    return status, {"error": {"code": code, "message": message or code}}


def item_at(raw_path):
    """The item a path-addressed URL names, or None, and the decoded names; raises on a bad encoding."""
    names = []
    for segment in raw_path.split("/"):
        name = urllib.parse.unquote(segment)
        if segment != urllib.parse.quote(name, safe=""):
            raise ValueError("segment %r is not encoded as quote() writes it" % segment)
        if name in ("", ".", ".."):
            raise ValueError("bad segment %r" % segment)
        names.append(name)
    item = state.items[state.approot]
    for name in names:
        item = state.child(item["id"], name) if item and item["folder"] else None
    return item, names


def children_page(handler, folder, query):
    host = handler.headers.get("Host")
    kids = state.children(folder["id"])
    after = query.get("$skiptoken")
    if after:
        kids = [k for k in kids if k["name"].lower() > after]
    page = kids[:state.page_size]
    answer = {"value": [state.json(k, host) for k in page]}
    if len(kids) > state.page_size:
        answer["@odata.nextLink"] = "http://%s/v1.0/me/drive/items/%s/children?$skiptoken=%s" % (
            host, folder["id"], urllib.parse.quote(page[-1]["name"].lower(), safe=""))
    return 200, answer


def delta(handler, query, folder):
    """The delta of a folder: the folder and everything below it that changed since the token."""
    host = handler.headers.get("Host")
    token = int(query.get("token", "0") or 0)
    if token and token < state.expired_before:
        return error(410, "resyncRequired", "Resync required. Replace any local items with the server's version.")
    offset = int(query.get("offset", "0"))
    key = (folder["id"], token, state.seq)
    if state.delta_cache.get("key") != key:
        changed = [(item["seq"], item["id"], None) for item in state.items.values()
                   if item["seq"] > token and state.below(item, folder["id"])]
        if token:
            changed += [(grave["seq"], grave["id"], grave) for grave in state.graveyard.values()
                        if grave["seq"] > token and grave["within"].get(folder["id"])]
        changed.sort(key=lambda triple: triple[0])
        state.delta_cache = {"key": key, "list": changed}
    changed = state.delta_cache["list"]
    records = []
    for _, item_id, grave in changed[offset:offset + state.delta_page_size]:
        if grave is None:
            records.append(state.json(state.items[item_id], host, with_path=state.delta_paths))
            continue
        record = {"id": grave["id"], "name": grave["name"], "deleted": {"state": "deleted"},
                  "parentReference": {"driveId": "b!fake", "id": grave["parent"]}}
        record["folder" if grave["folder"] else "file"] = {}
        records.append(record)
    answer = {"value": records}
    if offset + state.delta_page_size < len(changed):
        answer["@odata.nextLink"] = "http://%s/v1.0/me/drive/items/%s/delta?token=%d&offset=%d" % (
            host, folder["id"], token, offset + state.delta_page_size)
    else:
        answer["@odata.deltaLink"] = "http://%s/v1.0/me/drive/items/%s/delta?token=%d" % (host, folder["id"], state.seq)
    return 200, answer


def conflict_checks(handler, item, behaviour):
    match = handler.headers.get("If-Match")
    if match is not None:
        if item is None:
            return error(404, "itemNotFound")
        if match != state.etag(item):
            return error(412, "preconditionFailed")
    if behaviour == "fail" and item is not None:
        return error(409, "nameAlreadyExists")
    return None


def route(handler, path, query, body):
    host = handler.headers.get("Host")
    method = handler.command
    if path == "/v1.0/me" and method == "GET":
        return 200, state.me
    m = re.fullmatch(r"/v1\.0/me/drive/items/([^/]+)", path)
    if m:
        item = state.items.get(urllib.parse.unquote(m.group(1)))
        if item is None:
            return error(404, "itemNotFound")
        if method == "GET":
            return 200, state.json(item, host)
        if method == "DELETE":
            if item["id"] == state.approot or item["parent"] is None:
                return error(403, "accessDenied")
            state.remove(item)
            return 204, None
    m = re.fullmatch(r"/v1\.0/me/drive/items/([^/]+)/delta", path)
    if m and method == "GET":
        item = state.items.get(m.group(1))
        if item is None or not item["folder"]:
            return error(404, "itemNotFound")
        return delta(handler, query, item)
    m = re.fullmatch(r"/v1\.0/me/drive/items/([^/]+)/children", path)
    if m and method == "GET":
        item = state.items.get(m.group(1))
        if item is None:
            return error(404, "itemNotFound")
        return children_page(handler, item, query)
    m = re.fullmatch(r"/v1\.0/me/drive/special/approot(?::/(.+):)?(/children|/content|/createUploadSession|/delta)?",
                     handler.raw_path)
    if not m:
        return error(400, "invalidRequest", "unknown path " + handler.raw_path)
    if m.group(1) is None:
        item, names = state.items[state.approot], []
    else:
        item, names = item_at(m.group(1))
    suffix = m.group(2) or ""
    if suffix == "" and method == "GET":
        return (200, state.json(item, host)) if item else error(404, "itemNotFound")
    if suffix == "" and method == "DELETE":
        if item is None:
            return error(404, "itemNotFound")
        if not names:
            return error(403, "accessDenied", "the application folder stays")
        state.remove(item)
        return 204, None
    if suffix == "/children" and method == "GET":
        if item is None:
            return error(404, "itemNotFound")
        return children_page(handler, item, query)
    if suffix == "/delta" and method == "GET":
        if item is None or not item["folder"]:
            return error(404, "itemNotFound")
        return delta(handler, query, item)
    if suffix == "/content" and method == "PUT":
        if not names:
            return error(400, "invalidRequest")
        refusal = conflict_checks(handler, item, query.get("@microsoft.graph.conflictBehavior", "replace"))
        if refusal:
            return refusal
        stored = state.store(state.approot, names, body)
        if stored is None:
            return error(409, "nameAlreadyExists")
        return (201 if stored["version"] == 1 else 200), state.json(stored, host)
    if suffix == "/createUploadSession" and method == "POST":
        request = json.loads(body)
        behaviour = request["item"]["@microsoft.graph.conflictBehavior"]
        if set(request) != {"item"} or set(request["item"]) != {"@microsoft.graph.conflictBehavior"}:
            return error(400, "invalidRequest")
        refusal = conflict_checks(handler, item, behaviour)
        if refusal:
            return refusal
        session = "s%d" % (len(state.sessions) + 1)
        state.sessions[session] = {"names": names, "data": b"", "behaviour": behaviour}
        return 200, {"uploadUrl": "http://%s/up/%s" % (host, session), "expirationDateTime": "2026-01-02T00:00:00Z"}
    return error(400, "invalidRequest", "unknown request")


def upload_chunk(handler, session_id, body):
    session = state.sessions.get(session_id)
    if session is None:
        return error(404, "itemNotFound")
    m = re.fullmatch(r"bytes (\d+)-(\d+)/(\d+)", handler.headers.get("Content-Range", ""))
    if not m:
        return error(400, "invalidRange")
    first, last, total = int(m.group(1)), int(m.group(2)), int(m.group(3))
    if first != len(session["data"]) or last - first + 1 != len(body) or len(body) > 60 * 1024 * 1024:
        return error(416, "invalidRange")
    session["data"] += body
    if last + 1 < total:
        return 202, {"expirationDateTime": "2026-01-02T00:00:00Z", "nextExpectedRanges": ["%d-" % (last + 1)]}
    del state.sessions[session_id]
    item, _ = item_at("/".join(urllib.parse.quote(n, safe="") for n in session["names"]))
    if session["behaviour"] == "fail" and item is not None:
        return error(409, "nameAlreadyExists")
    stored = state.store(state.approot, session["names"], session["data"])
    if stored is None:
        return error(409, "nameAlreadyExists")
    return 201, state.json(stored, handler.headers.get("Host"))


class Handler(JsonHandler):

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        url = urllib.parse.urlsplit(self.path)
        self.raw_path = url.path
        path = urllib.parse.unquote(url.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        if path.startswith("/_control/"):
            with lock:
                result = control(path[len("/_control/"):], json.loads(body or b"{}"))
            self.send(200, result)
            return
        with lock:
            shape = re.sub(r"approot:/.*:", "approot:/P:", re.sub(r"/(items|dl|up)/[^/]+", r"/\1/N", url.path))
            key = self.command + " " + shape
            state.counts[key] = state.counts.get(key, 0) + 1
            self.entry = {"method": self.command, "path": url.path, "query": url.query,
                          "auth": self.headers.get("Authorization"), "type": self.headers.get("Content-Type"),
                          "ifMatch": self.headers.get("If-Match"), "range": self.headers.get("Content-Range"),
                          "size": len(body), "body": body.decode("utf-8", "replace") if len(body) < 4096 else None}
            if state.log_requests:
                state.requests.append(self.entry)
            if answer_fault(self, state.faults, "path", url.path):
                return
            try:
                # Pre-authorised addresses take no token; everything else needs one.
                if path.startswith("/dl/") and self.command == "GET":
                    _, _, item_id, version = path.split("/")
                    item = state.items.get(item_id)
                    if item is None or str(item["version"]) != version:
                        self.send(*error(404, "itemNotFound"))
                    else:
                        self.send(200, raw=item["data"], headers=[("Content-Type", "application/octet-stream")])
                    return
                if path.startswith("/up/") and self.command == "PUT":
                    self.send(*upload_chunk(self, path[len("/up/"):], body))
                    return
                auth = self.headers.get("Authorization") or ""
                if not auth.startswith("Bearer ") or auth[len("Bearer "):] not in state.tokens:
                    self.send(*error(401, "InvalidAuthenticationToken"))
                    return
                self.send(*route(self, path, query, body))
            except Exception as failure:  # a fault of the fake, or a malformed request: a 400 the test can't miss
                self.send(*error(400, "fakeRefused", repr(failure)))

    do_GET = do_POST = do_PUT = do_DELETE = handle_any


def control(operation, request):
    global state
    if operation == "reset":
        state = State()
        return {}
    answer = shared_control(state, operation, request, "path")
    if answer is not None:
        return answer
    if operation == "put":  # as another device: a file at a path below the application folder
        data = request["text"].encode() * int(request.get("repeat", 1))
        item = state.store(state.approot, request["path"].split("/"), data)
        return {"id": item["id"], "eTag": state.etag(item)}
    if operation == "remove":
        item, _ = item_at("/".join(urllib.parse.quote(n, safe="") for n in request["path"].split("/")))
        if item is not None:
            state.remove(item)
        return {"removed": item is not None}
    if operation == "bulk":  # many small files at once, for counting requests at scale
        for k in range(int(request["count"])):
            state.store(state.approot, request["folder"].split("/") + ["%06d.json" % k], b"{}")
        return {}
    if operation == "tree":
        files = {}
        for item in state.items.values():
            if not item["folder"] and state.below_approot(item):
                files["/".join(state.path_of(item)[2:])] = {
                    "id": item["id"], "eTag": state.etag(item), "size": len(item["data"]),
                    "sha256": hashlib.sha256(item["data"]).hexdigest(),
                    "text": item["data"][:200].decode("utf-8", "replace")}
        folders = sorted("/".join(state.path_of(i)[2:]) for i in state.items.values()
                         if i["folder"] and state.below_approot(i) and i["id"] != state.approot)
        return {"files": files, "folders": folders, "approot": state.approot}
    if operation == "id":
        item, _ = item_at("/".join(urllib.parse.quote(n, safe="") for n in request["path"].split("/")))
        return {"id": item["id"] if item else None}
    if operation == "expire":  # every delta link handed out so far answers 410
        state.seq += 1
        state.expired_before = state.seq + 1
        return {}
    raise ValueError("unknown control " + operation)


serve(Handler)
