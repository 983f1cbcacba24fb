/*
 * Runs the image fetcher against a real HTTP and HTTPS server: a Python child process that listens
 * on loopback addresses and reports what it receives as lines of JSON on its standard output. The
 * one-time setup makes a throwaway certificate authority and server certificate, starts the server
 * and waits for a ready line that carries the two ports. After that the lines collect in a shared
 * list, emptied before each test, so a test can compare what the fetcher returned with what
 * reached the server. A lookup function in the options takes the place of DNS and maps names to
 * loopback or private addresses.
 */
#include "jobs/remoteimagefetcher.h"
#include "jobs/webimages.h"
#include "tests/opensslrun.h"
#include "tests/testmain.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

namespace tst_remoteimagefetcher {

namespace {

using velm::storage::RemoteImageError;
using velm::storage::RemoteImageFetcher;
using velm::storage::RemoteImageResult;
using velm::testing::runOpenssl;

// A threaded server on 127.0.0.1 (plain http) and on one port of both 127.0.0.1 and 127.0.0.2
// (https with a certificate for img.example.org and both.example.org from a test authority). It
// prints one JSON line per request it sees: path, Host, SNI, the local address and the cookies.
const char *const serverScript = R"PY(
import json, os, socket, ssl, sys, threading, time, urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

certificate, key = sys.argv[1], sys.argv[2]
PNG = bytes.fromhex("89504e470d0a1a0a") + b"\0" * 92
lock = threading.Lock()

def log(entry):
    with lock:
        sys.stdout.write(json.dumps(entry) + "\n")
        sys.stdout.flush()

class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=(), length=True):
        self.send_response(status)
        self.send_header("Set-Cookie", "session=secret; Path=/")
        for name, value in headers:
            self.send_header(name, value)
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def do_GET(self):
        log({"path": self.path, "host": self.headers.get("Host"), "sni": getattr(self.connection, "velm_sni", None),
             "local": self.connection.getsockname()[0], "cookie": self.headers.get("Cookie"),
             "accept": self.headers.get("Accept"), "agent": self.headers.get("User-Agent"),
             "tls": isinstance(self.connection, ssl.SSLSocket)})
        path, _, query = self.path.partition("?")
        parts = path.strip("/").split("/")
        what = parts[0]
        if what == "img.png":
            self.answer(200, PNG, [("Content-Type", "image/png")])
        elif what == "redirect":
            left = int(parts[1])
            if left == 0:
                self.answer(200, PNG, [("Content-Type", "image/png")])
            else:
                self.answer(302, b"moved", [("Location", "/redirect/%d" % (left - 1))])
        elif what == "noloc":
            self.answer(302, b"moved")
        elif what == "relative":
            self.answer(301, b"moved", [("Location", "img.png")])
        elif what == "to":
            self.answer(307, b"moved", [("Location", urllib.parse.unquote(query))])
        elif what == "size":
            self.answer(200, PNG + b"\0" * (int(parts[1]) - len(PNG)), [("Content-Type", "image/png")])
        elif what == "grow":
            self.answer(200, PNG + b"\0" * (int(parts[1]) - len(PNG)), [("Content-Type", "image/png")], length=False)
            self.close_connection = True
        elif what == "stall":
            time.sleep(8)
        elif what == "trickle":
            self.send_response(200)
            self.send_header("Content-Length", "900")
            self.end_headers()
            self.wfile.write(PNG)
            try:
                for _ in range(80):
                    time.sleep(0.1)
                    self.wfile.write(b"\0")
                    self.wfile.flush()
            except OSError:
                pass
            self.close_connection = True
        elif what == "html":
            self.answer(200, b"<!doctype html><title>Not found</title><p>Sorry", [("Content-Type", "image/png")])
        elif what == "empty":
            self.answer(200)
        elif what == "status":
            self.answer(int(parts[1]), b"nope")
        elif what == "cut":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(PNG + b"\0" * 300)
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
            self.close_connection = True
        else:
            self.answer(404, b"nope")

context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(certificate, key)
def remember_name(connection, name, context):
    connection.velm_sni = name
context.sni_callback = remember_name

class TlsServer(ThreadingHTTPServer):
    daemon_threads = True
    def finish_request(self, request, address):
        try:
            request = context.wrap_socket(request, server_side=True)
        except (ssl.SSLError, OSError) as error:
            log({"tlsError": str(error), "local": self.server_address[0]})
            return
        self.RequestHandlerClass(request, address, self)

class PlainServer(ThreadingHTTPServer):
    daemon_threads = True

def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()

plain = PlainServer(("127.0.0.1", 0), Handler)
serve(plain)
secure = None
for port in (8443, 0, 0, 0, 0):
    try:
        first = TlsServer(("127.0.0.2", port), Handler)
        second = TlsServer(("127.0.0.1", first.server_address[1]), Handler)
        secure = (first, second)
        break
    except OSError:
        try:
            first.server_close()
        except Exception:
            pass
for server in secure:
    serve(server)
log({"ready": True, "http": plain.server_address[1], "https": secure[0].server_address[1]})
sys.stdin.read()
os._exit(0)
)PY";

} // namespace

