/*
 * Checks that the free functions of velm::notability hand their work to whichever codec is
 * installed, and that the built-in one answers when none is. The installed codec is state shared
 * by the whole process, so each test must leave it as nullptr for the next. EchoCodec gives
 * answers the built-in codec would not give, which makes it plain who replied. The built-in codec
 * is checked by its visible results: zip bytes, a Failure for a missing file, and one page from an
 * empty session.
 */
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
    // Null is enough here, because the test that installs this codec exports and imports but reads
    // no package.
    std::unique_ptr<notability::Package> readPackage(const QString &, const notability::PackageLimits &) override
    {
        return nullptr;
    }
    notability::ImportResult importPaper(const notability::Session &session, const QHash<qint32, QString> &,
                                         const notability::ImportIds &) override
    {
        notability::ImportResult result;
        // The stroke count carries the text length back to the test, so "four" comes out as 4.
        result.strokes = session.text.size();
        return result;
    }
};

} // namespace

class TestNotability : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this after each test function, also when a failed QCOMPARE has returned early.
    // Without it a pointer to a destroyed codec could stay installed.
    void cleanup() { notability::installCodec(nullptr); }

    // The built-in codec writes and reads packages and imports sessions.
    void theBuiltInCodec()
    {
        const QByteArray written = notability::exportNote({}, {}).bytes;
        QVERIFY(written.startsWith("PK\x03\x04"));
        // A zip stores entry names uncompressed, so the name can be searched for in the raw bytes.
        // With no title the folder falls back to "Untitled".
        QVERIFY(written.contains("Untitled/Session.plist"));
        try {
            notability::readPackage(QStringLiteral("/nonexistent/a.note"), {10, 1, 1, 1});
            QFAIL("a missing file was read");
        } catch (const notability::Failure &failure) {
            QCOMPARE(QString::fromUtf8(failure.what()), QStringLiteral("not a zip this importer can read: unreadable"));
        }
        QCOMPARE(notability::importPaper({}, {}, {}).paper.pages.size(), std::size_t(1));
    }

    void anInstalledCodecAnswersUntilRemoved()
    {
        // The codec is installed by pointer and lives on the stack, so it has to be removed before
        // this function's results are used elsewhere.
        EchoCodec codec;
        notability::installCodec(&codec);
        notability::ExportInput input;
        input.title = QStringLiteral("Lecture");
        QCOMPARE(notability::exportNote(input, {}).bytes, QByteArrayLiteral("Lecture"));
        notability::Session session;
        session.text = QStringLiteral("four");
        QCOMPARE(notability::importPaper(session, {}, {}).strokes, 4);
        notability::installCodec(nullptr);
        // The same input now comes back as a package with a Lecture/ folder, not as the bare
        // title.
        QVERIFY(notability::exportNote(input, {}).bytes.contains("Lecture/Session.plist"));
    }
};

VELM_TEST_GUILESS_MAIN(TestNotability)

#include "tst_notability.moc"

} // namespace tst_notability
