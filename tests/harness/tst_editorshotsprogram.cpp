// The paper, tables and vim screenshot kinds as a documentation build runs them: the real Velmora
// program, judged from outside by the Python driver beside this file (exit code, the number of
// pictures, pngcheck and identify).
#include "tests/harness/programdriver.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_editorshotsprogram {

class TestEditorShotsProgram : public QObject {
    Q_OBJECT

    void drive(const QString &kind) { velm::testing::runProgramDriver(VELMORA_EDITORSHOTS_DRIVER, {kind}, 1'700'000); }

private slots:
    void paper() { drive(QStringLiteral("paper")); }
    void tables() { drive(QStringLiteral("tables")); }
    void vim() { drive(QStringLiteral("vim")); }
};

VELM_TEST_MAIN(TestEditorShotsProgram)

#include "tst_editorshotsprogram.moc"

} // namespace tst_editorshotsprogram
