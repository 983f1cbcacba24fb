// Under the xcb platform on a private X server: the hotkey is pressed with real key events sent
// through XTEST by xdotool, while another window has the focus.

#include "webclip/globalhotkey.h"

#include "tests/testmain.h"
#include "tests/xserver.h"

#include <QApplication>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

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
