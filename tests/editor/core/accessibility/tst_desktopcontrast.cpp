// Editors and the desktop's contrast setting read from a settings portal that hangs: an editor
// opens without waiting for it, and takes the setting up once the portal answers.
#include "editor/core/noteeditor.h"
#include "tests/fakeportal.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

namespace tst_desktopcontrast {

using velm::testing::PortalSettings;

class DesktopContrastTest : public QObject {
    Q_OBJECT

    velm::testing::PrivateSessionBus bus;
    velm::testing::FakeSettingsPortal portal;

private slots:
    void initTestCase()
    {
        QString error;
        QVERIFY2(bus.start(&error), qPrintable(error));
        portal.hold(PortalSettings{{QStringLiteral("org.freedesktop.appearance"), {{"contrast", 1u}}}});
        portal.hang();
        QVERIFY(portal.start(bus.address));
    }

    void cleanupTestCase() { portal.stop(); }

    void anEditorOpensWhileThePortalHangs()
    {
        // Not a speed goal: a read that waited for the hanging portal would sit out the portal
        // call's 25 s answer time, which no load on a test machine comes near to.
        constexpr qint64 boundMs = 12000;
        QElapsedTimer timer;
        timer.start();
        velm::editor::NoteEditor editor;
        editor.resize(600, 400);
        editor.show();
        QVERIFY(QTest::qWaitForWindowExposed(&editor));
        editor.setTextSize(16.0);
        QApplication::processEvents();
        QVERIFY2(timer.elapsed() < boundMs, qPrintable(QStringLiteral("took %1 ms").arg(timer.elapsed())));
        QTRY_VERIFY(portal.reads() > 0);
        QVERIFY(!editor.style().highContrastColors);

        // The late answer reaches the open editor.
        portal.release();
        QTRY_VERIFY(editor.style().highContrastColors);
    }
};

VELM_TEST_MAIN(DesktopContrastTest)

#include "tst_desktopcontrast.moc"

} // namespace tst_desktopcontrast
