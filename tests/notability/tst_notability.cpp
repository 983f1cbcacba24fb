#include "notability/notability.h"
#include "tests/testmain.h"

#include <QCoreApplication>
#include <QTest>

namespace tst_notability {

namespace notability = velm::notability;

namespace {

// Answers every call, so the test sees that the free functions reach the installed codec.
class EchoCodec final : public notability::Codec {
public:
    notability::ExportResult exportNote(const notability::ExportInput &input, const notability::ExportIds &) override
    {
        return {input.title.toUtf8()};
    }
    std::unique_ptr<notability::Package> readPackage(const QString &, const notability::PackageLimits &) override
    {
        return nullptr;
    }
    notability::ImportResult importPaper(const notability::Session &session, const QHash<qint32, QString> &,
                                         const notability::ImportIds &) override
    {
        notability::ImportResult result;
        result.strokes = session.text.size();
        return result;
    }
};

} // namespace

class TestNotability : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { notability::installCodec(nullptr); }

    void withoutACodecEveryCallFails_data()
    {
        QTest::addColumn<int>("call");
        QTest::newRow("export") << 0;
        QTest::newRow("read a package") << 1;
        QTest::newRow("import a session") << 2;
    }

    void withoutACodecEveryCallFails()
    {
        QFETCH(int, call);
        try {
            if (call == 0)
                notability::exportNote({}, {});
            else if (call == 1)
                notability::readPackage(QStringLiteral("/tmp/a.note"), {});
            else
                notability::importPaper({}, {}, {});
            QFAIL("a call without a codec succeeded");
        } catch (const notability::Failure &failure) {
            // An export says it can't write, the others that they can't read.
            QCOMPARE(QString::fromUtf8(failure.what()),
                     call == 0 ? QStringLiteral("Notability packages can't be written in this build")
                               : QStringLiteral("Notability packages can't be read in this build"));
        }
    }

    void anInstalledCodecAnswersUntilRemoved()
    {
        EchoCodec codec;
        notability::installCodec(&codec);
        notability::ExportInput input;
        input.title = QStringLiteral("Lecture");
        QCOMPARE(notability::exportNote(input, {}).bytes, QByteArrayLiteral("Lecture"));
        notability::Session session;
        session.text = QStringLiteral("four");
        QCOMPARE(notability::importPaper(session, {}, {}).strokes, 4);
        notability::installCodec(nullptr);
        QVERIFY_THROWS_EXCEPTION(notability::Failure, notability::exportNote(input, {}));
    }
};

VELM_TEST_GUILESS_MAIN(TestNotability)

#include "tst_notability.moc"

} // namespace tst_notability
