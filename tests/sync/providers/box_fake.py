"""A loopback stand-in for the Box 2.0 API, written from Box's public API reference, for the Box
provider's tests. It serves the content API under /2.0/ and the upload API under /api/2.0/ on one
port of 127.0.0.1:

  GET    /2.0/users/me
  POST   /2.0/folders                                 (409 item_name_in_use with context_info)
  GET    /2.0/folders/{id}/items                      (marker paging)
  DELETE /2.0/folders/{id}?recursive=true
  GET    /2.0/files/{id}?fields=...
  GET    /2.0/files/{id}/content[?version=]           (302 to the bytes)
  GET    /2.0/events?stream_type=changes&stream_position=...&limit=...
  POST   /api/2.0/files/content                       (multipart, read with email.parser)
  POST   /api/2.0/files/{id}/content                  (If-Match, 412)
  POST   /api/2.0/files[/{id}]/upload_sessions
  PUT    /api/2.0/files/upload_sessions/{id}          (Content-Range, Digest checked with hashlib)
  POST   /api/2.0/files/upload_sessions/{id}/commit   (Digest, If-Match)

Stream positions are twenty-digit numbers, more than a double keeps. Tests steer it through
POST /_control/<operation> with a JSON body (no token needed there): they put, replace and trash
files as another device would, delete folders, add answers to hand out instead of the real ones,
and read back the requests it saw. It prints {"ready": true, "port": N} when it listens and exits
when its standard input closes.
"""

import base64, email.parser, email.policy, hashlib, json, re, threading, time, urllib.parse

from loopback import JsonHandler, answer_fault, serve, shared_control

BASE_POSITION = 12345678901234567890  # twenty digits
lock = threading.RLock()


class State:
    def __init__(self):
        self.items = {"0": {"type": "folder", "id": "0", "name": "All Files", "parent": None}}
        self.content = {}  # file version id -> bytes
        self.next_id = 700000000001
        self.events = []  # (position, event)
        self.expired_before = 0
        self.sessions = {}
        self.faults = []
        self.requests = []
        self.tokens = {"box-token"}
        self.me = {"type": "user", "id": "18765432", "name": "Ada Example", "login": "ada@example.com"}
        self.part_size = 8388608
        self.page_size = 1000
        self.event_page_size = 500
        self.pathless_events = False
        self.log_requests = True
        self.counts = {}

    def new_id(self):
        self.next_id += 17
        return str(self.next_id)

    def children(self, folder_id):
        return [item for item in self.items.values() if item["parent"] == folder_id]

    def child_named(self, folder_id, name):
        wanted = name.lower()
        for item in self.children(folder_id):
            if item["name"].lower() == wanted:
                return item
        return None

    def ancestors(self, item):
        chain = []
        parent = item["parent"]
        while parent is not None:
            folder = self.items[parent]
            chain.insert(0, folder)
            parent = folder["parent"]
        return chain

    def mini(self, item):
        out = {"type": item["type"], "id": item["id"], "name": item["name"]}
        if item["type"] == "file":
            out["etag"] = item["etag"]
        return out

    def full(self, item, status="active"):
        out = {"type": item["type"], "id": item["id"], "name": item["name"], "item_status": status}
        if item["type"] == "file":
            out.update({"etag": item["etag"], "size": item["size"],
                        "file_version": {"type": "file_version", "id": item["version"]}})
        chain = self.ancestors(item)
        out["path_collection"] = {"total_count": 0 if self.pathless_events else len(chain),
                                  "entries": [] if self.pathless_events else [self.mini(f) for f in chain]}
        if item["parent"] is not None:
            out["parent"] = self.mini(self.items[item["parent"]])
        return out

    def event(self, event_type, item, status="active"):
        position = BASE_POSITION + len(self.events) + 1
        self.events.append((position, {"type": "event", "event_id": "e%d" % position, "event_type": event_type,
                                       "created_at": "2026-01-01T00:00:00-08:00",
                                       "source": self.full(item, status)}))

    def store_file(self, folder_id, name, data, file_id=None):
        version = self.new_id()
        self.content[version] = data
        if file_id is None:
            item = {"type": "file", "id": self.new_id(), "name": name, "parent": folder_id, "etag": "0",
                    "size": len(data), "version": version, "sha1": hashlib.sha1(data).hexdigest()}
            self.items[item["id"]] = item
            self.event("ITEM_UPLOAD", item)
        else:
            item = self.items[file_id]
            item.update({"etag": str(int(item["etag"]) + 1), "size": len(data), "version": version, "name": name,
                         "sha1": hashlib.sha1(data).hexdigest()})
            self.event("ITEM_UPLOAD", item)
        return item

    def trash(self, item):
        for child in self.children(item["id"]):
            self.trash(child)
        self.event("ITEM_TRASH", item, "trashed")
        del self.items[item["id"]]

    def make_folder(self, parent_id, name):
        item = {"type": "folder", "id": self.new_id(), "name": name, "parent": parent_id}
        self.items[item["id"]] = item
        self.event("ITEM_CREATE", item)
        return item

    def at_path(self, path, create=False):
        folder = self.items["0"]
        for segment in [s for s in path.split("/") if s]:
            child = self.child_named(folder["id"], segment)
            if child is None:
                if not create:
                    return None
                child = self.make_folder(folder["id"], segment)
            folder = child
        return folder

    def path_of(self, item):
        return "/".join([f["name"] for f in self.ancestors(item)[1:]] + [item["name"]])

    def file_json(self, item):
        return {"type": "file", "id": item["id"], "name": item["name"], "etag": item["etag"], "size": item["size"],
                "sha1": item["sha1"], "file_version": {"type": "file_version", "id": item["version"]},
                "parent": self.mini(self.items[item["parent"]]), "item_status": "active"}


