#include "apps/windows/glyphs.h"
#include "platform/iconfont.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QtTest>

class TestIconFont : public QObject {
    Q_OBJECT

private slots:
    void glyphsTheWindowsUseHaveADrawableStandIn_data()
    {
        QTest::addColumn<int>("codePoint");
        for (char16_t codePoint : velm::app::glyph::all)
            QTest::addRow("U+%04X", int(codePoint)) << int(codePoint);
    }

    void glyphsTheWindowsUseHaveADrawableStandIn()
    {
        QFETCH(int, codePoint);
        const QString text = velm::platform::iconGlyphFallback(char16_t(codePoint));
        QVERIFY(!text.isEmpty());
        QVERIFY(text.at(0).unicode() < 0xE000 || text.at(0).unicode() > 0xF8FF);
        const uint first = text.toUcs4().constFirst();
        bool drawable = false;
        for (const QString &family : QFontDatabase::families())
            drawable = drawable || QFontMetrics(QFont(family)).inFontUcs4(first);
        QVERIFY2(drawable, qPrintable(text));
    }

    void unknownCodePointsHaveNone_data()
    {
        QTest::addColumn<int>("codePoint");
        QTest::newRow("first of the private area") << 0xE000;
        QTest::newRow("between two known ones") << 0xE711;
        QTest::newRow("past the last known one") << 0xEFFF;
        QTest::newRow("plain letter") << int('A');
    }

    void unknownCodePointsHaveNone()
    {
        QFETCH(int, codePoint);
        QVERIFY(velm::platform::iconGlyphFallback(char16_t(codePoint)).isEmpty());
    }

    void drawingUsesThePen()
    {
        QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setPen(QColor(10, 200, 30));
        velm::platform::drawIconGlyph(painter, QRectF(0, 0, 32, 32), 0xE710, 32);
        painter.end();
        int inked = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.alpha() == 255) {
                    ++inked;
                    QCOMPARE(pixel.rgb(), QColor(10, 200, 30).rgb());
                }
            }
        }
        QVERIFY(inked > 0);
    }
};

QTEST_MAIN(TestIconFont)
#include "tst_iconfont.moc"