// The certificates, the server process and its ports last for the whole run, while the list of
// logged entries is reset between tests. Completions and server output both arrive through the
// event loop, so the tests wait by running it and never by sleeping.
class TestRemoteImageFetcher : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void fetches_data();
    void fetches();
    void pinnedToTheApprovedAddress();
    void certificateCheckedAgainstTheName();
    void noCookiesReturn();
    void hostHeader();
    void refusalsAnswerAtOnce();
    void destroyedFetcherReportsNothing();

private:
    RemoteImageFetcher::Options options() const;
    RemoteImageResult fetch(RemoteImageFetcher &fetcher, const QString &address);
    QString expand(QString text) const;
    QList<QJsonObject> requests() const;

    // Holds the keys and certificates. It is declared before the server process and therefore
    // destroyed after it.
    QTemporaryDir folder;
    QProcess server;
    // Parsed output lines in order of arrival: the ready line, one entry per request, and an entry
    // without a path for each failed TLS handshake.
    QList<QJsonObject> seen;
    // The unfinished end of the server's output, kept until the rest of its line arrives.
    QByteArray pending;
    // Both ports stay 0 until the ready line has been read. The system picks the plain port; for
    // TLS the script tries 8443 first.
    int httpPort = 0;
    int httpsPort = 0;
};

// The steps build on each other: the authority signs the server's certificate, the server needs
// that certificate to start, and the ports are known only once it runs. If a check fails here, Qt
// Test runs none of the tests.
void TestRemoteImageFetcher::initTestCase()
{
    QVERIFY(folder.isValid());
    const QString dir = folder.path();
    // The authority's certificate is self-signed and marked as one that may sign others, which
    // verifiers demand of an issuer. With -nodes the keys have no passphrase, so nothing stops to
    // ask for one.
    QVERIFY(runOpenssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                        "-keyout", "ca.key", "-out", "ca.pem", "-days", "2", "-subj", "/CN=Velmora Test CA",
                        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign"},
                       dir));
    // This makes only the server's key and a signing request; the certificate itself comes from
    // the x509 call further down.
    QVERIFY(runOpenssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                        "server.key", "-out", "server.csr", "-subj", "/CN=img.example.org"},
                       dir));
    // Clients match the host name against subjectAltName, so both names served over https are
    // listed. wrong.example.org is absent, and certificateCheckedAgainstTheName() depends on that.
    QFile extensions(dir + QStringLiteral("/server.ext"));
    QVERIFY(extensions.open(QIODevice::WriteOnly));
    extensions.write("subjectAltName=DNS:img.example.org,DNS:both.example.org\n");
    // Closing writes out the buffered text. openssl is another process and could otherwise read an
    // empty file.
    extensions.close();
    QVERIFY(runOpenssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                        "-out", "server.pem", "-days", "2", "-extfile", "server.ext"},
                       dir));

    // Only the test authority is trusted, so the certificate check cannot pass by accident.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // This replaces the whole list of authorities, so the system's own are gone as well.
    tls.setCaCertificates(QSslCertificate::fromPath(dir + QStringLiteral("/ca.pem")));
    // The default applies to the whole process and is used by requests that bring no TLS
    // configuration of their own, so it must be set before the first https fetch.
    QSslConfiguration::setDefaultConfiguration(tls);

    // Output comes in chunks of any size. A chunk with one and a half lines adds one entry and
    // leaves the half in pending, to be completed by the next read.
    connect(&server, &QProcess::readyReadStandardOutput, this, [this] {
        pending += server.readAllStandardOutput();
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            seen.append(QJsonDocument::fromJson(pending.first(end)).object());
            // The extra byte is the newline. If it stayed, indexOf() would find it at 0 on every
            // turn and the loop would never end.
            pending.remove(0, end + 1);
        }
    });
    // Python's error output goes straight to the test's own, so a traceback is visible but never
    // mixes with the JSON lines.
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // With -c the script is passed as text, and the two paths after it become sys.argv[1] and
    // sys.argv[2]: first the certificate, then its key.
    server.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromLatin1(serverScript), dir + QStringLiteral("/server.pem"),
                  dir + QStringLiteral("/server.key")});
    QVERIFY(server.waitForStarted(10000));
    // A started process doesn't have its ports open yet. The script logs the ready line after all
    // its listeners exist, and this macro runs the event loop that delivers it.
    QTRY_VERIFY_WITH_TIMEOUT(!seen.isEmpty(), 20000);
    QVERIFY(seen.first().value("ready").toBool());
    httpPort = seen.first().value("http").toInt();
    httpsPort = seen.first().value("https").toInt();
}

