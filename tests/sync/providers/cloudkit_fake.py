"""A loopback stand-in for CloudKit web services, written from Apple's CloudKit Web Services
reference, for the iCloud provider's tests. Under /database/1/<container>/<environment>/<database>/:

  POST records/lookup     (per-record NOT_FOUND; ZONE_NOT_FOUND before the zone exists)
  POST records/modify     (create, replace with recordChangeTag, forceReplace; per-record errors)
  POST zones/modify       (create)
  POST changes/zone       (the zone's feed from a syncToken, paged with moreComing; desiredKeys)
  POST assets/upload      (an upload address per token)
  GET  users/caller       (on the public database)

and the asset addresses it hands out: POST /upload/<id> answers {"singleFile": receipt}, GET
/download/<id>/<f> the content.

Every request must carry ckAPIToken and the latest web-auth token in ckWebAuthToken: each answer
that accepted one carries a new token in "X-Apple-CloudKit-Web-Auth-Token", and a request with an
older one gets 421 AUTHENTICATION_REQUIRED. It counts requests that overlapped each other.
Tests steer it through POST /_control/<operation>; it prints {"ready": true, "port": N} when it
listens and exits when its standard input closes.
"""

import base64, hashlib, json, re, threading, time, urllib.parse

from loopback import JsonHandler, answer_fault, send_fault, shared_control

lock = threading.RLock()
flight_lock = threading.Lock()


class State:
    def __init__(self):
        self.zone = False
        self.records = {}  # recordName -> {"fields", "tag", "type"}
        self.log = []  # (seq, recordName) of every change
        self.seq = 0
        self.expired_before = 0  # sync tokens older than this answer CHANGE_TOKEN_EXPIRED
        self.next_tag = 0x100
        self.assets = {}  # id -> bytes
        self.uploads = {}  # upload id -> asset id once uploaded
        self.api_token = "a" * 64
        self.web_token = "web-1"
        self.rotations = 1
        self.rotate = True
        self.user = "_0123456789abcdef0123456789abcdef"
        self.redirect = "https://idmsa.apple.com/appleauth/auth/authorize/signin?client_id=x"
        self.page_size = 200
        self.delay = 0.0
        self.inflight = 0
        self.overlaps = 0
        self.faults = []
        self.requests = []
        self.counts = {}
        self.log_requests = True
        self.port = 0

    def tag(self):
        self.next_tag += 1
        return "%x" % self.next_tag

    def changed(self, name):
        self.seq += 1
        self.log.append((self.seq, name))


state = State()


def record_error(name, code, reason=""):
    return {"recordName": name, "reason": reason or code, "serverErrorCode": code}


def answer_record(name, desired=None):
    entry = state.records[name]
    fields = {}
    for key, value in entry["fields"].items():
        if desired is not None and key not in desired:
            continue
        if value.get("type") == "ASSETID" and "receipt" in value.get("value", {}):
            asset = value["value"]
            fields[key] = {"type": "ASSETID", "value": {
                "fileChecksum": asset["fileChecksum"], "size": asset["size"],
                "downloadURL": "http://127.0.0.1:%d/download/%s/${f}" % (state.port, asset["receipt"])}}
        else:
            fields[key] = value
    return {"recordName": name, "recordType": entry["type"], "recordChangeTag": entry["tag"], "fields": fields,
            "created": {"timestamp": 1767225600000}, "modified": {"timestamp": 1767225600000},
            "zoneID": {"zoneName": "Velmora", "ownerRecordName": state.user}}


def check_fields(fields):
    """The record as the provider must send it; an exception on anything else."""
    for key, value in fields.items():
        if key == "data":
            base64.b64decode(value["value"], validate=True)
            assert value["type"] == "BYTES" and value.get("isEncrypted") is True
        elif key == "asset":
            assert value["type"] == "ASSETID" and value["value"]["receipt"] in state.assets
        elif key == "path":
            assert value["type"] == "STRING" and isinstance(value["value"], str)
        elif key == "size":
            assert value["type"] == "INT64"


def modify(body):
    if not state.zone:
        return 200, {"records": [record_error(op["record"]["recordName"], "ZONE_NOT_FOUND")
                                 for op in body["operations"]]}
    results = []
    for op in body["operations"]:
        record = op["record"]
        name = record["recordName"]
        kind = op["operationType"]
        existing = state.records.get(name)
        if kind in ("create", "replace", "forceReplace", "update", "forceUpdate"):
            check_fields(record.get("fields", {}))
        if kind == "create" and existing is not None:
            results.append(record_error(name, "EXISTS"))
            continue
        if kind == "replace":
            if existing is None:
                results.append(record_error(name, "NOT_FOUND"))
                continue
            if existing["tag"] != record.get("recordChangeTag"):
                results.append(record_error(name, "CONFLICT"))
                continue
        if kind == "forceDelete" or kind == "delete":
            if existing is None:
                results.append(record_error(name, "NOT_FOUND"))
                continue
            del state.records[name]
            state.changed(name)
            results.append({"recordName": name, "deleted": True})
            continue
        if kind not in ("create", "replace", "forceReplace"):
            return 400, {"serverErrorCode": "BAD_REQUEST", "reason": "operation " + kind}
        state.records[name] = {"fields": record.get("fields", {}), "tag": state.tag(),
                               "type": record["recordType"]}
        state.changed(name)
        results.append(answer_record(name, set(body.get("desiredKeys", [])) or None)
                       if body.get("desiredKeys") != [] else
                       {"recordName": name, "recordType": record["recordType"],
                        "recordChangeTag": state.records[name]["tag"]})
    return 200, {"records": results}


