// The fuzz targets of sealed-note files and of their bodies: their checks over the corpora and over
// inputs made from them, under the sanitizers of every test run.

#include "tests/fuzz/corpusinputs.h"
#include "tests/fuzz/sealedcheck.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_sealedfuzz {

using namespace velm;

class TestSealedFuzz : public QObject {
    Q_OBJECT

private slots:
    void corpusKeepsTheRules_data()
    {
        QTest::addColumn<QString>("corpus");
        QTest::addColumn<bool>("body");
        QTest::newRow("bodies") << QStringLiteral("sealedbody") << true;
        QTest::newRow("files") << QStringLiteral("sealedfile") << false;
    }

    // Each target's check over its corpus and over inputs made from it by cutting, repeating and
    // flipping bytes.
    void corpusKeepsTheRules()
    {
        QFETCH(QString, corpus);
        QFETCH(bool, body);
        qsizetype seeds = 0;
        const QList<QByteArray> inputs =
            testing::corpusInputs(QStringLiteral(VELMORA_FUZZ_CORPUS "/") + corpus, 311, {2000, 4, 40, 6}, seeds);
        QVERIFY(seeds >= 1);
        for (const QByteArray &bytes : inputs) {
            const QString finding = body ? testing::sealedfuzz::checkBody(bytes) : testing::sealedfuzz::checkFile(bytes);
            QVERIFY2(finding.isEmpty(), qPrintable(finding + QStringLiteral(" on ") + QString::fromLatin1(bytes.toHex())));
        }
        // The body seed opens whole: the check reaches past the reader's refusals.
        if (body) {
            bool refused = false;
            try {
                testing::sealedfuzz::bodyFile().readBody(inputs.first().sliced(1), inputs.first().at(0) % 10,
                                                         testing::sealedfuzz::bodyDevice());
            } catch (const seal::SealedNoteError &) {
                refused = true;
            }
            QVERIFY(!refused);
        }
    }
};

VELM_TEST_APPLESS_MAIN(TestSealedFuzz)

#include "tst_sealedfuzz.moc"

} // namespace tst_sealedfuzz
