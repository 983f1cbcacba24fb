// The window's signature service: made with the window over its library, and at start it removes
// the signatures deleted more than 30 days ago while the ones deleted since stay restorable.
#include "apps/windows/mainwindow.h"

#include "document/timecodec.h"
#include "signatures/signatureservice.h"
#include "store/content/signatures.h"
#include "store/core/statements.h"
#include "windowtestbed.h"
#include "tests/testmain.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>

namespace tst_signaturesatstart {

using namespace velm;

namespace {

// Each caller passes another width, which gives every signature different PNG bytes.
QByteArray picture(int width)
{
    QImage image(width, 40, QImage::Format_RGBA8888);
    image.fill(QColor(24, 26, 31));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

} // namespace

class SignaturesAtStartTest : public app::testbed::WindowTestCase {
    Q_OBJECT

private slots:
    // Three signatures cover the outcomes: one never deleted, one deleted past the limit and one
    // deleted within it.
    void purgesLongDeletedOnes()
    {
        const auto kept = store::addSignature(*library, picture(100), QStringLiteral("Kept"), QString());
        const auto old = store::addSignature(*library, picture(101), QStringLiteral("Old"), QString());
        const auto recent = store::addSignature(*library, picture(102), QStringLiteral("Recent"), QString());
        store::deleteSignature(*library, old.id);
        store::deleteSignature(*library, recent.id);
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const qint64 day = 86'400'000;
        // Moves the deletion dates to either side of the 30 days: 31 days ago for one, 29 for the
        // other. This has to come before the window is made, as making it is what runs the
        // removal.
        store::execute(library->database(), QStringLiteral("UPDATE signatures SET deleted_at = ? WHERE id = ?"),
                       {time::isoUtc(now - 31 * day), old.id});
        store::execute(library->database(), QStringLiteral("UPDATE signatures SET deleted_at = ? WHERE id = ?"),
                       {time::isoUtc(now - 29 * day), recent.id});

        window = std::make_unique<app::MainWindow>(*library);
        QVERIFY(window->signatures());
        // As the window's child, the service is destroyed along with it.
        QCOMPARE(window->signatures()->parent(), window.get());
        // The service lists just the undeleted signature; the recently deleted one is absent here
        // although its row is still stored.
        QCOMPARE(window->signatures()->signatures().size(), std::size_t(1));
        QCOMPARE(window->signatures()->signatures().front().id, kept.id);
        // The lookup still finds a signature marked as deleted, as the next check shows, so
        // finding nothing here means the row itself is gone.
        QVERIFY(!store::findSignature(*library, old.id));
        QVERIFY(store::findSignature(*library, recent.id));
        QVERIFY(!window->signatures()->image(kept.id).isNull());
    }
};

VELM_TEST_MAIN(SignaturesAtStartTest)

#include "tst_signaturesatstart.moc"

} // namespace tst_signaturesatstart
