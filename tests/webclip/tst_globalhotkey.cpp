// Under the xcb platform on a private X server: the hotkey is pressed with real key events sent
// through XTEST by xdotool, while another window has the focus.

#include "webclip/globalhotkey.h"

#include "notes/resourcelibrary.h"
#include "store/core/library.h"
#include "webclip/clipboardnote.h"

#include "tests/testmain.h"
#include "tests/xserver.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <dlfcn.h>

namespace tst_globalhotkey {

using velm::app::clipnote::GlobalHotkey;

namespace {

// Another X client, through Xlib found at run time (no X11 header reaches the other tests).
struct XDisplay;

struct OtherClient {
    OtherClient()
    {
        x11 = dlopen("libX11.so.6", RTLD_NOW);
        if (!x11)
            return;
        openDisplay = reinterpret_cast<decltype(openDisplay)>(dlsym(x11, "XOpenDisplay"));
        closeDisplay = reinterpret_cast<decltype(closeDisplay)>(dlsym(x11, "XCloseDisplay"));
        sync = reinterpret_cast<decltype(sync)>(dlsym(x11, "XSync"));
        grabKey = reinterpret_cast<decltype(grabKey)>(dlsym(x11, "XGrabKey"));
        keycode = reinterpret_cast<decltype(keycode)>(dlsym(x11, "XKeysymToKeycode"));
        defaultRoot = reinterpret_cast<decltype(defaultRoot)>(dlsym(x11, "XDefaultRootWindow"));
        if (openDisplay && closeDisplay && sync && grabKey && keycode && defaultRoot)
            display = openDisplay(nullptr);
    }
    ~OtherClient()
    {
        if (display)
            closeDisplay(display);
        if (x11)
            dlclose(x11);
    }
    OtherClient(const OtherClient &) = delete;
    OtherClient &operator=(const OtherClient &) = delete;

    // Control, Mod1 (Alt) and Shift on V, asynchronous for pointer and keyboard.
    void grabTheHotkey()
    {
        grabKey(display, keycode(display, 0x76), 0x4 | 0x8 | 0x1, defaultRoot(display), 1, 1, 1);
        sync(display, 0);
    }

    void *x11 = nullptr;
    XDisplay *(*openDisplay)(const char *) = nullptr;
    int (*closeDisplay)(XDisplay *) = nullptr;
    int (*sync)(XDisplay *, int) = nullptr;
    int (*grabKey)(XDisplay *, int, unsigned, unsigned long, int, int, int) = nullptr;
    unsigned char (*keycode)(XDisplay *, unsigned long) = nullptr;
    unsigned long (*defaultRoot)(XDisplay *) = nullptr;
    XDisplay *display = nullptr;
};

// xclip owns the clipboard from the background, as a program the user copied from does.
bool xclip(const QString &type, const QByteArray &content)
{
    QProcess process;
    process.start(QStringLiteral("xclip"), {QStringLiteral("-selection"), QStringLiteral("clipboard"), QStringLiteral("-t"), type,
                                            QStringLiteral("-i")});
    if (!process.waitForStarted(10000))
        return false;
    process.write(content);
    process.closeWriteChannel();
    return process.waitForFinished(10000) && process.exitCode() == 0;
}

bool xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

class TestGlobalHotkey : public QObject {
    Q_OBJECT