// The script's main thread blocks on reading stdin, so closing that channel makes it exit. If it
// takes longer than five seconds it is killed, and the second wait lets the process end before the
// QProcess object goes away. After a normal exit that wait returns at once.
void TestRemoteImageFetcher::cleanupTestCase()
{
    server.closeWriteChannel();
    if (!server.waitForFinished(5000))
        server.kill();
    server.waitForFinished(5000);
}

// Qt Test calls this before each test function and each data row. The first call also removes the
// ready line, so request counts start from nothing.
void TestRemoteImageFetcher::init()
{
    seen.clear();
}

// The limits are sized to the paths the server script offers, and the lookup covers the names used
// in the tests.
RemoteImageFetcher::Options TestRemoteImageFetcher::options() const
{
    RemoteImageFetcher::Options options;
    // The size and grow paths probe this limit at 1000 and 1001 bytes. The cut and trickle paths
    // declare 1000 and 900, both within it, so they fail for another reason than size.
    options.maxBytes = 1000;
    // Keeps the plain server usable. A fetcher with default options turns an http address into
    // https, as the last check of refusalsAnswerAtOnce() shows.
    options.allowLoopbackHttp = true;
    options.loopbackIsPublicForTesting = true;
    // The stall path is silent for 8 seconds, so no status ever arrives. The trickle path sends a
    // byte every 100 ms and never pauses for 700 ms, yet it would go on for 8 seconds, so the 1500
    // ms limit has to end it.
    options.idleTimeoutMs = 700;
    options.requestTimeoutMs = 1500;
    options.lookupForTesting = [](const QString &name) -> QList<QHostAddress> {
        if (name == QLatin1String("img.example.org") || name == QLatin1String("wrong.example.org"))
            return {QHostAddress(QStringLiteral("127.0.0.2"))};
        if (name == QLatin1String("both.example.org"))
            return {QHostAddress(QStringLiteral("127.0.0.2")), QHostAddress(QStringLiteral("127.0.0.1"))};
        if (name == QLatin1String("mixed.example.org"))
            return {QHostAddress(QStringLiteral("127.0.0.2")), QHostAddress(QStringLiteral("10.0.0.1"))};
        if (name == QLatin1String("private.example.org"))
            return {QHostAddress(QStringLiteral("192.168.1.1"))};
        if (name == QLatin1String("v6private.example.org"))
            return {QHostAddress(QStringLiteral("fd00::1"))};
        return {};
    };
    return options;
}

