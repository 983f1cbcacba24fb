#include "editor/companions/highlight/codehighlighter.h"

#include "editor/companions/highlight/highlighter.h"
#include "editor/companions/highlight/languages.h"
#include "editor/core/noteeditor.h"
#include "editor/core/spelling/spellchecker.h"
#include "editor/core/spelling/spellinghighlighter.h"
#include "editor/core/text/textproperty.h"
#include "tests/editor/core/editorfixture.h"
#include "tests/testmain.h"

#include <QAbstractTextDocumentLayout>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

namespace tst_codehighlighter {

using velm::blocks::Block;
using velm::blocks::BlockKind;
using velm::editor::CodeHighlighter;
using velm::highlight::Highlighter;

namespace {

// A document of one paragraph and one code block with these lines, in this language (null for
// detection).
void fill(QTextDocument &document, const QStringList &lines, const QJsonValue &language)
{
    QTextCursor cursor(&document);
    cursor.insertText(QStringLiteral("before"));
    cursor.insertBlock();
    QTextBlockFormat format;
    Block record;
    record.kind = BlockKind::codeBlock;
    record.language = language;
    velm::editor::writeBlock(format, record);
    cursor.setBlockFormat(format);
    cursor.insertText(lines.join(QChar(0x2028)));
}

QTextBlock codeBlock(const QTextDocument &document)
{
    return document.lastBlock();
}

// The colour the highlighter gave each unit of a block.
QList<QColor> unitColors(const QTextBlock &block)
{
    QList<QColor> colors(block.length() - 1);
    for (const QTextLayout::FormatRange &range : block.layout()->formats())
        for (int i = range.start; i < range.start + range.length; ++i)
            colors[i] = range.format.foreground().color();
    return colors;
}

// Counts the requests a highlighter makes: every one ends in a result the service reports.
class Requests : public QObject {
public:
    explicit Requests(QObject *parent = nullptr) : QObject(parent)
    {
        connect(
            Highlighter::instance(), &Highlighter::finished, this,
            [this](quint64, const QString &code, const velm::highlight::Result &) { codes.append(code); });
    }
    QStringList codes;
};

// The language the service's own detection finds for the code.
QString detected(const QString &code)
{
    const quint64 ticket = Highlighter::nextTicket();
    QString language;
    bool done = false;
    QObject context;
    QObject::connect(Highlighter::instance(), &Highlighter::finished, &context,
                     [&](quint64 finished, const QString &, const velm::highlight::Result &result) {
                         if (finished == ticket) {
                             language = result.language;
                             done = true;
                         }
                     });
    Highlighter::instance()->request(ticket, code, QString());
    // An unanswered request reads as no language, which the callers' comparisons report.
    if (!QTest::qWaitFor([&done] { return done; }, 60000))
        return QString();
    return language;
}

bool waitIdle(CodeHighlighter &highlighter)
{
    QSignalSpy idle(&highlighter, &CodeHighlighter::idle);
    return idle.wait(60000);
}

const QStringList pythonLines = {QStringLiteral("import os"), QString(), QStringLiteral("def main():"),
                                 QStringLiteral("    print(os.getcwd())")};
const QStringList jsonLines = {QStringLiteral("{"), QStringLiteral("  \"name\": \"velmora\","),
                               QStringLiteral("  \"count\": 3"), QStringLiteral("}")};

// Qt lays a long note out a step at a time, from timers of the document's layout; while this
// filter holds them back, most of the note stays not laid out.
class HeldLayoutSteps : public QObject {
protected:
    bool eventFilter(QObject *, QEvent *event) override { return event->type() == QEvent::Timer; }
};

// A long note of paragraphs, a few of them misspelled.
QByteArray longNote(int paragraphs)
{
    QByteArray content;
    for (int i = 0; i < paragraphs; ++i) {
        content += editorfixture::paragraphJson("Paragraph " + QByteArray::number(i) +
                                                (i % 50 == 2 ? " was recieved" : " was received")) +
                   ",";
    }
    content.chop(1);
    return editorfixture::docJson(content);
}

// The texts of the paragraphs Qt holds with no lines: such a paragraph shows nothing.
QStringList blankParagraphs(QTextDocument *document)
{
    QStringList blank;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (block.isVisible() && block.layout()->lineCount() == 0)
            blank.append(block.text());
    }
    return blank;
}

} // namespace

