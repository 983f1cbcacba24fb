#include "editorfixture.h"

#include "editor/core/noteeditor.h"
#include "editor/core/atoms/resourceprovider.h"
#include "editor/core/text/selectionformats.h"
#include "exporting/rtfwriter.h"
#include "tests/testmain.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QTest>
#include <QTransform>
#include <QUrl>

namespace tst_selectionformats {

using velm::blocks::Block;
using velm::blocks::BlockKind;
using velm::editor::ResourceInfo;

namespace {

class Provider : public editorfixture::FakeResources {
public:
    QString exported;
    std::optional<QString> exportCopy(const QString &, QWidget *) override
    {
        return exported.isEmpty() ? std::nullopt : std::optional<QString>(exported);
    }
};

Block paragraph(const QString &text)
{
    Block block;
    block.runs.append({text, {}, false});
    return block;
}

Block nodeBlock(const QString &type, const QJsonObject &attrs)
{
    Block block;
    block.kind = BlockKind::node;
    block.node = QJsonObject{{"type", type}, {"attrs", attrs}};
    return block;
}

// What other programs see once the data is on the system clipboard.
const QMimeData *throughClipboard(QMimeData *data)
{
    QGuiApplication::clipboard()->setMimeData(data);
    return QGuiApplication::clipboard()->mimeData();
}

} // namespace

class TestSelectionFormats : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    Provider provider;

    // A plain red picture as a PNG file.
    QString writeImage(const QString &name, const QSize &size)
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::red);
        const QString path = dir.filePath(name);
        image.save(path, "PNG");
        return path;
    }

    ResourceInfo record(const QString &id, const QString &kind, const QString &fileName, int width,
                        int height)
    {
        ResourceInfo info;
        info.id = id;
        info.kind = kind;
        info.fileName = fileName;
        info.byteSize = 2000;
        info.pixelWidth = width;
        info.pixelHeight = height;
        provider.records.insert(id, info);
        return info;
    }

