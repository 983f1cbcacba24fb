/*
 * Checks the dark variant of an image on uniformly filled 3 by 2 images, comparing each pixel with
 * the expected colour, and on a null image.
 */
#include "signatures/ink/darkvariant.h"
#include "tests/testmain.h"

#include <QTest>

namespace tst_darkvariant {

class DarkVariantTest : public QObject {
    Q_OBJECT

private slots:
    void pixels_data()
    {
        QTest::addColumn<QColor>("input");
        QTest::addColumn<QColor>("expected");
        QTest::newRow("white to black") << QColor(255, 255, 255) << QColor(0, 0, 0);
        QTest::newRow("black to white") << QColor(0, 0, 0) << QColor(255, 255, 255);
        // Greys are mirrored, 255 - 128 = 127, while the red row shows that colours are not simply
        // inverted, which would give cyan.
        QTest::newRow("mid grey") << QColor(128, 128, 128) << QColor(127, 127, 127);
        QTest::newRow("pure red keeps its hue") << QColor(255, 0, 0) << QColor(255, 146, 146);
        QTest::newRow("alpha kept") << QColor(0, 0, 0, 40) << QColor(255, 255, 255, 40);
    }
    void pixels()
    {
        QFETCH(QColor, input);
        QFETCH(QColor, expected);
        QImage image(3, 2, QImage::Format_ARGB32);
        image.fill(input);
        const QImage dark = velm::ink::darkVariant(image);
        // The input is ARGB32, so this pins down that the result has its own fixed format rather
        // than the input's.
        QCOMPARE(dark.format(), QImage::Format_RGBA8888);
        QCOMPARE(dark.size(), image.size());
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 3; ++x)
                QCOMPARE(dark.pixelColor(x, y), expected);
        }
    }
    void nullStaysNull() { QVERIFY(velm::ink::darkVariant(QImage()).isNull()); }
};

VELM_TEST_MAIN(DarkVariantTest)

#include "tst_darkvariant.moc"

} // namespace tst_darkvariant