class TestCodeHighlighter : public QObject {
    Q_OBJECT

private slots:
    void coloursAndDetects_data();
    void coloursAndDetects();
    void emptyCodeBlockIsNotRequested();
    void typingSendsOneRequestAfterThePause();
    void detectionIsKeptFromThreeLines_data();
    void detectionIsKeptFromThreeLines();
    void darkPaletteRecoloursFromTheCache();
    void underlinesWhileTheNoteIsLaidOutLeaveNoParagraphBlank();
};

void TestCodeHighlighter::coloursAndDetects_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QJsonValue>("language");
    QTest::addColumn<QString>("detected");
    QTest::newRow("detected") << jsonLines << QJsonValue(QJsonValue::Null) << "json";
    QTest::newRow("empty text means detection too") << jsonLines << QJsonValue("") << "json";
    QTest::newRow("a chosen language is never recorded") << pythonLines << QJsonValue("python") << "";
}

void TestCodeHighlighter::coloursAndDetects()
{
    QFETCH(QStringList, lines);
    QFETCH(QJsonValue, language);
    QFETCH(QString, detected);
    QTextDocument document;
    fill(document, lines, language);
    CodeHighlighter highlighter(&document, {});
    QVERIFY(waitIdle(highlighter));
    const QTextBlock block = codeBlock(document);
    QCOMPARE(highlighter.languageOf(block), detected);
    // A key or a keyword is coloured; the paragraph stays uncoloured.
    const QList<QColor> colors = unitColors(block);
    const bool python = lines == pythonLines;
    QVERIFY(colors.contains(
        velm::highlight::scopeColor(python ? QStringLiteral("keyword") : QStringLiteral("attr"), false)));
    QVERIFY(document.firstBlock().layout()->formats().isEmpty());
}

void TestCodeHighlighter::emptyCodeBlockIsNotRequested()
{
    QTextDocument document;
    fill(document, {QString()}, QJsonValue(QJsonValue::Null));
    Requests requests;
    CodeHighlighter highlighter(&document, {});
    QSignalSpy idle(&highlighter, &CodeHighlighter::idle);
    QTest::qWait(200);
    QVERIFY(requests.codes.isEmpty());
    QVERIFY(idle.isEmpty());
}

void TestCodeHighlighter::typingSendsOneRequestAfterThePause()
{
    QTextDocument document;
    fill(document, {QStringLiteral("int a = 0;")}, QJsonValue("cpp"));
    CodeHighlighter highlighter(&document, {});
    QVERIFY(waitIdle(highlighter));
    Requests requests;
    QTextCursor cursor(codeBlock(document));
    cursor.movePosition(QTextCursor::EndOfBlock);
    for (const QChar c : QStringLiteral("b++;!")) {
        cursor.insertText(QString(c));
        QTest::qWait(5);
    }
    QVERIFY(waitIdle(highlighter));
    QCOMPARE(requests.codes, QStringList{QStringLiteral("int a = 0;b++;!")});
}

void TestCodeHighlighter::detectionIsKeptFromThreeLines_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("kept");
    // Two lines are detected afresh: the edit gets what detection finds for it alone.
    QTest::newRow("two lines") << QStringList{QStringLiteral("{\"name\": \"velmora\","),
                                              QStringLiteral("\"count\": 3}")}
                               << false;
    // From three lines on the first detection holds.
    QTest::newRow("four lines") << jsonLines << true;
}

