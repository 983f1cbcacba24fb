/*
 * Runs a Python script as a child process and talks to it through its standard streams: JSON lines
 * come back on stdout, and closing stdin tells it to end. HttpFake makes a certificate, then hands
 * the script to PythonServer, which waits for the ready line and keeps the port numbers from it. A
 * test then sends requests to those ports and collects what the server saw with take(). Lines pass
 * from the process through a byte buffer into a list of parsed objects, and launch, waitFor and
 * take share both, so one thread should drive an object. Destroying the object ends the child.
 */
#pragma once

// A threaded Python web server for the transport's tests, started by the test itself: two plain
// ports and one TLS port on 127.0.0.1, one plain port on ::1, and a recording forward proxy. Every
// request it sees becomes one JSON line: the server that took it, the method, the path (absolute
// for the proxy), the body and the headers the tests look at.

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

#include "tests/opensslrun.h"

namespace velm::testing {

// The first part of the path picks the reply, and the parts after it are its numbers: /count/2
// redirects to /count/1, then /count/0, which answers 200, so three lines are logged. An unknown
// word gets 200 and "end"; the proxy answers before looking at the path. A request is logged once
// its body is read and before any reply, so a client holding an answer knows its line was written.
// The lock keeps lines from different threads whole. Port 0 lets the system choose, and the
// servers already listen when the ready line goes out.
inline const char *const httpFakeScript = R"PY(
import gzip, hashlib, json, os, random, socket, ssl, struct, sys, threading, time, urllib.parse, zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

certificate, key = sys.argv[1], sys.argv[2]
lock = threading.Lock()

def log(entry):
    with lock:
        sys.stdout.write(json.dumps(entry) + "\n")
        sys.stdout.flush()

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if status in (204, 304):
            body = b""
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
        self.wfile.flush()

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        log({"server": self.server.name, "method": self.command, "path": self.path,
             "body": body.decode("utf-8", "replace"), "auth": self.headers.get("Authorization"),
             "type": self.headers.get("Content-Type"), "cookie": self.headers.get("Cookie"),
             "agent": self.headers.get("User-Agent"), "length": self.headers.get("Content-Length"),
             "custom": self.headers.get("X-Velmora-Test")})
        if self.server.name == "proxy":
            self.answer(200, b"via proxy " + self.path.encode())
            return
        path, _, query = self.path.partition("?")
        parts = path.strip("/").split("/")
        what = parts[0]
        try:
            if what == "r":
                self.answer(int(parts[1]), b"moved", [("Location", urllib.parse.unquote(parts[2]))])
            elif what == "loc":
                self.answer(int(parts[1]), b"moved", [("Location", urllib.parse.unquote(query))])
            elif what == "count":
                left = int(parts[1])
                if left:
                    self.answer(302, b"moved", [("Location", "/count/%d" % (left - 1))])
                else:
                    self.answer(200, b"counted")
            elif what == "status":
                self.answer(int(parts[1]), b"status " + parts[1].encode())
            elif what == "cookie":
                self.answer(200, b"cookie", [("Set-Cookie", "session=secret; Path=/"), ("Set-Cookie", "b=2")])
            elif what == "auth":
                if self.headers.get("Authorization") == "Bearer good":
                    self.answer(200, b"welcome")
                else:
                    self.answer(401, b"who are you", [("WWW-Authenticate", "Bearer")])
            elif what == "headers":
                self.answer(200, b"h", [("X-One", "1"), ("X-Two", "a"), ("X-Two", "b")])
            elif what == "drip":
                count, pause = int(parts[1]), int(parts[2]) / 1000
                self.send_response(200)
                self.send_header("Content-Length", str(count))
                self.end_headers()
                for _ in range(count):
                    self.wfile.write(b"d")
                    self.wfile.flush()
                    time.sleep(pause)
            elif what == "bomb":
                # /bomb/<MiB>: that many MiB of zeros as gzip, about a thousandth of the size.
                packer = zlib.compressobj(9, zlib.DEFLATED, 16 + zlib.MAX_WBITS)
                zeros = b"\0" * (1024 * 1024)
                packed = b"".join(packer.compress(zeros) for _ in range(int(parts[1]))) + packer.flush()
                self.answer(200, packed, [("Content-Encoding", "gzip"), ("Content-Type", "application/json")])
            elif what == "big":
                # /big/<bytes>/<"length" or "chunked">: a body of that size, announced or not.
                size = int(parts[1])
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                if parts[2] == "length":
                    self.send_header("Content-Length", str(size))
                else:
                    self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                for at in range(0, size, 65536):
                    piece = b" " * min(65536, size - at)
                    self.wfile.write(piece if parts[2] == "length" else b"%x\r\n%s\r\n" % (len(piece), piece))
                if parts[2] != "length":
                    self.wfile.write(b"0\r\n\r\n")
                self.wfile.flush()
            elif what == "flow":
                # /flow/<pieces>/<bytes a piece>/<ms between>: a body that keeps moving.
                count, size, pause = int(parts[1]), int(parts[2]), int(parts[3]) / 1000
                self.send_response(200)
                self.send_header("Content-Length", str(count * size))
                self.end_headers()
                for _ in range(count):
                    self.wfile.write(b"f" * size)
                    self.wfile.flush()
                    time.sleep(pause)
            elif what == "sized":
                # /sized/<told or "none">/<bytes>: a chunked body of that size, "X-Size" telling
                # the other number.
                size = int(parts[2])
                self.send_response(200)
                if parts[1] != "none":
                    self.send_header("X-Size", parts[1])
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                for at in range(0, size, 65536):
                    piece = b" " * min(65536, size - at)
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.write(b"0\r\n\r\n")
                self.wfile.flush()
            elif what == "promise":
                # /promise/<bytes>/<ms>: announces that many bytes, sends one, then waits and ends.
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", parts[1])
                self.end_headers()
                self.wfile.write(b" ")
                self.wfile.flush()
                time.sleep(int(parts[2]) / 1000)
                self.close_connection = True
            elif what == "stall":
                self.send_response(200)
                self.send_header("Content-Length", "2")
                self.end_headers()
                self.wfile.write(b"s")
                self.wfile.flush()
                time.sleep(int(parts[1]) / 1000)
                self.wfile.write(b"s")
            elif what in ("short", "reset"):
                # The status and a promise of 4000 bytes, then 144 of them and the connection goes:
                # closed as a proxy that gives up closes it, or reset.
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", "4000")
                self.end_headers()
                self.wfile.write(b'{"entries": [' + b" " * 130 + b"\n")
                self.wfile.flush()
                if what == "reset":
                    self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                else:
                    self.connection.shutdown(socket.SHUT_RDWR)
                self.connection.close()
                self.close_connection = True
            elif what == "chunked":
                # /chunked/<Content-Length or "none">: a whole chunked body of 40 bytes, the last
                # chunk and all, under a Content-Length of its own that says otherwise.
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Transfer-Encoding", "chunked")
                if parts[1] != "none":
                    self.send_header("Content-Length", parts[1])
                self.end_headers()
                for piece in (b'{"entries": [], ', b'"has_more": false}' + b" " * 6):
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.write(b"0\r\n\r\n")
                self.wfile.flush()
            elif what == "packed":
                # /packed/<encoding>/<seed>/<size>: bytes of the seed, some runs and some noise,
                # packed by Python at a level and in members of the seed's choosing; the plain
                # bytes' length and SHA-256 travel in headers for the reader to check against.
                encoding, seed, size = parts[1], int(parts[2]), int(parts[3])
                rnd = random.Random(seed)
                plain = bytearray()
                while len(plain) < size:
                    piece = rnd.randrange(1, 5000)
                    plain += bytes([rnd.randrange(256)]) * piece if rnd.random() < 0.5 else rnd.randbytes(piece)
                plain = bytes(plain[:size])
                level = rnd.randrange(0, 10)
                if encoding == "gzip":
                    cut = rnd.randrange(0, size + 1) if rnd.random() < 0.3 else size
                    packed = gzip.compress(plain[:cut], level) + (gzip.compress(plain[cut:], level) if cut < size else b"")
                else:
                    packed = zlib.compress(plain, level)
                self.answer(200, packed, [("Content-Encoding", encoding), ("X-Plain-Length", str(size)),
                                          ("X-Plain-Sha256", hashlib.sha256(plain).hexdigest())])
            elif what in ("gzip", "deflate"):
                # Packed by Python's gzip and zlib; /<encoding>/<how>/<plain bytes in hundreds>.
                plain = bytes(range(256)) * int(parts[3]) if len(parts) > 3 else b"unpacked " * 100
                packed = gzip.compress(plain) if what == "gzip" else zlib.compress(plain)
                if parts[1] == "bad":  # the stream's blocks spoilt
                    packed = packed[:12] + bytes(b ^ 0x5A for b in packed[12:-8]) + packed[-8:]
                elif parts[1] == "cut":  # the stream stops half-way
                    packed = packed[:len(packed) // 2]
                elif parts[1] == "members":  # two gzip members, one after the other
                    packed = gzip.compress(plain[:100]) + gzip.compress(plain[100:])
                self.answer(200, packed, [("Content-Encoding", what)])
            elif what == "slow":
                time.sleep(int(parts[1]) / 1000)
                self.answer(200, b"slow")
            elif what == "huge":
                self.send_response(200)
                self.send_header("Content-Length", str(600 * 1024 * 1024))
                self.end_headers()
                for _ in range(50):
                    self.wfile.write(b"\0" * 65536)
                    self.wfile.flush()
                    time.sleep(0.1)
            elif what == "echo":
                self.answer(200, (self.command + " " + self.path + " " + body.decode()).encode())
            else:
                self.answer(200, b"end")
        except OSError:
            self.close_connection = True

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = handle_any

context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(certificate, key)

class Server(ThreadingHTTPServer):
    daemon_threads = True
    def __init__(self, name, address, family=socket.AF_INET, tls=False):
        self.name, self.tls, self.address_family = name, tls, family
        super().__init__(address, Handler)
    def finish_request(self, request, address):
        if self.tls:
            try:
                request = context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError) as error:
                log({"server": self.name, "tlsError": str(error)})
                return
        self.RequestHandlerClass(request, address, self)

servers = [Server("a", ("127.0.0.1", 0)), Server("b", ("127.0.0.1", 0)), Server("tls", ("127.0.0.1", 0), tls=True),
           Server("v6", ("::1", 0), socket.AF_INET6), Server("proxy", ("127.0.0.1", 0))]
for server in servers:
    threading.Thread(target=server.serve_forever, daemon=True).start()
log({"ready": True, **{server.name: server.server_address[1] for server in servers}})
sys.stdin.read()
os._exit(0)
)PY";