// Ports are known only at run time, so the data rows use placeholders: %H and %S for a scheme,
// host and port, %P and %Q for a bare port. With httpPort at 40000, %H/img.png becomes img.png on
// port 40000 of 127.0.0.1. None of the four letters is a hex digit, so no percent-encoded byte can
// be taken for a placeholder.
QString TestRemoteImageFetcher::expand(QString text) const
{
    text.replace(QLatin1String("%H"), QStringLiteral("http://127.0.0.1:%1").arg(httpPort));
    text.replace(QLatin1String("%S"), QStringLiteral("https://img.example.org:%1").arg(httpsPort));
    text.replace(QLatin1String("%P"), QString::number(httpsPort));
    text.replace(QLatin1String("%Q"), QString::number(httpPort));
    return text;
}

// Makes the asynchronous fetch look like a blocking call. An address that allowedUrl() turns down
// never reaches the fetcher's fetch() and gives a refused result with an empty url. If no
// completion comes within 20 seconds, the error is -1.
RemoteImageResult TestRemoteImageFetcher::fetch(RemoteImageFetcher &fetcher, const QString &address)
{
    std::optional<RemoteImageResult> result;
    const std::optional<QUrl> url = fetcher.allowedUrl(address);
    if (!url) {
        RemoteImageResult refused;
        refused.error = int(RemoteImageError::refused);
        return refused;
    }
    // The completion must run exactly once. A failed check macro would only return from the
    // lambda, whereas qFatal() ends the program at the second call.
    fetcher.fetch(*url, [&result](const RemoteImageResult &got) {
        if (result)
            qFatal("completion called twice");
        result = got;
    });
    if (!QTest::qWaitFor([&result] { return result.has_value(); }, 20000))
        return {-1, {}, 0, {}, 0};
    // Give the server's log lines time to arrive.
    QTest::qWait(50);
    return *result;
}

// The ready line and failed handshakes have no path, so a connection that broke off during TLS
// isn't counted as a request.
QList<QJsonObject> TestRemoteImageFetcher::requests() const
{
    QList<QJsonObject> list;
    for (const QJsonObject &entry : seen)
        if (entry.contains(QLatin1String("path")))
            list.append(entry);
    return list;
}