state = State()


def error(status, code, context=None):
    body = {"type": "error", "status": status, "code": code, "message": code}
    if context is not None:
        body["context_info"] = context
    return status, body


class Handler(JsonHandler):

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        url = urllib.parse.urlsplit(self.path)
        path = urllib.parse.unquote(url.path)
        query = dict(urllib.parse.parse_qsl(url.query, keep_blank_values=True))
        if path.startswith("/_control/"):
            with lock:
                result = control(path[len("/_control/"):], json.loads(body or b"{}"))
            self.send(200, result)
            return
        if path.startswith("/dl/"):
            with lock:
                data = state.content.get(path[len("/dl/"):])
            if data is None:
                self.send(*error(404, "not_found"))
            else:
                self.send(200, raw=data, headers=[("Content-Type", "application/octet-stream")])
            return
        with lock:
            key = self.command + " " + re.sub(r"/\d+", "/N", path)
            state.counts[key] = state.counts.get(key, 0) + 1
            self.entry = {}
            if state.log_requests:
                self.entry = {"method": self.command, "path": path, "query": query,
                                       "rawQuery": url.query, "ifMatch": self.headers.get("If-Match"),
                                       "range": self.headers.get("Content-Range"),
                                       "digest": self.headers.get("Digest"),
                                       "type": self.headers.get("Content-Type"), "size": len(body),
                                       "json": parse_json(body, self.headers.get("Content-Type"))}
                state.requests.append(self.entry)
            auth = self.headers.get("Authorization") or ""
            if not auth.startswith("Bearer ") or auth[len("Bearer "):] not in state.tokens:
                self.send(401, None, [("WWW-Authenticate", 'Bearer realm="Service", error="invalid_token"')])
                return
            if answer_fault(self, state.faults, "path", path):
                return
        try:
            status, answer, headers = route(self, path, query, body)
        except Exception as failure:  # a fault of the fake shows as a 599 the test cannot miss
            status, answer, headers = 599, {"type": "error", "code": "fake_failure", "message": repr(failure)}, []
        if isinstance(answer, bytes):
            self.send(status, raw=answer, headers=headers)
        else:
            self.send(status, answer, headers)

    do_GET = do_POST = do_PUT = do_DELETE = handle_any


def parse_json(body, content_type):
    if content_type and content_type.startswith("application/json") and body:
        try:
            return json.loads(body)
        except ValueError:
            return "not json"
    return None


def record(handler, **values):
    handler.entry.update(values)