def changes(body):
    zone = body["zones"][0]
    if not state.zone:
        return 200, {"zones": [{"zoneID": zone["zoneID"], "serverErrorCode": "ZONE_NOT_FOUND",
                                "reason": "Zone does not exist"}]}
    since = 0
    if "syncToken" in zone:
        token = zone["syncToken"]
        m = re.fullmatch(r"st-(\d+)", token)
        if m is None:
            return 400, {"serverErrorCode": "BAD_REQUEST", "reason": "bad sync token"}
        since = int(m.group(1))
        if since < state.expired_before:
            return 200, {"zones": [{"zoneID": zone["zoneID"], "serverErrorCode": "CHANGE_TOKEN_EXPIRED",
                                    "reason": "expired"}]}
    later = [(seq, name) for seq, name in state.log if seq > since]
    page = later[:state.page_size]
    more = len(later) > state.page_size
    last = page[-1][0] if more else state.seq
    desired = set(body.get("desiredKeys") or []) or None
    records, seen = [], set()
    for seq, name in page:
        if name in seen:
            continue
        seen.add(name)
        if name in state.records:
            records.append(answer_record(name, desired))
        else:
            records.append({"recordName": name, "deleted": True})
    return 200, {"zones": [{"zoneID": zone["zoneID"], "syncToken": "st-%d" % last, "moreComing": more,
                            "records": records}]}


def database(handler, database_name, operation, body):
    if database_name == "public":
        if operation == "users/caller" and handler.command == "GET":
            return 200, {"userRecordName": state.user}
        return 400, {"serverErrorCode": "BAD_REQUEST", "reason": "public " + operation}
    if handler.command != "POST" or handler.headers.get("Content-Type") != "text/plain":
        return 400, {"serverErrorCode": "BAD_REQUEST", "reason": "POST text/plain expected"}
    if operation == "zones/modify":
        for op in body["operations"]:
            assert op["operationType"] == "create" and op["zone"]["zoneID"] == {"zoneName": "Velmora"}
            state.zone = True
        return 200, {"zones": [{"zoneID": {"zoneName": "Velmora"}}]}
    if body.get("zoneID") not in (None, {"zoneName": "Velmora"}):
        return 400, {"serverErrorCode": "BAD_REQUEST", "reason": "zone"}
    if operation == "records/lookup":
        results = []
        for wanted in body["records"]:
            name = wanted["recordName"]
            if not state.zone:
                results.append(record_error(name, "ZONE_NOT_FOUND"))
            elif name not in state.records:
                results.append(record_error(name, "NOT_FOUND"))
            else:
                results.append(answer_record(name))
        return 200, {"records": results}
    if operation == "records/modify":
        return modify(body)
    if operation == "changes/zone":
        return changes(body)
    if operation == "assets/upload":
        if not state.zone:
            return 200, {"tokens": [record_error(t["recordName"], "ZONE_NOT_FOUND") for t in body["tokens"]]}
        tokens = []
        for token in body["tokens"]:
            upload = "u%d" % (len(state.uploads) + 1)
            state.uploads[upload] = None
            tokens.append({"recordName": token["recordName"], "fieldName": token["fieldName"],
                           "url": "http://127.0.0.1:%d/upload/%s" % (state.port, upload)})
        return 200, {"tokens": tokens}
    return 400, {"serverErrorCode": "BAD_REQUEST", "reason": "unknown operation " + operation}


