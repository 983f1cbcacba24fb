// Under the xcb platform on a private X server: what the program's text widgets select must not
// reach the X11 PRIMARY selection while the clipboard policy keeps copies inside the program.
#include "editor/core/clipboard/appclipboard.h"
#include "editor/core/noteeditor.h"
#include "tests/xserver.h"
#include "tests/testmain.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTextCursor>
#include <QThread>

namespace tst_primaryselection {

using velm::editor::AppClipboard;
using velm::editor::NoteEditor;

namespace {

// What another program reads from PRIMARY; the event loop runs meanwhile, so that this
// program can answer the request.
QString primaryAsOthersSeeIt()
{
    QProcess xclip;
    xclip.start(QStandardPaths::findExecutable(QStringLiteral("xclip")),
                {QStringLiteral("-selection"), QStringLiteral("primary"), QStringLiteral("-o")});
    if (!xclip.waitForStarted())
        return QStringLiteral("<xclip did not start>");
    QElapsedTimer timer;
    timer.start();
    // One long blocking wait would leave xclip and this process waiting for each other. Short
    // turns of 20 ms for events and 20 ms for the process go on until xclip ends or ten seconds
    // have passed.
    while (xclip.state() != QProcess::NotRunning && timer.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        xclip.waitForFinished(20);
    }
    return QString::fromUtf8(xclip.readAllStandardOutput());
}

void selectWithKeys(QWidget &widget)
{
    widget.setFocus();
    // In a line edit Home and End reach both ends of the text. In the multi-line widgets they stop
    // at the ends of the line, so Ctrl is needed to cover the whole document.
    if (qobject_cast<QLineEdit *>(&widget)) {
        QTest::keyClick(&widget, Qt::Key_Home);
        QTest::keyClick(&widget, Qt::Key_End, Qt::ShiftModifier);
    } else {
        QTest::keyClick(&widget, Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClick(&widget, Qt::Key_End, Qt::ControlModifier | Qt::ShiftModifier);
    }
    QCoreApplication::processEvents();
}

} // namespace

class PrimarySelectionTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // On a platform without a PRIMARY selection the rows that expect nothing to be published
        // would pass without testing anything.
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        QVERIFY(QGuiApplication::clipboard()->supportsSelection());
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty(),
                 "xclip is missing; scripts/install-deps installs it");
    }

    // The policy is static and outlives a test row, so each row starts again from policy 0.
    void init() { AppClipboard::setPolicy(0, false); }
    void cleanupTestCase() { AppClipboard::setPolicy(0, false); }

    void selectionsStayInsideTheProgram_data()
    {
        QTest::addColumn<QString>("widget");
        QTest::addColumn<int>("policy");
        QTest::addColumn<bool>("published");
        for (const char *widget : {"editor", "lineedit", "plaintext"}) {
            QTest::addRow("%s, policy 0", widget) << widget << 0 << true;
            QTest::addRow("%s, policy 1", widget) << widget << 1 << false;
            QTest::addRow("%s, policy 2", widget) << widget << 2 << false;
        }
    }

    void selectionsStayInsideTheProgram()
    {
        QFETCH(QString, widget);
        QFETCH(int, policy);
        QFETCH(bool, published);
        AppClipboard::setPolicy(policy, false);

        // The widget and policy are part of the text, as in "secret words editor 0", so a
        // selection left over from an earlier row cannot pass for this one.
        const QString secret = QStringLiteral("secret words %1 %2").arg(widget).arg(policy);
        std::unique_ptr<QWidget> shown;
        if (widget == QLatin1String("editor")) {
            auto *editor = new NoteEditor;
            editor->setPlainText(secret);
            shown.reset(editor);
        } else if (widget == QLatin1String("lineedit")) {
            shown.reset(new QLineEdit(secret));
        } else {
            shown.reset(new QPlainTextEdit(secret));
        }
        shown->show();
        QVERIFY(QTest::qWaitForWindowExposed(shown.get()));
        QApplication::setActiveWindow(shown.get());
        selectWithKeys(*shown);
        // Qt publishes a text selection when the mouse lets go, too.
        QWidget *surface = widget == QLatin1String("lineedit")
                               ? shown.get()
                               : static_cast<QAbstractScrollArea *>(shown.get())->viewport();
        // Shift makes the press extend the selection from its anchor at the start of the text; a
        // plain press would clear it. The point lies near the right edge in the first line, past
        // the end of the short text.
        QTest::mousePress(surface, Qt::LeftButton, Qt::ShiftModifier, QPoint(surface->width() - 4, 8));
        QTest::mouseRelease(surface, Qt::LeftButton, Qt::ShiftModifier, QPoint(surface->width() - 4, 8));

        const QString read = primaryAsOthersSeeIt();
        // A published selection must match exactly. Otherwise PRIMARY may hold anything, or
        // nothing, as long as the widget's text is not in it.
        if (published)
            QCOMPARE(read, secret);
        else
            QVERIFY2(!read.contains(QStringLiteral("secret")), qPrintable(read));
    }
};

// The test brings its own X server, so it runs the same wherever xvfb is installed.
static int primaryselectionMain(int argc, char **argv)
{
    return velm::testing::runOnOwnXServer<PrimarySelectionTest>(argc, argv);
}
VELM_TEST_OWN_MAIN(primaryselectionMain)

#include "tst_primaryselection.moc"

} // namespace tst_primaryselection