    QWidget *window = nullptr;
    QLineEdit *other = nullptr;

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(),
                 "xdotool is missing; scripts/install-deps installs it");
        window = new QWidget;
        window->setWindowTitle(QStringLiteral("Velmora"));
        window->show();
        // The key goes to the desktop while another window has the focus.
        other = new QLineEdit;
        other->setWindowTitle(QStringLiteral("Another program"));
        other->show();
        other->activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(other));
    }

    void cleanupTestCase()
    {
        delete other;
        delete window;
    }

    void onePressPerPress()
    {
        GlobalHotkey hotkey(window);
        QVERIFY(hotkey.registered());
        QSignalSpy pressed(&hotkey, &GlobalHotkey::pressed);
        QVERIFY(xdotool({"key", "ctrl+alt+shift+v"}));
        QTRY_COMPARE(pressed.size(), 1);
        QVERIFY(xdotool({"key", "ctrl+alt+shift+v"}));
        QTRY_COMPARE(pressed.size(), 2);
        // Caps Lock on does not hide the combination.
        QVERIFY(xdotool({"key", "Caps_Lock"}));
        QVERIFY(xdotool({"key", "ctrl+alt+shift+v"}));
        QTRY_COMPARE(pressed.size(), 3);
        QVERIFY(xdotool({"key", "Caps_Lock"}));
        // Without Shift it is another combination, left to whoever has the focus.
        QVERIFY(xdotool({"key", "ctrl+alt+v"}));
        QTest::qWait(300);
        QCOMPARE(pressed.size(), 3);
        QVERIFY(other->text().isEmpty());
    }

    // Held down, the combination repeats on the X server; it still counts once.
    void heldDownCountsOnce()
    {
        GlobalHotkey hotkey(window);
        QVERIFY(hotkey.registered());
        QSignalSpy pressed(&hotkey, &GlobalHotkey::pressed);
        QVERIFY(xdotool({"keydown", "ctrl+alt+shift+v"}));
        QTest::qWait(1500);
        QVERIFY(xdotool({"keyup", "v"}));
        QVERIFY(xdotool({"keyup", "ctrl+alt+shift"}));
        QTest::qWait(300);
        QCOMPARE(pressed.size(), 1);
        QVERIFY(xdotool({"key", "ctrl+alt+shift+v"}));
        QTRY_COMPARE(pressed.size(), 2);
    }

    // The desktop's clipboard, filled by another program, makes the note a paste would make.
    void clipboardsFromXclip_data()
    {
        QTest::addColumn<QString>("type");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("nodeType");
        QImage image(10, 10, QImage::Format_RGB32);
        image.fill(Qt::red);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        QTest::newRow("html") << "text/html" << QByteArray("<h1>From the web</h1><p>Some <i>text</i></p>")
                              << "From the web" << QString();
        QTest::newRow("text") << "UTF8_STRING" << QByteArray("  First line\n# not a heading\n- [ ] a to-do\n")
                              << "First line" << QString();
        QTest::newRow("png") << "image/png" << png << QString() << "image";
    }

    void clipboardsFromXclip()
    {
        QFETCH(QString, type);
        QFETCH(QByteArray, content);
        QFETCH(QString, title);
        QFETCH(QString, nodeType);
        QTemporaryDir folder;
        auto library = velm::store::Library::open(folder.filePath(QStringLiteral("library.sqlite3")));
        velm::app::ResourceLibrary resources(*library);
        QVERIFY(xclip(type, content));
        // Once the program has heard that xclip owns the clipboard.
        const QString offeredType = type == QLatin1String("UTF8_STRING") ? QStringLiteral("text/plain") : type;
        QTRY_VERIFY(QGuiApplication::clipboard()->mimeData() &&
                    QGuiApplication::clipboard()->mimeData()->formats().contains(offeredType));
        const QMimeData *offered = QGuiApplication::clipboard()->mimeData();
        const auto note = velm::app::clipnote::fromClipboard(offered, resources);
        QVERIFY(note);
        QCOMPARE(note->title, title);
        bool hasNode = false;
        for (const velm::blocks::Block &block : note->blocks) {
            hasNode = hasNode || block.kind == velm::blocks::BlockKind::node;
            if (block.kind == velm::blocks::BlockKind::node)
                QCOMPARE(block.objectType(), nodeType);
            QVERIFY(block.kind != velm::blocks::BlockKind::heading || type == QLatin1String("text/html"));
        }
        QCOMPARE(hasNode, !nodeType.isEmpty());
    }

    // Another program that holds the combination keeps it; once it lets go, a new hotkey gets it.
    void heldElsewhere()
    {
        {
            OtherClient first;
            QVERIFY(first.display);
            first.grabTheHotkey();
            GlobalHotkey hotkey(window);
            QVERIFY(!hotkey.registered());
            QSignalSpy pressed(&hotkey, &GlobalHotkey::pressed);
            QVERIFY(xdotool({"key", "ctrl+alt+shift+v"}));
            QTest::qWait(300);
            QCOMPARE(pressed.size(), 0);
        }
        GlobalHotkey hotkey(window);
        QVERIFY(hotkey.registered());
    }
};

static int globalhotkeyMain(int argc, char **argv)
{
    return velm::testing::runOnOwnXServer<TestGlobalHotkey>(argc, argv);
}
VELM_TEST_OWN_MAIN(globalhotkeyMain)

#include "tst_globalhotkey.moc"

} // namespace tst_globalhotkey
