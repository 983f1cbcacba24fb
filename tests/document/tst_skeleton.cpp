/*
 * Fails whenever velm::doc::kSchemaVersion is anything other than 19.
 */
#include "document/version.h"
#include <QTest>
class TestSkeleton : public QObject {
    Q_OBJECT
private slots:
    void version() { QCOMPARE(velm::doc::kSchemaVersion, 19); }
};
QTEST_GUILESS_MAIN(TestSkeleton)
#include "tst_skeleton.moc"