// A Python server that the test starts itself: it runs until the test goes, and everything it
// prints is one JSON object a line, the first of which says it is ready (with its ports).
class PythonServer {
public:
    // Starts nothing; launch must succeed before ports holds anything or a wait can find a line.
    PythonServer() = default;
    // The object owns a running child and its destructor ends it, so there must not be a second
    // owner.
    PythonServer(const PythonServer &) = delete;
    PythonServer &operator=(const PythonServer &) = delete;

    // Starts python3 with the arguments; empty when it came up, else what failed.
    QString launch(const QStringList &arguments)
    {
        // The script's stderr goes straight to the test's own stderr. A Python traceback is
        // therefore visible in the test output and cannot get between the JSON lines on stdout.
        // The mode has to be set before start to apply to this child.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("/usr/bin/python3"), arguments);
        // This only proves that the interpreter was executed. A script that fails on its first
        // line still passes here and is caught by the wait for the ready line below.
        if (!process.waitForStarted(10000))
            return QStringLiteral("python3 did not start");
        // The order matters: first() may only be called once waitFor has confirmed that the list
        // holds a line. A first line that is not a JSON object, or has no "ready", reads as false
        // and counts as a failed start.
        if (!waitFor(1, 20000) || !seen.first().value("ready").toBool())
            return QStringLiteral("the server did not come up");
        // Taking the ready line out of the list keeps it from turning up among the requests that
        // take() returns. Any lines that came in behind it stay in the list.
        ports = seen.takeFirst();
        return {};
    }