private slots:
    void init()
    {
        provider.records.clear();
        provider.exported.clear();
    }

    void lengthLimits_data()
    {
        QTest::addColumn<qsizetype>("length");
        QTest::addColumn<bool>("html");
        QTest::addColumn<bool>("rtf");
        QTest::newRow("small") << qsizetype(12) << true << true;
        QTest::newRow("rtf limit") << qsizetype(300000) << true << true;
        QTest::newRow("past the rtf limit") << qsizetype(300001) << true << false;
        QTest::newRow("html limit") << qsizetype(2000000) << true << false;
        QTest::newRow("past the html limit") << qsizetype(2000001) << false << false;
    }

    void lengthLimits()
    {
        QFETCH(qsizetype, length);
        QFETCH(bool, html);
        QFETCH(bool, rtf);
        QMimeData data;
        velm::editor::addSelectionFormats(&data, {paragraph("Hello"), paragraph("world")}, false, length);
        QCOMPARE(data.hasHtml(), html);
        if (html)
            QVERIFY(data.html().startsWith(QStringLiteral("<meta charset=\"utf-8\">")));
        QCOMPARE(data.hasFormat(velm::rtf::windowsMimeType()), rtf);
        if (rtf)
            QVERIFY(data.data(velm::rtf::windowsMimeType()).startsWith("{\\rtf1"));
        QCOMPARE(data.text(), QStringLiteral("Hello\nworld"));
    }

    void breakAtTheEndEndsTheText()
    {
        QMimeData data;
        velm::editor::addSelectionFormats(&data, {paragraph("Line")}, true, 5);
        QCOMPARE(data.text(), QStringLiteral("Line\n"));
        QMimeData empty;
        velm::editor::addSelectionFormats(&empty, {Block()}, false, 0);
        QVERIFY(!empty.hasText());
    }

    void selectedImage_data()
    {
        QTest::addColumn<QString>("alt");
        QTest::addColumn<QSize>("recordSize");
        QTest::addColumn<bool>("withImage");
        QTest::newRow("with alt text") << "Harbour at dusk" << QSize(40, 30) << true;
        QTest::newRow("without alt text") << "" << QSize(40, 30) << true;
        QTest::newRow("too many pixels") << "Huge" << QSize(8001, 8001) << false;
        QTest::newRow("at the pixel limit") << "Wide" << QSize(8000, 8000) << true;
    }

    void selectedImage()
    {
        QFETCH(QString, alt);
        QFETCH(QSize, recordSize);
        QFETCH(bool, withImage);
        provider.exported = writeImage(QStringLiteral("harbour.png"), QSize(40, 30));
        record("img", "image", "harbour.png", recordSize.width(), recordSize.height());
        const Block block =
            nodeBlock("image", {{"resourceId", "img"}, {"alt", alt.isEmpty() ? QJsonValue() : alt}});
        auto *data = new QMimeData;
        QVERIFY(velm::editor::addResourceFormats(data, block, &provider, nullptr));
        const QMimeData *seen = throughClipboard(data);
        QCOMPARE(seen->urls(), QList<QUrl>{QUrl::fromLocalFile(provider.exported)});
        QCOMPARE(seen->hasImage(), withImage);
        if (withImage)
            QCOMPARE(qvariant_cast<QImage>(seen->imageData()).size(), QSize(40, 30));
        // Qt reads URLs as text too, so the text format itself is looked at.
        QCOMPARE(seen->hasFormat("text/plain"), !alt.isEmpty());
        if (!alt.isEmpty())
            QCOMPARE(seen->text(), alt);
        QVERIFY(!seen->hasHtml());
    }

    void selectedAttachment()
    {
        provider.exported = writeImage(QStringLiteral("Budget.xlsx"), QSize(4, 4));
        record("att", "file", "Budget.xlsx", 0, 0);
        const Block block = nodeBlock("attachment", {{"resourceId", "att"}, {"filename", "Budget.xlsx"}});
        auto *data = new QMimeData;
        QVERIFY(velm::editor::addResourceFormats(data, block, &provider, nullptr));
        const QMimeData *seen = throughClipboard(data);
        QCOMPARE(seen->urls(), QList<QUrl>{QUrl::fromLocalFile(provider.exported)});
        QCOMPARE(seen->text(), QStringLiteral("Budget.xlsx"));
        QVERIFY(!seen->hasImage());
    }

    void fileThatCantBeHadIsLeftToTheSelection()
    {
        record("att", "file", "Budget.xlsx", 0, 0);
        const Block block = nodeBlock("attachment", {{"resourceId", "att"}, {"filename", "Budget.xlsx"}});
        QMimeData data;
        // No copy could be written.
        QVERIFY(!velm::editor::addResourceFormats(&data, block, &provider, nullptr));
        provider.exported = dir.filePath("Budget.xlsx");
        // No provider, no id, an unknown id.
        QVERIFY(!velm::editor::addResourceFormats(&data, block, nullptr, nullptr));
        QVERIFY(!velm::editor::addResourceFormats(&data, nodeBlock("attachment", {{"resourceId", ""}}),
                                                  &provider, nullptr));
        QVERIFY(!velm::editor::addResourceFormats(&data, nodeBlock("attachment", {{"resourceId", "other"}}),
                                                  &provider, nullptr));
        QVERIFY(data.formats().isEmpty());
    }

    void resourceBlocks()
    {
        ResourceInfo picture;
        picture.id = "p";
        picture.kind = "image";
        picture.fileName = "a.png";
        const Block image = velm::editor::resourceBlock(picture);
        QCOMPARE(image.kind, BlockKind::node);
        QCOMPARE(image.node.toObject(), (QJsonObject{{"type", "image"},
                                          {"attrs", QJsonObject{{"resourceId", "p"},
                                                                {"alt", QJsonValue::Null},
                                                                {"displayWidth", QJsonValue::Null},
                                                                {"alignment", QJsonValue::Null},
                                                                {"wrap", QJsonValue::Null}}}}));
        ResourceInfo file = picture;
        file.kind = "pdf";
        file.fileName = "lease.pdf";
        QCOMPARE(velm::editor::resourceBlock(file).node.toObject(),
                 (QJsonObject{{"type", "attachment"},
                              {"attrs", QJsonObject{{"resourceId", "p"}, {"filename", "lease.pdf"}}}}));
        QVERIFY(velm::editor::resourceBlock(file).levels.isEmpty());
    }
};

VELM_TEST_MAIN(TestSelectionFormats)

#include "tst_selectionformats.moc"

} // namespace tst_selectionformats