// In each row, status is the last HTTP status received, or 0 if no answer came, and requests is
// the number the server should have logged, redirects included.
void TestRemoteImageFetcher::fetches_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("finalUrl"); // empty: the address itself; "-": none (refused before fetching)

    const int none = int(RemoteImageError::none), refused = int(RemoteImageError::refused),
              notAnImage = int(RemoteImageError::notAnImage), tooLarge = int(RemoteImageError::tooLarge),
              tooMany = int(RemoteImageError::tooManyRedirects), failed = int(RemoteImageError::failed),
              transient = int(RemoteImageError::transient);
    QTest::newRow("plain http on loopback") << "%H/img.png" << none << 200 << 1 << "";
    QTest::newRow("https by name") << "%S/img.png" << none << 200 << 1 << "";
    // The path counts down from 5 to 0, which makes five redirects and six requests, the last
    // answered with the picture.
    QTest::newRow("five redirects") << "%H/redirect/5" << none << 200 << 6 << "%H/redirect/0";
    // The requests run from 6 down to 1, again six. The answer to the last one is the sixth
    // redirect, which isn't followed: the result keeps its status 302 and reports the target that
    // was never requested, redirect/0.
    QTest::newRow("six redirects") << "%H/redirect/6" << tooMany << 302 << 6 << "%H/redirect/0";
    QTest::newRow("redirect without location") << "%H/noloc" << failed << 302 << 1 << "";
    QTest::newRow("relative location") << "%H/relative" << none << 200 << 2 << "%H/img.png";
    // The location names the TLS port with an http scheme. The fetcher changes the scheme and
    // keeps the port, so the second request succeeds over https.
    QTest::newRow("http location fetched over https")
        << "%S/to?http://img.example.org:%P/img.png" << none << 200 << 2 << "%S/img.png";
    QTest::newRow("location to another loopback address") << "%H/to?http://127.0.0.2:%Q/img.png" << refused << 307
                                                           << 1 << "";
    // A target that is refused by its text alone leaves the reported url at the address that sent
    // the redirect.
    QTest::newRow("location to a private address") << "%H/to?https://10.0.0.1/img.png" << refused << 307 << 1 << "";
    QTest::newRow("location to a private name") << "%H/to?https://private.example.org/img.png" << refused << 307 << 1
                                                << "https://private.example.org/img.png";
    QTest::newRow("location to localhost") << "%H/to?https://localhost/img.png" << refused << 307 << 1 << "";
    QTest::newRow("location to ftp") << "%H/to?ftp://img.example.org/img.png" << refused << 307 << 1 << "";
    QTest::newRow("name with a private address") << "https://private.example.org/img.png" << refused << 0 << 0 << "";
    QTest::newRow("name with a private ipv6 address") << "https://v6private.example.org/img.png" << refused << 0 << 0
                                                      << "";
    QTest::newRow("one private address among public ones")
        << "https://mixed.example.org:%P/img.png" << refused << 0 << 0 << "";
    // An empty lookup can be a passing network problem, so it counts as transient and not as
    // refused.
    QTest::newRow("failed lookup") << "https://missing.example.org/img.png" << transient << 0 << 0 << "";
    QTest::newRow("private address literal") << "https://10.1.2.3/img.png" << refused << 0 << 0 << "-";
    QTest::newRow("exactly the limit") << "%H/size/1000" << none << 200 << 1 << "";
    // The Content-Length header already gives this one away, whereas the grow rows send no length,
    // so there the excess shows only by counting the bytes that arrive.
    QTest::newRow("declared one byte over") << "%H/size/1001" << tooLarge << 200 << 1 << "";
    QTest::newRow("undeclared, exactly the limit") << "%H/grow/1000" << none << 200 << 1 << "";
    QTest::newRow("undeclared, one byte over") << "%H/grow/1001" << tooLarge << 200 << 1 << "";
    QTest::newRow("stall") << "%H/stall" << transient << 0 << 1 << "";
    QTest::newRow("trickle past the total") << "%H/trickle" << transient << 200 << 1 << "";
    // The server labels this page image/png, so the verdict has to come from the bytes and not
    // from the header.
    QTest::newRow("html") << "%H/html" << notAnImage << 200 << 1 << "";
    QTest::newRow("empty") << "%H/empty" << notAnImage << 200 << 1 << "";
    // The server declares 1000 bytes, sends 400 and shuts the connection. A short body is worth
    // another try, so the error is transient even though the status was 200.
    QTest::newRow("body cut midway") << "%H/cut" << transient << 200 << 1 << "";
    // These statuses are taken as final answers, so the error is failed.
    for (int status : {404, 401, 410, 400, 403})
        QTest::addRow("status %d", status) << QStringLiteral("%H/status/%1").arg(status) << failed << status << 1 << "";
    // Timeouts, rate limits and server errors may pass with time, so these are transient even
    // though three of them are 4xx codes.
    for (int status : {408, 425, 429, 500, 503, 599})
        QTest::addRow("status %d", status) << QStringLiteral("%H/status/%1").arg(status) << transient << status << 1
                                           << "";
}