class Handler(JsonHandler):
    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        split = urllib.parse.urlsplit(self.path)
        path = split.path
        if path.startswith("/_control/"):
            with lock:
                result = control(path[len("/_control/"):], json.loads(body or b"{}"))
            self.send(200, result)
            return
        with flight_lock:
            state.inflight += 1
            if state.inflight > 1:
                state.overlaps += 1
        self.flying = True
        try:
            if state.delay:
                time.sleep(state.delay)
            with lock:
                self.answer(path, split.query, body)
        finally:
            self.land()

    def land(self):
        """A request is over for its client once its answer goes out, not when the handler is done."""
        if getattr(self, "flying", False):
            self.flying = False
            with flight_lock:
                state.inflight -= 1

    def send(self, *args, **kwargs):
        self.land()
        super().send(*args, **kwargs)

    def answer(self, path, query, body):
        m = re.fullmatch(r"/(upload|download)/(\w+)(?:/(.*))?", path)
        if m:
            state.counts[m.group(1)] = state.counts.get(m.group(1), 0) + 1
            if state.log_requests:
                state.requests.append({"asset": m.group(1), "method": self.command, "query": query,
                                       "size": len(body), "type": self.headers.get("Content-Type")})
            if answer_fault(self, state.faults, "path", path):
                return
            if m.group(1) == "upload" and self.command == "POST" and m.group(2) in state.uploads:
                asset = "a%d" % (len(state.assets) + 1)
                state.assets[asset] = body
                state.uploads[m.group(2)] = asset
                self.send(200, {"singleFile": {"receipt": asset, "size": len(body),
                                               "fileChecksum": hashlib.sha256(body).hexdigest(),
                                               "wrappingKey": "k", "referenceChecksum": "r"}})
            elif m.group(1) == "download" and self.command == "GET" and m.group(2) in state.assets \
                    and m.group(3) == "content":
                self.send(200, raw=state.assets[m.group(2)], headers=[("Content-Type", "application/octet-stream")])
            else:
                self.send(404, {"reason": "no such asset"})
            return
        m = re.fullmatch(r"/database/1/([^/]+)/([^/]+)/(public|private)/(.+)", path)
        params = urllib.parse.parse_qs(query, keep_blank_values=True)
        operation = m.group(4) if m else path
        state.counts[operation] = state.counts.get(operation, 0) + 1
        entry = {"operation": operation, "method": self.command, "path": path, "query": query,
                 "type": self.headers.get("Content-Type"), "database": m.group(3) if m else None}
        try:
            entry["json"] = json.loads(body) if body else None
        except ValueError:
            entry["json"] = "not json"
        if state.log_requests:
            state.requests.append(entry)
        if m is None or m.group(1) != "iCloud.com.velmora" or m.group(2) != "production":
            self.send(404, {"serverErrorCode": "NOT_FOUND", "reason": "container"})
            return
        if params.get("ckAPIToken") != [state.api_token]:
            self.send(401, {"serverErrorCode": "AUTHENTICATION_FAILED", "reason": "api token"})
            return
        web = params.get("ckWebAuthToken")
        if web != [state.web_token]:
            self.send(421, {"serverErrorCode": "AUTHENTICATION_REQUIRED", "reason": "sign in",
                            "redirectURL": state.redirect})
            return
        headers = []
        if state.rotate:
            state.rotations += 1
            state.web_token = "web-%d" % state.rotations
            headers.append(("X-Apple-CloudKit-Web-Auth-Token", state.web_token))
        for fault in state.faults:
            if fault["times"] > 0 and re.fullmatch(fault["path"], operation):
                fault["times"] -= 1
                send_fault(self, fault, headers)
                return
        try:
            status, answer = database(self, m.group(3), operation, json.loads(body) if body else {})
        except Exception as failure:  # a malformed request: a 400 the test can't miss
            status, answer = 400, {"serverErrorCode": "BAD_REQUEST", "reason": "fake refused: " + repr(failure)}
        self.send(status, answer, headers)

    do_GET = do_POST = handle_any


def control(operation, request):
    global state
    if operation == "reset":
        port = state.port
        state = State()
        state.port = port
        return {}
    answer = shared_control(state, operation, request, "path")
    if answer is not None:
        return answer
    if operation == "state":
        return {"webToken": state.web_token, "zone": state.zone, "overlaps": state.overlaps,
                "records": sorted(state.records), "apiToken": state.api_token}
    if operation == "record":  # a record as stored, or a record put as another device would
        name = request["recordName"]
        if "fields" in request:
            state.zone = True
            state.records[name] = {"fields": request["fields"], "tag": state.tag(),
                                   "type": request.get("recordType", "RepositoryFile")}
            state.changed(name)
        if name not in state.records:
            return {"found": False}
        return {"found": True, "record": answer_record(name), "stored": state.records[name]["fields"]}
    if operation == "delete":
        name = request["recordName"]
        if name in state.records:
            del state.records[name]
            state.changed(name)
        return {}
    if operation == "bulk":  # many small records at once, for counting requests at scale
        state.zone = True
        for k in range(int(request["count"])):
            path = "%s/%06d.json" % (request["folder"], k)
            name = "".join(c if c.isalnum() or c in "-.~" else "%%%02X" % ord(c) for c in path)
            state.records[name] = {"fields": {
                "path": {"value": path, "type": "STRING"}, "size": {"value": 2, "type": "INT64"},
                "data": {"value": "e30=", "type": "BYTES"}}, "tag": state.tag(), "type": "RepositoryFile"}
            state.changed(name)
        return {}
    if operation == "expire":  # every sync token handed out so far answers CHANGE_TOKEN_EXPIRED
        state.seq += 1
        state.expired_before = state.seq
        return {}
    raise ValueError("unknown control " + operation)


if __name__ == "__main__":
    import os, sys
    from http.server import ThreadingHTTPServer

    # The asset addresses it hands out name its own port, so it serves without loopback.serve.
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    state.port = server.server_address[1]
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdout.write(json.dumps({"ready": True, "port": state.port}) + "\n")
    sys.stdout.flush()
    sys.stdin.read()
    os._exit(0)
