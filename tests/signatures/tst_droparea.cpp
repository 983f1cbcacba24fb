// The drop area of the capture dialog: which drags it welcomes, what a drop hands to its
// handler, and the hover state that its dashed outline follows.
#include "signatures/droparea.h"

#include "tests/testmain.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QUrl>

namespace tst_droparea {

using velm::app::DropArea;

namespace {

std::unique_ptr<QMimeData> dataOf(const QString &kind)
{
    auto data = std::make_unique<QMimeData>();
    if (kind == QLatin1String("file"))
        data->setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/signature.jpg"))});
    else if (kind == QLatin1String("image")) {
        QImage image(8, 8, QImage::Format_RGB32);
        image.fill(Qt::white);
        data->setImageData(image);
    } else if (kind == QLatin1String("other"))
        data->setData(QStringLiteral("application/x-velmora-other"), "raw");
    else if (kind == QLatin1String("text"))
        data->setText(QStringLiteral("just words"));
    return data;
}

bool enter(DropArea &area, const QMimeData *data)
{
    QDragEnterEvent event(QPoint(20, 20), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    event.setDropAction(Qt::MoveAction);
    event.setAccepted(false);
    QApplication::sendEvent(&area, &event);
    return event.isAccepted() && event.dropAction() == Qt::CopyAction;
}

bool drop(DropArea &area, const QMimeData *data)
{
    QDropEvent event(QPointF(20, 20), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    event.setAccepted(false);
    QApplication::sendEvent(&area, &event);
    return event.isAccepted();
}

} // namespace

class DropAreaTest : public QObject {
    Q_OBJECT

private slots:
    void drags_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("welcome");
        QTest::newRow("a file") << "file" << true;
        QTest::newRow("a picture") << "image" << true;
        QTest::newRow("only another type") << "other" << false;
        QTest::newRow("only text") << "text" << false;
    }

    void drags()
    {
        QFETCH(QString, kind);
        QFETCH(bool, welcome);
        DropArea area;
        area.resize(400, 200);
        const auto data = dataOf(kind);
        // Accepted with the proposed action, copy, not the move the source asked for last.
        QCOMPARE(enter(area, data.get()), welcome);
        QCOMPARE(area.isHovered(), welcome);
        QDragLeaveEvent leave;
        QApplication::sendEvent(&area, &leave);
        QVERIFY(!area.isHovered());
    }

    void drops_data()
    {
        QTest::addColumn<int>("handler"); // 0 none, 1 takes it, 2 refuses
        QTest::newRow("no handler") << 0;
        QTest::newRow("taken") << 1;
        QTest::newRow("refused") << 2;
    }

    void drops()
    {
        QFETCH(int, handler);
        DropArea area;
        const auto data = dataOf(QStringLiteral("file"));
        QList<const QMimeData *> handed;
        if (handler)
            area.setDropHandler([&](const QMimeData *given) {
                handed.append(given);
                return handler == 1;
            });
        QVERIFY(enter(area, data.get()));
        QVERIFY(area.isHovered());
        QCOMPARE(drop(area, data.get()), handler == 1);
        QVERIFY(!area.isHovered());
        QCOMPARE(handed.size(), handler ? 1 : 0);
        if (handler)
            QCOMPARE(handed.front(), data.get());
    }

    void builtAsTheSourcePageNeedsIt()
    {
        DropArea area;
        QVERIFY(area.acceptDrops());
        QCOMPARE(area.minimumHeight(), 180);
        QCOMPARE(area.accessibleName(), QStringLiteral("Drop area for a photo of your signature"));
    }

    // The outline is dashed in the placeholder colour, and in the accent colour with a light fill
    // while a welcome drag is over it.
    void hoverShows()
    {
        DropArea area;
        area.resize(300, 200);
        const QImage idle = area.grab().toImage();
        const auto data = dataOf(QStringLiteral("image"));
        QVERIFY(enter(area, data.get()));
        const QImage hovered = area.grab().toImage();
        QVERIFY(idle.pixelColor(150, 100) != hovered.pixelColor(150, 100));
        // Dashes: along the top edge some pixels are drawn and some are not.
        int drawn = 0;
        for (int x = 20; x < 280; ++x)
            drawn += idle.pixelColor(x, 1) != idle.pixelColor(150, 100);
        QVERIFY(drawn > 60 && drawn < 240);
    }
};

VELM_TEST_MAIN(DropAreaTest)

#include "tst_droparea.moc"

} // namespace tst_droparea