// Each row gets a new fetcher, so no connection or other state carries over from the row before.
void TestRemoteImageFetcher::fetches()
{
    QFETCH(QString, address);
    QFETCH(int, error);
    QFETCH(int, status);
    // This local variable hides the member function of the same name, which is why the calls below
    // are written with this->.
    QFETCH(int, requests);
    QFETCH(QString, finalUrl);
    RemoteImageFetcher fetcher(options());
    const RemoteImageResult result = fetch(fetcher, expand(address));
    QCOMPARE(result.error, error);
    QCOMPARE(result.httpStatus, status);
    // An answer that ends with the connection's close can reach Qt's HTTP client together with
    // the close; on a busy machine the client then sent the same GET once more (seen twice in
    // full test runs). One more request for the same address is Qt's, not the fetcher's.
    const bool endsWithClose = address.contains(QLatin1String("/grow/"));
    if (endsWithClose && this->requests().size() == requests + 1)
        QCOMPARE(this->requests().last().value("path"), this->requests().first().value("path"));
    else
        QCOMPARE(this->requests().size(), requests);
    // A dash stands for an empty url, an empty column for the address itself, and other text is
    // expanded the same way as an address.
    QCOMPARE(result.url.toString(), finalUrl == QLatin1String("-") ? QString() : expand(finalUrl.isEmpty() ? address : finalUrl));
    if (error == int(RemoteImageError::none)) {
        // The kind is sniffed again from the returned bytes, so a result whose kind and bytes
        // disagree would fail here.
        QCOMPARE(velm::webimages::sniffImageKind(result.bytes), velm::webimages::ImageKind::png);
        QCOMPARE(result.kind, int(velm::webimages::ImageKind::png));
        QVERIFY(result.bytes.size() <= 1000);
    } else {
        // A failure hands back no bytes, not even after part of a body has arrived, as in the cut
        // and trickle rows.
        QVERIFY(result.bytes.isEmpty());
    }
    // This covers each hop of a redirect chain, since every request must carry the same two
    // headers.
    for (const QJsonObject &request : this->requests()) {
        QCOMPARE(request.value("accept").toString(),
                 QStringLiteral("image/png,image/jpeg,image/gif,image/webp,image/heic;q=0.9"));
        QCOMPARE(request.value("agent").toString(), QStringLiteral("Velmora"));
    }
}

// The connection must go to the first approved address, while SNI and the Host header still carry
// the name. Dialling by name would leave the choice between the two addresses to a later lookup.
void TestRemoteImageFetcher::pinnedToTheApprovedAddress()
{
    // The name resolves to 127.0.0.2 first and 127.0.0.1 second; the same port listens on both.
    RemoteImageFetcher fetcher(options());
    const RemoteImageResult result = fetch(fetcher, expand("https://both.example.org:%P/img.png"));
    QCOMPARE(result.error, int(RemoteImageError::none));
    const QList<QJsonObject> list = requests();
    QCOMPARE(list.size(), 1);
    QCOMPARE(list[0].value("local").toString(), QStringLiteral("127.0.0.2"));
    QVERIFY(list[0].value("tls").toBool());
    QCOMPARE(list[0].value("sni").toString(), QStringLiteral("both.example.org"));
    QCOMPARE(list[0].value("host").toString(), expand("both.example.org:%P"));
    // The script falls back to a free port if 8443 is taken, so this literal check can't be made
    // on every machine.
    if (httpsPort == 8443)
        QVERIFY(list[0].value("host").toString().endsWith(QLatin1String(":8443")));
    else
        qWarning("port 8443 was taken; the Host header was checked with port %d", httpsPort);
}

// The client gives up during the handshake, so there is no HTTP status and the server never sees a
// request.
void TestRemoteImageFetcher::certificateCheckedAgainstTheName()
{
    // wrong.example.org resolves to the same server, whose certificate does not name it.
    RemoteImageFetcher fetcher(options());
    const RemoteImageResult result = fetch(fetcher, expand("https://wrong.example.org:%P/img.png"));
    QCOMPARE(result.error, int(RemoteImageError::failed));
    QCOMPARE(result.httpStatus, 0);
    QVERIFY(requests().isEmpty());
    // The entry that arrives is the server's record of the failed handshake. It can come after the
    // completion, hence the wait, and it proves that a connection was made, so the failure wasn't
    // an early refusal.
    QTRY_VERIFY(!seen.isEmpty());
    QCOMPARE(seen.last().value("local").toString(), QStringLiteral("127.0.0.2"));
}