    ~PythonServer()
    {
        // The script's main thread blocks in sys.stdin.read(). Closing the channel gives it end of
        // file, and it then leaves through os._exit, which does not wait for handlers that are
        // still sleeping or sending.
        process.closeWriteChannel();
        // A script that does not end when its stdin closes is killed after five seconds, so it
        // cannot outlive the test.
        if (!process.waitForFinished(5000))
            process.kill();
        // After a kill this waits for the process to be gone before QProcess itself is destroyed.
        // When the child had already finished, the call returns at once.
        process.waitForFinished(5000);
    }

    // Reads what the server has logged so far, waiting up to timeoutMs for at least count lines.
    bool waitFor(int count, int timeoutMs = 10000)
    {
        QElapsedTimer clock;
        clock.start();
        // Each round reads, splits and only then looks at the count and the clock, so lines
        // already at hand are found even with a timeout of 0.
        for (;;) {
            // A read may stop in the middle of a line, so new bytes are appended to what the last
            // round, or the last call, left over.
            pending += process.readAllStandardOutput();
            qsizetype end;
            // Only whole lines are parsed. With {"a":1} and a newline in the buffer, end is 7:
            // seven bytes are parsed and eight removed, the newline included. Text that is not a
            // JSON object becomes an empty object and still counts as a line.
            while ((end = pending.indexOf('\n')) >= 0) {
                seen.append(QJsonDocument::fromJson(pending.first(end)).object());
                pending.remove(0, end + 1);
            }
            // The count is compared with all lines not yet taken, not with those that arrived
            // during this call. On a timeout the lines found so far stay in the list for the next
            // call.
            if (seen.size() >= count || clock.elapsed() > timeoutMs)
                return seen.size() >= count;
            // This lets QProcess fetch output without an event loop, in short slices so that the
            // clock is checked again. The calling thread's event loop does not run meanwhile, so a
            // client that depends on it makes no progress during the wait.
            process.waitForReadyRead(50);
        }
    }