def route(handler, path, query, body):
    host = handler.headers.get("Host")
    m = re.fullmatch(r"/2\.0/users/me", path)
    if m and handler.command == "GET":
        return 200, state.me, []
    if path == "/2.0/folders" and handler.command == "POST":
        return create_folder(json.loads(body))
    m = re.fullmatch(r"/2\.0/folders/([^/]+)/items", path)
    if m and handler.command == "GET":
        return folder_items(m.group(1), query)
    m = re.fullmatch(r"/2\.0/folders/([^/]+)", path)
    if m and handler.command == "DELETE":
        with lock:
            folder = state.items.get(m.group(1))
            if folder is None or folder["type"] != "folder" or folder["id"] == "0":
                return (*error(404, "not_found"), [])
            if query.get("recursive") != "true" and state.children(folder["id"]):
                return (*error(400, "folder_not_empty"), [])
            state.trash(folder)
        return 204, None, []
    m = re.fullmatch(r"/2\.0/files/([^/]+)", path)
    if m and handler.command == "GET":
        with lock:
            item = state.items.get(m.group(1))
            if item is None or item["type"] != "file":
                return (*error(404, "not_found"), [])
            wanted = query.get("fields", "").split(",") if query.get("fields") else None
            answer = state.file_json(item)
            if wanted:
                answer = {k: v for k, v in answer.items() if k in wanted or k in ("type", "id")}
            return 200, answer, []
    m = re.fullmatch(r"/2\.0/files/([^/]+)/content", path)
    if m and handler.command == "GET":
        with lock:
            item = state.items.get(m.group(1))
            if item is None or item["type"] != "file":
                return (*error(404, "not_found"), [])
            version = query.get("version", item["version"])
            if version not in state.content:
                return (*error(404, "not_found"), [])
        return 302, None, [("Location", "http://%s/dl/%s" % (host, version))]
    if path == "/2.0/events" and handler.command == "GET":
        return events(query)
    if path == "/api/2.0/files/content" and handler.command == "POST":
        return upload(handler, body, None)
    m = re.fullmatch(r"/api/2\.0/files/([^/]+)/content", path)
    if m and handler.command == "POST":
        return upload(handler, body, m.group(1))
    if path == "/api/2.0/files/upload_sessions" and handler.command == "POST":
        return create_session(host, json.loads(body), None, handler)
    m = re.fullmatch(r"/api/2\.0/files/([^/]+)/upload_sessions", path)
    if m and handler.command == "POST":
        return create_session(host, json.loads(body), m.group(1), handler)
    m = re.fullmatch(r"/api/2\.0/files/upload_sessions/([^/]+)", path)
    if m and handler.command == "PUT":
        return upload_part(handler, m.group(1), body)
    m = re.fullmatch(r"/api/2\.0/files/upload_sessions/([^/]+)/commit", path)
    if m and handler.command == "POST":
        return commit(handler, m.group(1), body)
    return (*error(404, "not_found"), [])


def create_folder(request):
    with lock:
        parent = state.items.get(request["parent"]["id"])
        if parent is None or parent["type"] != "folder":
            return (*error(404, "not_found"), [])
        existing = state.child_named(parent["id"], request["name"])
        if existing is not None:
            return (*error(409, "item_name_in_use", {"conflicts": [state.mini(existing)]}), [])
        return 201, state.full(state.make_folder(parent["id"], request["name"])), []


def folder_items(folder_id, query):
    with lock:
        folder = state.items.get(folder_id)
        if folder is None or folder["type"] != "folder":
            return (*error(404, "not_found"), [])
        if query.get("usemarker") != "true" or query.get("fields") != "type,id,name,etag,size":
            return (*error(400, "bad_request"), [])
        children = state.children(folder_id)
        ordered = [c for c in children if c["type"] == "folder"] + [c for c in children if c["type"] == "file"]
        start = int(base64.b64decode(query["marker"]).decode()) if query.get("marker") else 0
        size = min(int(query.get("limit", "100")), state.page_size)
        page = ordered[start:start + size]
        entries = []
        for item in page:
            entry = {"type": item["type"], "id": item["id"], "name": item["name"]}
            if item["type"] == "file":
                entry.update({"etag": item["etag"], "size": item["size"]})
            else:
                entry["etag"] = "0"
            entries.append(entry)
        answer = {"entries": entries, "limit": size}
        if start + size < len(ordered):
            answer["next_marker"] = base64.b64encode(str(start + size).encode()).decode()
        else:
            answer["next_marker"] = None
        return 200, answer, []


def events(query):
    with lock:
        if query.get("stream_type") != "changes":
            return (*error(400, "bad_request"), [])
        now = BASE_POSITION + len(state.events)
        position = query.get("stream_position", "0")
        if position == "now":
            return 200, b'{"chunk_size": 0, "next_stream_position": %d, "entries": []}' % now, [
                ("Content-Type", "application/json")]
        if not position.isdigit() or int(position) < BASE_POSITION + state.expired_before or int(position) > now:
            return (*error(400, "invalid_stream_position"), [])
        limit = min(int(query.get("limit", "100")), state.event_page_size)
        page = [e for p, e in state.events[int(position) - BASE_POSITION:][:limit]]
        next_position = int(position) + len(page)
        text = json.dumps({"chunk_size": len(page), "entries": page})
        # the position goes out as a bare JSON number of twenty digits, as Box writes it
        return 200, ('{"next_stream_position": %d, %s' % (next_position, text[1:])).encode(), [
            ("Content-Type", "application/json")]


