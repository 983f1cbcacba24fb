// The fuzz target of device lists, known lists and pins: its check over the corpus and over inputs
// made from it, under the sanitizers of every test run.

#include "sealing/devicelist.h"
#include "sealing/sealingtext.h"
#include "tests/fuzz/corpusinputs.h"
#include "tests/fuzz/devicelistcheck.h"
#include "tests/testmain.h"

#include <QDir>
#include <QJsonObject>
#include <QTest>

namespace tst_devicelistfuzz {

using namespace velm;

class TestDeviceListFuzz : public QObject {
    Q_OBJECT

private slots:
    // The fuzz target's check over its corpus and over inputs made from it by cutting, repeating
    // and flipping bytes, here under the sanitizers of every test run.
    void fuzzCorpusKeepsTheRules()
    {
        qsizetype seeds = 0;
        const QList<QByteArray> inputs = testing::corpusInputs(QStringLiteral(VELMORA_FUZZ_CORPUS "/devicelist"), 147,
                                                               {3000, 20, 300, 3}, seeds);
        QVERIFY(seeds >= 5);
        // The seed "list" verifies once its placeholder is the check's key.
        const QStringList files = QDir(QStringLiteral(VELMORA_FUZZ_CORPUS "/devicelist")).entryList(QDir::Files);
        const auto &key = testing::devicelistfuzz::fuzzKey();
        const QByteArray list = QByteArray(inputs.at(files.indexOf(QStringLiteral("list"))))
                                    .replace("SIGNER", seal::toBase64Url(key->publicKey()).toLatin1());
        QVERIFY(seal::SealingDeviceList::fromEnvelope(
            QJsonObject{{QStringLiteral("list"), QString::fromUtf8(list)},
                        {QStringLiteral("sig"), seal::toBase64Url(key->sign(seal::deviceListLabel() + '\0' + list))}}));
        for (const QByteArray &bytes : inputs) {
            const QString finding = testing::devicelistfuzz::check(bytes);
            QVERIFY2(finding.isEmpty(), qPrintable(finding + QStringLiteral(" on ") + QString::fromLatin1(bytes.toHex())));
        }
    }
};

VELM_TEST_APPLESS_MAIN(TestDeviceListFuzz)

#include "tst_devicelistfuzz.moc"

} // namespace tst_devicelistfuzz
