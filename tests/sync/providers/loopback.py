"""What the loopback stand-ins for web services beside these tests share: a handler that answers
JSON, the faults a test asks for instead of the real answers, and the server on 127.0.0.1 that
says it is ready and ends when its standard input closes."""

import gzip, json, os, re, socket, sys, threading, time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


# The bytes of files (answers that aren't JSON) sent so far, as the control operation "sent" tells.
sent = {"bytes": 0}


def ranged(handler, status, data, headers):
    """A file's answer to a request with a Range of its first bytes, as web services answer it:
    206 with those bytes, or 416 when the file has none there."""
    m = re.fullmatch(r"bytes=(\d+)-(\d*)", handler.headers.get("Range") or "")
    if status != 200 or not m:
        return status, data, headers
    size = len(data)
    first = int(m.group(1))
    if first >= size:
        return 416, b"", list(headers) + [("Content-Range", "bytes */%d" % size)]
    last = min(int(m.group(2)) if m.group(2) else size - 1, size - 1)
    return 206, data[first:last + 1], list(headers) + [("Content-Range", "bytes %d-%d/%d" % (first, last, size))]


class JsonHandler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # An answer goes out as headers, then body: held back for the client's acknowledgement of
    # the headers, each body waited out a delayed ACK (40 ms) on the loopback connection.
    disable_nagle_algorithm = True
    empty_body = b""  # what an answer of None sends

    def log_message(self, *args):
        pass

    def send(self, status, body=None, headers=(), raw=None, cut=None, packed=False, drip=None):
        """`cut`: send only that many bytes of the body, announced whole, then drop the connection,
        as a proxy that gives up half-way does. `packed`: send the body as gzip. `drip`: send the
        body a byte at a time, this many seconds apart."""
        data = raw if raw is not None else (self.empty_body if body is None else json.dumps(body).encode())
        if raw is not None and cut is None and not packed:
            status, data, headers = ranged(self, status, data, headers)
            sent["bytes"] += len(data)
        if packed:
            data = gzip.compress(data, 9)
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if raw is None and (body is not None or self.empty_body):
            self.send_header("Content-Type", "application/json")
        if packed:
            self.send_header("Content-Encoding", "gzip")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.command != "HEAD":
            if drip is not None:
                try:
                    for at in range(len(data)):
                        self.wfile.write(data[at:at + 1])
                        self.wfile.flush()
                        time.sleep(drip)
                except OSError:  # the client gave up
                    self.close_connection = True
                    return
            else:
                self.wfile.write(data if cut is None else data[:cut])
        self.wfile.flush()
        if cut is not None:
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)


def new_fault(request, key):
    """A fault from a control request: the next `times` requests whose `key` matches the pattern
    (and whose method is the one named, when one is) get this answer instead."""
    fault = {key: request[key], "status": request["status"], "body": request.get("body"),
             "headers": request.get("headers", []), "times": request.get("times", 1), "raw": request.get("raw"),
             "cut": request.get("cut")}
    # How the answer's text is made from the body: "numbered" puts the count of answers given
    # for every "#n#" (each answer then differs); "repeat" [text, count] puts the text that many
    # times over, joined by commas, for a "#repeat#" string; "pad" adds that many spaces at the end.
    for key in ("numbered", "repeat", "pad", "packed", "drip"):
        if request.get(key) is not None:
            fault[key] = request[key]
    if request.get("method"):
        fault["method"] = request["method"]
    return fault


def shared_control(state, operation, request, fault_key):
    """The control operations every stand-in answers alike; None for the others. `state` holds
    `faults`, `requests` and `counts`; a fault matches requests by `fault_key`."""
    if operation == "config":
        for key, value in request.items():
            setattr(state, key, set(value) if key == "tokens" else value)
        return {}
    if operation == "fault":  # answer the next matching requests with this instead
        state.faults.append(new_fault(request, fault_key))
        return {}
    if operation == "requests":
        taken, state.requests = state.requests, []
        return {"requests": taken}
    if operation == "counts":
        taken, state.counts = state.counts, {}
        return {"counts": taken}
    if operation == "sent":  # the bytes of files sent since the last time asked
        taken, sent["bytes"] = sent["bytes"], 0
        return {"bytes": taken}
    return None


def answer_fault(handler, faults, key, text):
    """Sends the first fault that matches the request, if any; whether one did."""
    for fault in faults:
        if fault["times"] > 0 and fault.get("method", handler.command) == handler.command \
                and re.fullmatch(fault[key], text):
            fault["times"] -= 1
            send_fault(handler, fault)
            return True
    return False


def send_fault(handler, fault, headers=()):
    """Sends the fault's answer once, after `headers`."""
    fault["given"] = fault.get("given", 0) + 1
    headers = list(headers) + [tuple(h) for h in fault.get("headers", [])]
    shape = {"cut": fault.get("cut"), "packed": fault.get("packed", False), "drip": fault.get("drip")}
    if fault.get("raw") is not None:
        handler.send(fault["status"], raw=fault["raw"].encode(), headers=headers, **shape)
    elif any(fault.get(key) for key in ("numbered", "repeat", "pad")):
        text = json.dumps(fault.get("body"))
        if fault.get("numbered"):
            text = text.replace("#n#", str(fault["given"]))
        if fault.get("repeat"):
            piece, count = fault["repeat"]
            text = text.replace('"#repeat#"', ",".join([piece] * count))
        text += " " * fault.get("pad", 0)
        headers.append(("Content-Type", "application/json"))
        handler.send(fault["status"], raw=text.encode(), headers=headers, **shape)
    else:
        handler.send(fault["status"], fault.get("body"), headers, **shape)


def serve(handler):
    server = ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdout.write(json.dumps({"ready": True, "port": server.server_address[1]}) + "\n")
    sys.stdout.flush()
    sys.stdin.read()
    os._exit(0)