def multipart(handler, body):
    content_type = handler.headers.get("Content-Type", "")
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode() + b"\r\nMIME-Version: 1.0\r\n\r\n" + body)
    if not message.is_multipart():
        raise ValueError("not multipart")
    parts = list(message.iter_parts())
    names = [p.get_param("name", header="content-disposition") for p in parts]
    if names != ["attributes", "file"]:
        raise ValueError("parts %r" % names)
    attributes = json.loads(parts[0].get_payload(decode=True))
    data = parts[1].get_payload(decode=True)
    filename = parts[1].get_param("filename", header="content-disposition")
    boundary = message.get_boundary()
    if not body.endswith(b"\r\n--" + boundary.encode() + b"--\r\n"):
        raise ValueError("body does not end with the closing boundary")
    return attributes, data, filename, boundary, parts[1].get_content_type()


def upload(handler, body, file_id):
    try:
        attributes, data, filename, boundary, part_type = multipart(handler, body)
    except Exception as failure:
        return (*error(400, "bad_request", {"reason": repr(failure)}), [])
    with lock:
        record(handler, attributes=attributes, filename=filename, boundary=boundary, partType=part_type,
               sha1=hashlib.sha1(data).hexdigest(), attributesText=body.split(b"\r\n")[3].decode())
        if filename != attributes.get("name"):
            return (*error(400, "bad_request", {"reason": "filename differs from name"}), [])
        if file_id is None:
            parent = state.items.get(attributes.get("parent", {}).get("id"))
            if parent is None or parent["type"] != "folder":
                return (*error(404, "not_found"), [])
            existing = state.child_named(parent["id"], attributes["name"])
            if existing is not None:
                return (*error(409, "item_name_in_use", {"conflicts": state.mini(existing)}), [])
            item = state.store_file(parent["id"], attributes["name"], data)
        else:
            item = state.items.get(file_id)
            if item is None or item["type"] != "file":
                return (*error(404, "not_found"), [])
            match = handler.headers.get("If-Match")
            if match is not None and match != item["etag"]:
                return (*error(412, "precondition_failed"), [])
            item = state.store_file(item["parent"], attributes["name"], data, file_id)
        return 201, {"total_count": 1, "entries": [state.file_json(item)]}, []


def create_session(host, request, file_id, handler):
    with lock:
        if file_id is None:
            parent = state.items.get(request.get("folder_id"))
            if parent is None or parent["type"] != "folder":
                return (*error(404, "not_found"), [])
            existing = state.child_named(parent["id"], request["file_name"])
            if existing is not None:
                return (*error(409, "item_name_in_use", {"conflicts": state.mini(existing)}), [])
            name = request["file_name"]
        else:
            item = state.items.get(file_id)
            if item is None or item["type"] != "file":
                return (*error(404, "not_found"), [])
            parent, name = state.items[item["parent"]], item["name"]
        session_id = "F971964745A5CD0C001BBE4E58196BFD%d" % len(state.sessions)
        size = int(request["file_size"])
        state.sessions[session_id] = {"folder": parent["id"], "name": name, "file": file_id, "size": size,
                                      "parts": {}, "part_size": state.part_size}
        base = "http://%s/api/2.0/files/upload_sessions/%s" % (host, session_id)
        return 201, {"type": "upload_session", "id": session_id, "part_size": state.part_size,
                     "total_parts": (size + state.part_size - 1) // state.part_size, "num_parts_processed": 0,
                     "session_expires_at": "2026-01-02T00:00:00Z",
                     "session_endpoints": {"upload_part": base, "commit": base + "/commit",
                                           "abort": base, "list_parts": base + "/parts", "status": base,
                                           "log_event": base + "/log"}}, []


