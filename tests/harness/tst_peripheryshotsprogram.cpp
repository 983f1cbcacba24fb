// The clipboard, text and signatures screenshot kinds as a documentation build runs them: the real
// Velmora program with its PDF helper beside it, judged from outside by the Python driver beside this
// file (ImageMagick, pngcheck, poppler, Pillow).
#include "tests/harness/programdriver.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_peripheryshotsprogram {

class TestPeripheryShotsProgram : public QObject {
    Q_OBJECT

    void drive(const QStringList &arguments) { velm::testing::runProgramDriver(VELMORA_PERIPHERYSHOTS_DRIVER, arguments, 1'700'000); }

private slots:
    void clipboard() { drive({QStringLiteral("clipboard")}); }
    void text() { drive({QStringLiteral("text")}); }
    void signatures() { drive({QStringLiteral("signatures")}); }
    // The card against the program started normally on an X server of its own.
    void textAgainstTheScreen() { drive({QStringLiteral("--screen"), QStringLiteral("text")}); }
};

VELM_TEST_MAIN(TestPeripheryShotsProgram)

#include "tst_peripheryshotsprogram.moc"

} // namespace tst_peripheryshotsprogram