    // The requests logged since the last take, after a short wait for stragglers.
    QList<QJsonObject> take(int atLeast = 0)
    {
        // The result is not checked: if fewer lines arrive within the default ten seconds, the
        // caller gets a shorter list and has to check its size.
        waitFor(atLeast);
        // Asking for one line more than is held makes this wait the full 150 ms when nothing
        // comes. With 3 lines held it waits for a fourth and returns as soon as that one is in,
        // without waiting for a fifth.
        waitFor(int(seen.size()) + 1, 150);
        QList<QJsonObject> taken;
        // The swap empties the list, so no line is handed out twice. A half-received line remains
        // in pending and shows up in a later take.
        taken.swap(seen);
        return taken;
    }

    QProcess process;
    // The whole ready object, with server names as keys and port numbers as values; empty until
    // launch has succeeded.
    QJsonObject ports;
    // Parsed lines in order of arrival that nobody has taken yet. Besides requests, it can hold a
    // "tlsError" line, which has no method or path, when a TLS handshake failed.
    QList<QJsonObject> seen;
    // Bytes after the last newline, the start of a line still to be completed.
    QByteArray pending;
};

// Adds the certificate and the named ports to the process handling of its base. The folder given
// to start has to exist until the script has loaded both files, which it does before its ready
// line.
class HttpFake : public PythonServer {
public:
    // Makes a self-signed certificate for 127.0.0.1 and localhost in folder and starts the server;
    // empty when all went well, else what failed. Another script may stand in for the transport's
    // server: it gets the same two arguments, logs the same way and first logs its "ready" line.
    QString start(const QString &folder, const char *script = httpFakeScript)
    {
        // Clients check an address against the IP entries of subjectAltName and a name against the
        // DNS ones, so both are listed. The -nodes option leaves the key unencrypted, since the
        // script loads it without a passphrase.
        if (!runOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                         "-nodes", "-keyout", "server.key", "-out", "server.pem", "-days", "2", "-subj",
                         "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"},
                        folder))
            return QStringLiteral("openssl req -x509 failed");
        certificate = folder + QStringLiteral("/server.pem");
        // With -c Python takes the program text from the command line and sets sys.argv[0] to
        // "-c", so the certificate arrives as sys.argv[1] and the key as sys.argv[2]. Their order
        // must match what the script reads.
        return launch({QStringLiteral("-c"), QString::fromUtf8(script), certificate,
                       folder + QStringLiteral("/server.key")});
    }

    // Takes the names the script gives its servers: "a", "b", "tls", "v6" and "proxy". An unknown
    // name, or a call before start has succeeded, gives 0.
    int port(const char *server) const { return ports.value(QLatin1String(server)).toInt(); }

    // Path of the PEM file, empty until openssl has succeeded. The certificate is self-signed, so
    // a client that verifies its peer must be told to trust this file before it can reach the
    // "tls" port.
    QString certificate;
};

} // namespace velm::testing