def upload_part(handler, session_id, body):
    with lock:
        session = state.sessions.get(session_id)
        if session is None:
            return (*error(404, "session_not_found"), [])
        m = re.fullmatch(r"bytes (\d+)-(\d+)/(\d+)", handler.headers.get("Content-Range", ""))
        if not m:
            return (*error(416, "range_not_satisfiable"), [])
        first, last, total = int(m.group(1)), int(m.group(2)), int(m.group(3))
        if total != session["size"] or last - first + 1 != len(body) or first % session["part_size"] \
                or (len(body) != session["part_size"] and last != total - 1):
            return (*error(416, "range_not_satisfiable"), [])
        digest = base64.b64encode(hashlib.sha1(body).digest()).decode()
        if handler.headers.get("Digest") != "sha=" + digest:
            return (*error(412, "sha1_mismatch"), [])
        if handler.headers.get("Content-Type") != "application/octet-stream":
            return (*error(400, "bad_request"), [])
        part = {"part_id": "%08X" % (0x6F2D3486 + first // session["part_size"]), "offset": first,
                "size": len(body), "sha1": hashlib.sha1(body).hexdigest()}
        session["parts"][first] = (part, body)
        return 200, {"part": part}, []


def commit(handler, session_id, body):
    with lock:
        session = state.sessions.get(session_id)
        if session is None:
            return (*error(404, "session_not_found"), [])
        parts = json.loads(body).get("parts")
        held = [session["parts"][k] for k in sorted(session["parts"])]
        if parts != [p for p, _ in held]:
            return (*error(400, "invalid_parts"), [])
        data = b"".join(b for _, b in held)
        if len(data) != session["size"]:
            return (*error(400, "invalid_parts"), [])
        if handler.headers.get("Digest") != "sha=" + base64.b64encode(hashlib.sha1(data).digest()).decode():
            return (*error(412, "sha1_mismatch"), [])
        record(handler, sha1=hashlib.sha1(data).hexdigest())
        if session["file"] is None:
            if state.items.get(session["folder"]) is None:
                return (*error(404, "not_found"), [])
            if state.child_named(session["folder"], session["name"]) is not None:
                return (*error(409, "item_name_in_use",
                               {"conflicts": state.mini(state.child_named(session["folder"], session["name"]))}), [])
            item = state.store_file(session["folder"], session["name"], data)
        else:
            item = state.items.get(session["file"])
            if item is None:
                return (*error(404, "not_found"), [])
            match = handler.headers.get("If-Match")
            if match is not None and match != item["etag"]:
                return (*error(412, "precondition_failed"), [])
            item = state.store_file(item["parent"], item["name"], data, item["id"])
        del state.sessions[session_id]
        return 201, {"total_count": 1, "entries": [state.file_json(item)]}, []


def data_of(request):
    if "base64" in request:
        return base64.b64decode(request["base64"])
    if "repeat" in request:
        return request["text"].encode() * int(request["repeat"])
    return request.get("text", "").encode()


def control(operation, request):
    global state
    if operation == "reset":
        state = State()
        return {}
    answer = shared_control(state, operation, request, "path")
    if answer is not None:
        return answer
    if operation == "put":  # as another device: a new file, or a new version of the file there
        folder_path, _, name = request["path"].rpartition("/")
        folder = state.at_path(folder_path, create=True)
        existing = state.child_named(folder["id"], name)
        item = state.store_file(folder["id"], name, data_of(request), existing["id"] if existing else None)
        return {"id": item["id"], "etag": item["etag"]}
    if operation == "replace":  # the same name, a new file id
        folder_path, _, name = request["path"].rpartition("/")
        folder = state.at_path(folder_path, create=True)
        existing = state.child_named(folder["id"], name)
        if existing is not None:
            state.trash(existing)
        item = state.store_file(folder["id"], name, data_of(request))
        return {"id": item["id"], "etag": item["etag"]}
    if operation == "remove":  # trash a file or a folder with what it holds
        parent = state.at_path(request["path"].rpartition("/")[0])
        item = parent and state.child_named(parent["id"], request["path"].rpartition("/")[2])
        if item is not None:
            state.trash(item)
        return {"removed": item is not None}
    if operation == "folder":  # make a folder as another device would
        return {"id": state.at_path(request["path"], create=True)["id"]}
    if operation == "bulk":  # many small files at once, for counting requests at scale
        folder = state.at_path(request["folder"], create=True)
        for k in range(int(request["count"])):
            state.store_file(folder["id"], "%s%06d.json" % (request.get("prefix", ""), k), b"{}")
        return {}
    if operation == "tree":
        files = {}
        for item in state.items.values():
            if item["type"] == "file":
                files[state.path_of(item)] = {"id": item["id"], "etag": item["etag"], "size": item["size"],
                                              "sha1": item["sha1"],
                                              "text": state.content[item["version"]][:200].decode("utf-8", "replace")}
        folders = sorted(state.path_of(i) for i in state.items.values() if i["type"] == "folder" and i["id"] != "0")
        return {"files": files, "folders": folders}
    if operation == "event":  # an event as Box might send it, appended to the stream
        position = BASE_POSITION + len(state.events) + 1
        state.events.append((position, request))
        return {"position": str(position)}
    if operation == "position":
        return {"position": str(BASE_POSITION + len(state.events))}
    if operation == "expire":  # positions up to now are no longer accepted
        state.expired_before = len(state.events) + 1
        return {}
    if operation == "id":
        item = state.at_path(request["path"])
        return {"id": item["id"] if item else None}
    raise ValueError("unknown control " + operation)


serve(Handler)