// One fetcher makes all four downloads, so a cookie it kept from one would show up in the next.
void TestRemoteImageFetcher::noCookiesReturn()
{
    // Every answer sets a cookie; neither the redirects nor a second download send it back.
    RemoteImageFetcher fetcher(options());
    QCOMPARE(fetch(fetcher, expand("%S/redirect/2")).error, int(RemoteImageError::none));
    QCOMPARE(fetch(fetcher, expand("%S/img.png")).error, int(RemoteImageError::none));
    QCOMPARE(fetch(fetcher, expand("%H/redirect/1")).error, int(RemoteImageError::none));
    QCOMPARE(fetch(fetcher, expand("%H/img.png")).error, int(RemoteImageError::none));
    const QList<QJsonObject> list = requests();
    // Three requests for redirect/2, two for redirect/1 and one for each of the two direct
    // pictures.
    QCOMPARE(list.size(), 7);
    // The server logs null for an absent header. isNull() is false for a key that isn't in the
    // entry at all, so this also proves that the field was logged.
    for (const QJsonObject &request : list)
        QVERIFY2(request.value("cookie").isNull(), qPrintable(request.value("cookie").toString()));
}

// The port appears only if the url spells it out, and then even if it is the default 443.
// International names are sent in their ASCII form, and IPv6 addresses in brackets and lower case.
void TestRemoteImageFetcher::hostHeader()
{
    QCOMPARE(velm::storage::hostHeader(QUrl("https://img.example.org/a.png")), QByteArray("img.example.org"));
    QCOMPARE(velm::storage::hostHeader(QUrl("https://img.example.org:8443/a.png")),
             QByteArray("img.example.org:8443"));
    QCOMPARE(velm::storage::hostHeader(QUrl("https://img.example.org:443/a.png")), QByteArray("img.example.org:443"));
    QCOMPARE(velm::storage::hostHeader(QUrl(QString::fromUtf8("https://bücher.example:8443/"))),
             QByteArray("xn--bcher-kva.example:8443"));
    QCOMPARE(velm::storage::hostHeader(QUrl("https://[2001:db8::1]/a.png")), QByteArray("[2001:db8::1]"));
    QCOMPARE(velm::storage::hostHeader(QUrl("https://[2001:DB8::1]:8443/a.png")), QByteArray("[2001:db8::1]:8443"));
}

// These calls skip allowedUrl(), so fetch() has to make the check itself. No event loop runs
// between the call and the check of called, so the completion must have run before fetch()
// returned.
void TestRemoteImageFetcher::refusalsAnswerAtOnce()
{
    RemoteImageFetcher fetcher(options());
    for (const char *address : {"https://10.0.0.1/a.png", "https://localhost/a.png", "https:///a.png"}) {
        bool called = false;
        fetcher.fetch(QUrl(QLatin1String(address)), [&called](const RemoteImageResult &result) {
            called = true;
            QCOMPARE(result.error, int(RemoteImageError::refused));
        });
        QVERIFY2(called, address);
    }
    // The program's own fetcher allows no loopback address at all.
    RemoteImageFetcher plain;
    QVERIFY(!plain.allowedUrl(expand("%H/img.png")));
    // The length is given because the array contains zero bytes, at which a plain C string would
    // end.
    QVERIFY(!plain.allowedAddress(QByteArray("\x7f\0\0\1", 4)));
    QVERIFY(plain.allowedAddress(QByteArray("\x08\x08\x08\x08", 4)));
    // The scheme becomes https, and the explicit port 80 goes along with the fragment.
    QCOMPARE(plain.allowedUrl("http://e.org:80/a.png#x")->toString(), QStringLiteral("https://e.org/a.png"));
}

void TestRemoteImageFetcher::destroyedFetcherReportsNothing()
{
    // Declared outside the block so that a completion arriving too late would still have a valid
    // variable to write to.
    bool called = false;
    {
        RemoteImageFetcher fetcher(options());
        fetcher.fetch(*fetcher.allowedUrl(expand("%H/stall")), [&called](const RemoteImageResult &) { called = true; });
        // Once the server has logged the request, the fetcher is destroyed with an answer still
        // outstanding, which is the case under test.
        QTRY_COMPARE(requests().size(), 1);
    }
    // Longer than the 700 ms idle limit, so a timer that outlived the fetcher would have fired by
    // now.
    QTest::qWait(1000);
    QVERIFY(!called);
}

VELM_TEST_MAIN(TestRemoteImageFetcher)

#include "tst_remoteimagefetcher.moc"

} // namespace tst_remoteimagefetcher