void TestCodeHighlighter::detectionIsKeptFromThreeLines()
{
    QFETCH(QStringList, lines);
    QFETCH(bool, kept);
    QTextDocument document;
    fill(document, lines, QJsonValue(QJsonValue::Null));
    CodeHighlighter highlighter(&document, {});
    QVERIFY(waitIdle(highlighter));
    QCOMPARE(highlighter.languageOf(codeBlock(document)), QStringLiteral("json"));

    QTextCursor cursor(codeBlock(document));
    cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    const QString diff = QStringLiteral("--- a/x") + QChar(0x2028) + QStringLiteral("+++ b/x");
    cursor.insertText(lines.size() > 2 ? QStringList(lines.mid(0, 3) + QStringList{diff}).join(QChar(0x2028))
                                       : diff);
    QVERIFY(waitIdle(highlighter));
    const QString fresh = detected(CodeHighlighter::codeText(codeBlock(document)));
    QVERIFY(fresh != QStringLiteral("json"));
    QCOMPARE(highlighter.languageOf(codeBlock(document)), kept ? QStringLiteral("json") : fresh);
}

void TestCodeHighlighter::darkPaletteRecoloursFromTheCache()
{
    QTextDocument document;
    fill(document, pythonLines, QJsonValue("python"));
    bool dark = false;
    CodeHighlighter highlighter(&document, [&dark] { return dark; });
    QVERIFY(waitIdle(highlighter));
    QCOMPARE(unitColors(codeBlock(document)).at(0),
             velm::highlight::scopeColor(QStringLiteral("keyword"), false));

    Requests requests;
    dark = true;
    highlighter.rehighlightAll();
    QCOMPARE(unitColors(codeBlock(document)).at(0),
             velm::highlight::scopeColor(QStringLiteral("keyword"), true));
    QTest::qWait(150);
    QVERIFY(requests.codes.isEmpty());
}

// Underlines arrive from the spelling slices while Qt is still laying a freshly opened note out,
// as on a busy machine: no paragraph below the one underlined may be left blank.
void TestCodeHighlighter::underlinesWhileTheNoteIsLaidOutLeaveNoParagraphBlank()
{
    QTemporaryDir words;
    auto service = velm::platform::SpellService::create(QStringLiteral("en-US"), words.filePath("words.txt"));
    QVERIFY2(service, "the en-US Hunspell dictionary is missing");
    velm::editor::SpellChecker checker(std::move(service), QStringLiteral("en-US"));
    QVERIFY(checker.isActive());

    velm::editor::NoteEditor editor;
    CodeHighlighter *highlighter = editor.codeHighlighter();
    highlighter->spellChecker = &checker;
    QTextDocument *text = editor.QTextEdit::document();
    HeldLayoutSteps held;
    text->documentLayout()->installEventFilter(&held);
    QSignalSpy checked(highlighter->spelling(), &velm::editor::SpellingHighlighter::checked);
    const int paragraphs = 600;
    editor.loadDocument(editorfixture::parsedDocument(longNote(paragraphs)));
    editor.resize(600, 400);
    editor.show();
    QVERIFY(QTest::qWaitForWindowExposed(&editor));
    QTRY_VERIFY_WITH_TIMEOUT(checked.count() >= paragraphs, 60000);
    // Nor do they have the whole note laid out at once, which would hold the window.
    QCOMPARE(text->lastBlock().layout()->lineCount(), 0);
    text->documentLayout()->removeEventFilter(&held);
    text->documentLayout()->documentSize();
    QCOMPARE(blankParagraphs(text), QStringList());
    const QTextBlock misspelled = text->findBlockByNumber(paragraphs - 48);
    QVERIFY(misspelled.text().endsWith(QLatin1String("recieved")));
    // The underline comes once Qt has finished.
    QTRY_VERIFY(!misspelled.layout()->formats().isEmpty());
    QCOMPARE(blankParagraphs(text), QStringList());
}

VELM_TEST_MAIN(TestCodeHighlighter)

#include "tst_codehighlighter.moc"

} // namespace tst_codehighlighter
