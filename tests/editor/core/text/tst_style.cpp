#include "editorfixture.h"

#include "document/color.h"
#include "editor/core/text/style.h"
#include "editor/core/text/textproperty.h"
#include "tests/testmain.h"

#include <QJsonDocument>
#include <QTest>

namespace tst_style {

using velm::blocks::Block;
using velm::blocks::BlockKind;
using velm::blocks::Level;
using velm::blocks::LevelKind;
using velm::doc::Mark;

namespace {

bool near(const QColor &a, const QColor &b)
{
    return a.isValid() == b.isValid() && std::abs(a.red() - b.red()) <= 1 &&
           std::abs(a.green() - b.green()) <= 1 && std::abs(a.blue() - b.blue()) <= 1 &&
           std::abs(a.alpha() - b.alpha()) <= 1;
}

#define COMPARE_COLOR(actual, expected)                                                                      \
    QVERIFY2(near(actual, expected),                                                                         \
             qPrintable(QStringLiteral("%1 != %2")                                                           \
                            .arg((actual).name(QColor::HexArgb), (expected).name(QColor::HexArgb))))

Block blockOf(BlockKind kind, int level = 0, QList<LevelKind> containers = {}, bool checked = false,
              bool continuation = false, const QString &tone = {})
{
    Block block;
    block.kind = kind;
    block.level = level;
    for (LevelKind k : containers) {
        Level l;
        l.kind = k;
        if (k == LevelKind::callout)
            l.tone = tone;
        block.levels.append(l);
    }
    block.checked = checked;
    block.continuation = continuation;
    return block;
}

Mark mark(const char *type, const char *attrs = nullptr)
{
    return {QString::fromLatin1(type), attrs ? QJsonDocument::fromJson(attrs).object() : QJsonObject()};
}

double contrast(const QColor &a, const QColor &b)
{
    const double la = velm::color::luminance(a.red(), a.green(), a.blue());
    const double lb = velm::color::luminance(b.red(), b.green(), b.blue());
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace

class StyleTest : public QObject {
    Q_OBJECT

private slots:
    void styleOfPalette_data();
    void styleOfPalette();
    void fontsAskForTheirFamiliesFirst();
    void calloutColors_data();
    void calloutColors();
    void blockLayout_data();
    void blockLayout();
    void runSizes_data();
    void runSizes();
    void runColors_data();
    void runColors();
    void linkAndScripts();
    void laterMarkWins();
    void fontFamilies_data();
    void fontFamilies();
    void highContrastTextColor();
};

void StyleTest::styleOfPalette_data()
{
    QTest::addColumn<QPalette>("palette");
    QTest::addColumn<double>("size");
    QTest::addColumn<int>("pixels");
    QTest::addColumn<int>("codePixels");
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QColor>("muted");
    QTest::addColumn<QColor>("link");
    QTest::addColumn<QColor>("code");
    QTest::addColumn<QColor>("quoteBar");
    QTest::addColumn<QColor>("border");
    QTest::addColumn<QColor>("faint");

    // White page, black text: every mix is a grey of the given share of white.
    auto grey = [](double share) { return QColor::fromRgbF(share, share, share); };
    QTest::newRow("light, 15 px") << editorfixture::lightPalette() << 15.0 << 15 << 14 << false << grey(0.45)
                                  << QColor(26, 95, 208) << grey(0.95) << grey(0.75) << grey(0.8)
                                  << grey(0.55);
    QTest::newRow("light, 14.5 px rounds up")
        << editorfixture::lightPalette() << 14.5 << 15 << 13 << false << grey(0.45) << QColor(26, 95, 208)
        << grey(0.95) << grey(0.75) << grey(0.8) << grey(0.55);
    // Base 30, text 230: mix(a, b, t) = a + (b - a) t.
    auto mixed = [](double a, double b, double t) {
        const double v = (a + (b - a) * t) / 255.0;
        return QColor::fromRgbF(v, v, v);
    };
    QTest::newRow("dark, 16 px") << editorfixture::darkPalette() << 16.0 << 16 << 14 << true
                                 << mixed(230, 30, 0.45) << QColor(138, 180, 248) << mixed(30, 230, 0.1)
                                 << mixed(30, 230, 0.25) << mixed(30, 230, 0.2) << mixed(230, 30, 0.55);
    QPalette green;
    green.setColor(QPalette::Base, QColor(0, 0, 0));
    green.setColor(QPalette::Text, QColor(51, 255, 102));
    green.setColor(QPalette::Highlight, QColor(0, 85, 34));
    QTest::newRow("green screen, 20 px")
        << green << 20.0 << 20 << 18 << true << QColor::fromRgbF(0.55 * 0.2, 0.55, 0.55 * 0.4)
        << QColor(138, 180, 248) << QColor::fromRgbF(0.1 * 0.2, 0.1, 0.1 * 0.4)
        << QColor::fromRgbF(0.25 * 0.2, 0.25, 0.25 * 0.4) << QColor::fromRgbF(0.2 * 0.2, 0.2, 0.2 * 0.4)
        << QColor::fromRgbF(0.45 * 0.2, 0.45, 0.45 * 0.4);
}

void StyleTest::styleOfPalette()
{
    QFETCH(QPalette, palette);
    QFETCH(double, size);
    QFETCH(int, pixels);
    QFETCH(int, codePixels);
    QFETCH(bool, dark);
    QFETCH(QColor, muted);
    QFETCH(QColor, link);
    QFETCH(QColor, code);
    QFETCH(QColor, quoteBar);
    QFETCH(QColor, border);
    QFETCH(QColor, faint);

    const velm::editor::Style style = velm::editor::editorFont(palette, size);
    QCOMPARE(style.font.pixelSize(), pixels);
    QCOMPARE(style.codeFont.pixelSize(), codePixels);
    QCOMPARE(style.dark, dark);
    QCOMPARE(style.textColor, palette.color(QPalette::Text));
    QCOMPARE(style.baseColor, palette.color(QPalette::Base));
    QCOMPARE(style.accentColor, palette.color(QPalette::Highlight));
    COMPARE_COLOR(style.mutedColor, muted);
    COMPARE_COLOR(style.linkColor, link);
    COMPARE_COLOR(style.codeBackground, code);
    COMPARE_COLOR(style.quoteBarColor, quoteBar);
    COMPARE_COLOR(style.borderColor, border);
    COMPARE_COLOR(style.faintColor, faint);
    QCOMPARE(style.levelIndent, 26.0);
    QVERIFY(!style.highContrastColors);
    QCOMPARE(style.font.weight(), QFont().weight());
    QVERIFY(!style.font.italic());
}

void StyleTest::fontsAskForTheirFamiliesFirst()
{
    const velm::editor::Style style = velm::editor::editorFont(editorfixture::lightPalette(), 15);
    QCOMPARE(style.font.families().mid(0, 2), QStringList({"Segoe UI Variable Text", "Segoe UI"}));
    QCOMPARE(style.codeFont.families().mid(0, 2), QStringList({"Cascadia Mono", "Consolas"}));
    // The stand-ins follow what was asked for.
    QVERIFY(style.font.families().contains("DejaVu Sans"));
    QVERIFY(style.codeFont.families().contains("DejaVu Sans Mono"));
    QVERIFY(style.codeFont.families().indexOf("DejaVu Sans Mono") > 1);
}

void StyleTest::calloutColors_data()
{
    QTest::addColumn<QString>("tone");
    QTest::addColumn<QColor>("color");
    QTest::newRow("success") << "success" << QColor(46, 160, 67);
    QTest::newRow("warning") << "warning" << QColor(217, 140, 0);
    QTest::newRow("danger") << "danger" << QColor(209, 52, 56);
    QTest::newRow("note") << "note" << QColor(138, 99, 210);
    QTest::newRow("info") << "info" << QColor(47, 123, 217);
    QTest::newRow("empty") << "" << QColor(47, 123, 217);
    QTest::newRow("case matters") << "Warning" << QColor(47, 123, 217);
}

void StyleTest::calloutColors()
{
    QFETCH(QString, tone);
    QFETCH(QColor, color);
    QCOMPARE(velm::editor::calloutColor(tone), color);
}

void StyleTest::blockLayout_data()
{
    QTest::addColumn<Block>("block");
    QTest::addColumn<bool>("darkPage");
    QTest::addColumn<double>("left");
    QTest::addColumn<double>("right");
    QTest::addColumn<double>("lineHeight");
    QTest::addColumn<double>("top");
    QTest::addColumn<double>("bottom");
    QTest::addColumn<QColor>("background"); // invalid: none
    QTest::addColumn<int>("alignment");
    QTest::addColumn<bool>("nonBreakable");

    const int left = int(Qt::AlignLeft);
    Block centred = blockOf(BlockKind::paragraph);
    centred.textAlign = "center";
    QTest::newRow("paragraph centred") << centred << false << 0.0 << 0.0 << 135.0 << 3.0 << 3.0 << QColor()
                                       << int(Qt::AlignHCenter) << false;
    Block right = blockOf(BlockKind::heading, 1);
    right.textAlign = "right";
    QTest::newRow("heading 1 right") << right << false << 0.0 << 0.0 << 135.0 << 16.0 << 4.0 << QColor()
                                     << int(Qt::AlignRight) << false;
    Block justified = blockOf(BlockKind::heading, 3);
    justified.textAlign = "justify";
    QTest::newRow("heading 3 justified") << justified << false << 0.0 << 0.0 << 135.0 << 10.0 << 4.0
                                         << QColor() << int(Qt::AlignJustify) << false;
    Block odd = blockOf(BlockKind::heading, 2, {LevelKind::bullet});
    odd.textAlign = "middle";
    QTest::newRow("heading 2 in list, unknown alignment")
        << odd << false << 26.0 << 0.0 << 135.0 << 16.0 << 4.0 << QColor() << left << false;
    const QColor lightCode = QColor::fromRgbF(0.95, 0.95, 0.95);
    // Code wraps; above it a band of 1.5 times the badge's 11 px holds the language badge.
    QTest::newRow("code in quote") << blockOf(BlockKind::codeBlock, 0, {LevelKind::quote}) << false << 36.0
                                   << 10.0 << 120.0 << 20.0 << 3.0 << lightCode << left << false;
    Block centredAtom = blockOf(BlockKind::node, 0, {LevelKind::bullet, LevelKind::ordered});
    centredAtom.textAlign = "center";
    QTest::newRow("atom always left")
        << centredAtom << false << 52.0 << 0.0 << 100.0 << 3.0 << 3.0 << QColor() << left << false;
    QTest::newRow("caption") << blockOf(BlockKind::caption) << false << 0.0 << 0.0 << 135.0 << 3.0 << 3.0
                             << QColor() << left << false;
    QTest::newRow("warning callout, light")
        << blockOf(BlockKind::paragraph, 0, {LevelKind::callout}, false, false, "warning") << false << 26.0
        << 0.0 << 135.0 << 3.0 << 3.0
        << QColor::fromRgbF((0.88 * 255 + 0.12 * 217) / 255, (0.88 * 255 + 0.12 * 140) / 255, 0.88) << left
        << false;
    QTest::newRow("danger callout, dark")
        << blockOf(BlockKind::paragraph, 0, {LevelKind::callout}, false, false, "danger") << true << 26.0
        << 0.0 << 135.0 << 3.0 << 3.0
        << QColor::fromRgbF((0.78 * 32 + 0.22 * 209) / 255, (0.78 * 32 + 0.22 * 52) / 255,
                            (0.78 * 32 + 0.22 * 56) / 255)
        << left << false;
    QTest::newRow("list inside callout has no background")
        << blockOf(BlockKind::paragraph, 0, {LevelKind::callout, LevelKind::bullet}, false, false, "warning")
        << false << 52.0 << 0.0 << 135.0 << 3.0 << 3.0 << QColor() << left << false;
}

void StyleTest::blockLayout()
{
    QFETCH(Block, block);
    QFETCH(bool, darkPage);
    QFETCH(double, left);
    QFETCH(double, right);
    QFETCH(double, lineHeight);
    QFETCH(double, top);
    QFETCH(double, bottom);
    QFETCH(QColor, background);
    QFETCH(int, alignment);
    QFETCH(bool, nonBreakable);

    const velm::editor::Style style =
        velm::editor::editorFont(darkPage ? editorfixture::darkPalette() : editorfixture::lightPalette(), 15);
    QTextBlockFormat base;
    velm::editor::writeBlock(base, block);
    // What an earlier layout left behind must not survive.
    base.setBackground(Qt::red);
    base.setNonBreakableLines(!nonBreakable);
    base.setRightMargin(77);
    const QTextBlockFormat format = velm::editor::applyBlockLayout(base, block, style);
    QCOMPARE(format.leftMargin(), left);
    QCOMPARE(format.rightMargin(), right);
    QCOMPARE(format.lineHeightType(), int(QTextBlockFormat::ProportionalHeight));
    QCOMPARE(format.lineHeight(), lineHeight);
    QCOMPARE(format.topMargin(), top);
    QCOMPARE(format.bottomMargin(), bottom);
    if (background.isValid()) {
        QCOMPARE(format.background().style(), Qt::SolidPattern);
        COMPARE_COLOR(format.background().color(), background);
    } else {
        QVERIFY(!format.hasProperty(QTextFormat::BackgroundBrush));
    }
    QCOMPARE(int(format.alignment()), alignment);
    QCOMPARE(format.nonBreakableLines(), nonBreakable);
    // The record stays on the format.
    QVERIFY(velm::editor::readBlock(format) == block);
}

void StyleTest::runSizes_data()
{
    QTest::addColumn<Block>("block");
    QTest::addColumn<QList<Mark>>("marks");
    QTest::addColumn<int>("pixels");
    QTest::addColumn<int>("weight");
    QTest::addColumn<bool>("codeFamilies");

    const int normal = QFont().weight();
    QTest::newRow("body") << blockOf(BlockKind::paragraph) << QList<Mark>{} << 15 << normal << false;
    QTest::newRow("heading 1") << blockOf(BlockKind::heading, 1) << QList<Mark>{} << 26 << 700 << false;
    QTest::newRow("heading 2") << blockOf(BlockKind::heading, 2) << QList<Mark>{} << 22 << 700 << false;
    QTest::newRow("heading 3") << blockOf(BlockKind::heading, 3) << QList<Mark>{} << 18 << 600 << false;
    QTest::newRow("heading 4") << blockOf(BlockKind::heading, 4) << QList<Mark>{} << 16 << 600 << false;
    QTest::newRow("caption") << blockOf(BlockKind::caption) << QList<Mark>{} << 13 << normal << false;
    QTest::newRow("code block") << blockOf(BlockKind::codeBlock) << QList<Mark>{} << 14 << normal << true;
    QTest::newRow("code mark in heading 1")
        << blockOf(BlockKind::heading, 1) << QList<Mark>{mark("code")} << 24 << 700 << true;
    QTest::newRow("bold") << blockOf(BlockKind::paragraph) << QList<Mark>{mark("bold")} << 15 << 700 << false;
    QTest::newRow("font size 1") << blockOf(BlockKind::paragraph)
                                 << QList<Mark>{mark("fontSize", R"({"size":1})")} << 6 << normal << false;
    QTest::newRow("font size 24") << blockOf(BlockKind::paragraph)
                                  << QList<Mark>{mark("fontSize", R"({"size":24})")} << 30 << normal << false;
    QTest::newRow("font size not a number")
        << blockOf(BlockKind::heading, 1) << QList<Mark>{mark("fontSize", R"({"size":"big"})")} << 15 << 700
        << false;
    QTest::newRow("font size missing")
        << blockOf(BlockKind::paragraph) << QList<Mark>{mark("fontSize")} << 15 << normal << false;
}

void StyleTest::runSizes()
{
    QFETCH(Block, block);
    QFETCH(QList<Mark>, marks);
    QFETCH(int, pixels);
    QFETCH(int, weight);
    QFETCH(bool, codeFamilies);
    const velm::editor::Style style = velm::editor::editorFont(editorfixture::lightPalette(), 15);
    const QTextCharFormat format = velm::editor::applyMarks(marks, block, style);
    const QFont font = format.font();
    QCOMPARE(font.pixelSize(), pixels);
    QCOMPARE(font.weight(), weight);
    QCOMPARE(font.families() == style.codeFont.families(), codeFamilies);
}

void StyleTest::runColors_data()
{
    QTest::addColumn<Block>("block");
    QTest::addColumn<QList<Mark>>("marks");
    QTest::addColumn<bool>("darkPage");
    QTest::addColumn<bool>("highContrast");
    QTest::addColumn<QColor>("color"); // invalid: the style's text colour
    QTest::addColumn<bool>("struck");
    QTest::addColumn<QColor>("background"); // invalid: none

    const Block paragraph = blockOf(BlockKind::paragraph);
    const QColor lightText = Qt::black;
    QTest::newRow("plain") << paragraph << QList<Mark>{} << false << false << lightText << false << QColor();
    QTest::newRow("caption muted") << blockOf(BlockKind::caption) << QList<Mark>{} << false << false
                                   << QColor::fromRgbF(0.45, 0.45, 0.45) << false << QColor();
    QTest::newRow("in quote muted") << blockOf(BlockKind::paragraph, 0, {LevelKind::bullet, LevelKind::quote})
                                    << QList<Mark>{} << false << false << QColor::fromRgbF(0.45, 0.45, 0.45)
                                    << false << QColor();
    QTest::newRow("checked task item")
        << blockOf(BlockKind::paragraph, 0, {LevelKind::task}, true) << QList<Mark>{} << false << false
        << QColor::fromRgbF(0.55, 0.55, 0.55) << true << QColor();
    QTest::newRow("checked task continuation")
        << blockOf(BlockKind::paragraph, 0, {LevelKind::task}, true, true) << QList<Mark>{} << false << false
        << lightText << false << QColor();
    QTest::newRow("strike mark") << paragraph << QList<Mark>{mark("strike")} << false << false << lightText
                                 << true << QColor();
    QTest::newRow("black text on dark page lifted")
        << paragraph << QList<Mark>{mark("textColor", R"({"color":"#000000"})")} << true << false
        << QColor::fromRgbF(0.45, 0.45, 0.45) << false << QColor();
    QTest::newRow("bright text on dark page kept")
        << paragraph << QList<Mark>{mark("textColor", R"({"color":"#FFCC00"})")} << true << false
        << QColor(255, 204, 0) << false << QColor();
    QTest::newRow("black text on light page kept")
        << paragraph << QList<Mark>{mark("textColor", R"({"color":"#000000"})")} << false << false
        << QColor(0, 0, 0) << false << QColor();
    QTest::newRow("code mark background") << paragraph << QList<Mark>{mark("code")} << false << false
                                          << lightText << false << QColor::fromRgbF(0.95, 0.95, 0.95);
    QTest::newRow("dark highlight whitens text")
        << paragraph << QList<Mark>{mark("highlight", R"({"color":"#202060"})")} << false << false
        << QColor(Qt::white) << false << QColor(0x20, 0x20, 0x60);
    QTest::newRow("light highlight keeps text")
        << paragraph << QList<Mark>{mark("highlight", R"({"color":"#FFF200"})")} << false << false
        << lightText << false << QColor(0xFF, 0xF2, 0x00);
    QTest::newRow("light highlight, high contrast: black")
        << paragraph << QList<Mark>{mark("highlight", R"({"color":"#FFF200"})")} << false << true
        << QColor(Qt::black) << false << QColor(0xFF, 0xF2, 0x00);
    QColor translucent(0xFF, 0xF2, 0x00);
    translucent.setAlphaF(0.35f);
    QTest::newRow("highlight on dark page translucent")
        << paragraph << QList<Mark>{mark("highlight", R"({"color":"#FFF200"})")} << true << false
        << QColor(230, 230, 230) << false << translucent;
    QTest::newRow("highlight on dark page, high contrast: opaque")
        << paragraph << QList<Mark>{mark("highlight", R"({"color":"#FFF200"})")} << true << true
        << QColor(Qt::black) << false << QColor(0xFF, 0xF2, 0x00);
    QTest::newRow("dark highlight with explicit colour keeps it")
        << paragraph
        << QList<Mark>{mark("textColor", R"({"color":"#FF0000"})"),
                       mark("highlight", R"({"color":"#202060"})")}
        << false << false << QColor(255, 0, 0) << false << QColor(0x20, 0x20, 0x60);
    QTest::newRow("invalid highlight leaves text")
        << paragraph << QList<Mark>{mark("highlight", R"({"color":"nope"})")} << false << true << lightText
        << false << QColor();
}

void StyleTest::runColors()
{
    QFETCH(Block, block);
    QFETCH(QList<Mark>, marks);
    QFETCH(bool, darkPage);
    QFETCH(bool, highContrast);
    QFETCH(QColor, color);
    QFETCH(bool, struck);
    QFETCH(QColor, background);
    velm::editor::Style style =
        velm::editor::editorFont(darkPage ? editorfixture::darkPalette() : editorfixture::lightPalette(), 15);
    style.highContrastColors = highContrast;
    const QTextCharFormat format = velm::editor::applyMarks(marks, block, style);
    COMPARE_COLOR(format.foreground().color(), color);
    QCOMPARE(format.fontStrikeOut(), struck);
    if (background.isValid() && background.alpha() == 255) {
        COMPARE_COLOR(format.background().color(), background);
    } else if (background.isValid()) {
        COMPARE_COLOR(format.background().color(), background);
    } else {
        QVERIFY(!format.hasProperty(QTextFormat::BackgroundBrush));
    }
}

void StyleTest::linkAndScripts()
{
    const velm::editor::Style style = velm::editor::editorFont(editorfixture::lightPalette(), 15);
    const Block paragraph;
    const QTextCharFormat link =
        velm::editor::applyMarks({mark("link", R"({"href":"https://example.com/a"})")}, paragraph, style);
    QVERIFY(link.isAnchor());
    QCOMPARE(link.anchorHref(), QString("https://example.com/a"));
    QCOMPARE(link.underlineStyle(), QTextCharFormat::SingleUnderline);
    COMPARE_COLOR(link.foreground().color(), style.linkColor);

    const QTextCharFormat plain = velm::editor::applyMarks({}, paragraph, style);
    QCOMPARE(plain.underlineStyle(), QTextCharFormat::NoUnderline);
    QVERIFY(!plain.isAnchor());
    QCOMPARE(velm::editor::applyMarks({mark("underline")}, paragraph, style).underlineStyle(),
             QTextCharFormat::SingleUnderline);
    QVERIFY(velm::editor::applyMarks({mark("italic")}, paragraph, style).font().italic());
    QCOMPARE(velm::editor::applyMarks({mark("superscript")}, paragraph, style).verticalAlignment(),
             QTextCharFormat::AlignSuperScript);
    QCOMPARE(velm::editor::applyMarks({mark("subscript")}, paragraph, style).verticalAlignment(),
             QTextCharFormat::AlignSubScript);
    // An unknown mark changes nothing but is kept.
    const QTextCharFormat unknown = velm::editor::applyMarks({mark("sparkle")}, paragraph, style);
    QCOMPARE(unknown.font(), plain.font());
    COMPARE_COLOR(unknown.foreground().color(), plain.foreground().color());
    QCOMPARE(velm::editor::readMarks(unknown).size(), 1);
}

void StyleTest::laterMarkWins()
{
    const velm::editor::Style style = velm::editor::editorFont(editorfixture::lightPalette(), 15);
    const Mark link = mark("link", R"({"href":"https://a.b"})");
    const Mark red = mark("textColor", R"({"color":"#FF0000"})");
    COMPARE_COLOR(velm::editor::applyMarks({link, red}, Block(), style).foreground().color(),
                  QColor(255, 0, 0));
    COMPARE_COLOR(velm::editor::applyMarks({red, link}, Block(), style).foreground().color(),
                  style.linkColor);
}

void StyleTest::fontFamilies_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QStringList>("first");
    QTest::newRow("serif") << "serif" << QStringList{"Georgia", "Cambria", "Times New Roman"};
    QTest::newRow("slab serif") << "slabSerif" << QStringList{"Rockwell", "Roboto Slab", "Georgia"};
    QTest::newRow("script") << "script" << QStringList{"Segoe Script", "Gabriola"};
    QTest::newRow("handwritten") << "handwritten" << QStringList{"Segoe Print", "Ink Free"};
    QTest::newRow("monospace") << "monospace" << QStringList{"Cascadia Mono", "Consolas"};
    QTest::newRow("unknown") << "fantasy" << QStringList{"Segoe UI Variable Text", "Segoe UI"};
}

void StyleTest::fontFamilies()
{
    QFETCH(QString, family);
    QFETCH(QStringList, first);
    const velm::editor::Style style = velm::editor::editorFont(editorfixture::lightPalette(), 15);
    const QJsonObject attrs{{"family", family}};
    const QFont font = velm::editor::applyMarks({{"fontFamily", attrs}}, Block(), style).font();
    QCOMPARE(font.families().mid(0, first.size()), first);
}

void StyleTest::highContrastTextColor()
{
    for (const QPalette &palette : {editorfixture::lightPalette(), editorfixture::darkPalette()}) {
        velm::editor::Style style = velm::editor::editorFont(palette, 15);
        style.highContrastColors = true;
        // Too close to the page on either side: stepped until it reads.
        const QString start = style.dark ? "#202020" : "#F0F0A0";
        const QColor color =
            velm::editor::applyMarks({mark("textColor", qPrintable(QString(R"({"color":"%1"})").arg(start)))},
                                     Block(), style)
                .foreground()
                .color();
        QVERIFY(color != QColor(start));
        QVERIFY2(contrast(color, style.baseColor) >= 4.5, qPrintable(color.name()));
        // A colour that already reads stays as it is.
        const QString strong = style.dark ? "#FFFFFF" : "#000000";
        QCOMPARE(
            velm::editor::applyMarks(
                {mark("textColor", qPrintable(QString(R"({"color":"%1"})").arg(strong)))}, Block(), style)
                .foreground()
                .color(),
            QColor(strong));
    }
}

VELM_TEST_MAIN(StyleTest)

#include "tst_style.moc"

} // namespace tst_style
