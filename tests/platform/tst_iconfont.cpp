#include "apps/windows/glyphs.h"
#include "notes/notelist.h"
#include "notes/notelocation.h"
#include "platform/iconfont.h"
#include "tests/testmain.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTest>

namespace tst_iconfont {

namespace {

bool privateUse(const QString &text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0xE000 && c.unicode() <= 0xF8FF; });
}

} // namespace

class TestIconFont : public QObject {
    Q_OBJECT

private slots:
    // Every code point the program draws as an icon or a mark, drawn as the program draws it: the
    // font it is drawn in (with the fallbacks the font system adds) has a glyph for it, so it never
    // shows as an empty box.
    void everyCodePointTheProgramDrawsHasAGlyph_data()
    {
        QTest::addColumn<int>("codePoint");
        for (char16_t codePoint : velm::app::glyph::all)
            QTest::addRow("window U+%04X", int(codePoint)) << int(codePoint);
        QTest::addRow("list pin U+%04X", int(velm::app::listmark::pinned)) << int(velm::app::listmark::pinned);
        QTest::addRow("list paper U+%04X", int(velm::app::listmark::paper)) << int(velm::app::listmark::paper);
        QTest::addRow("location chip U+%04X", int(velm::app::LocationChip::positionIndicator))
            << int(velm::app::LocationChip::positionIndicator);
        // The stand-in table's own entries, so none of them is left undrawable.
        for (char16_t codePoint : velm::platform::iconGlyphCodePoints())
            QTest::addRow("table U+%04X", int(codePoint)) << int(codePoint);
    }

    void everyCodePointTheProgramDrawsHasAGlyph()
    {
        QFETCH(int, codePoint);
        const auto point = char16_t(codePoint);
        // Anything the fonts here may lack has a stand-in.
        QVERIFY(!velm::platform::iconGlyphFallback(point).isEmpty());

        const velm::platform::IconGlyph glyph = velm::platform::iconGlyph(point, 16);
        QVERIFY2(velm::platform::fontDraws(glyph.font, glyph.text), qPrintable(glyph.text));
        if (!velm::platform::iconFontInstalled())
            QVERIFY2(!privateUse(glyph.text), qPrintable(glyph.text));
        const QString inText = velm::platform::symbolText(point);
        if (!privateUse(inText))
            QVERIFY2(velm::platform::fontDraws(QFont(), inText), qPrintable(inText));
    }

    // A stand-in must read as its icon, not as the box a missing glyph leaves.
    void noStandInLooksLikeAMissingGlyph()
    {
        const QList<uint> boxes{0x25A1, 0x25AD, 0x25AF, 0x2610, 0x25FB, 0x25FD, 0xFFFD};
        for (char16_t codePoint : velm::platform::iconGlyphCodePoints()) {
            const QString text = velm::platform::iconGlyphFallback(codePoint);
            QVERIFY(!text.isEmpty());
            QVERIFY2(!privateUse(text), qPrintable(text));
            for (const uint c : text.toUcs4())
                QVERIFY2(!boxes.contains(c), qPrintable(QStringLiteral("U+%1").arg(int(codePoint), 4, 16)));
        }
    }

    // A font that lacks a character is told apart from one that has it.
    void fontDrawsTellsMissingGlyphs()
    {
        QVERIFY(velm::platform::fontDraws(QFont(), QStringLiteral("Note")));
        QFont icons;
        icons.setFamilies(velm::platform::iconFontFamilies());
        if (!velm::platform::iconFontInstalled())
            QVERIFY(!velm::platform::fontDraws(icons, QString(QChar(0xE713))));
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

VELM_TEST_MAIN(TestIconFont)

#include "tst_iconfont.moc"

} // namespace tst_iconfont
