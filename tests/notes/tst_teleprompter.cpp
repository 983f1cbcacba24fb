// The teleprompter's script read from notes, its word count and settings, and the playback driven
// by a clock the test controls.
#include "notes/teleprompter.h"

#include "document/parse.h"
#include "tests/testmain.h"

#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace tst_teleprompter {

using namespace velm;
using teleprompter::Command;
using teleprompter::PlaybackState;

namespace {

// Document JSON written with single quotes, for readable tables.
doc::Node document(const char *content)
{
    // Each single quote becomes a double one, so no fixture text may contain an apostrophe. A
    // doubled backslash in the C++ text reaches the parser as a JSON escape, which is how the code
    // block in the tables gets its line break. The content may hold several nodes parted by
    // commas.
    QByteArray json = QByteArray("{'type':'doc','content':[") + content + "]}";
    json.replace('\'', '"');
    const doc::ParseResult parsed = doc::parseBytes(json);
    // A mistyped fixture ends the whole run here instead of showing up as a puzzling mismatch in a
    // later comparison.
    if (!parsed.document)
        qFatal("fixture document refused: %s", qPrintable(parsed.error));
    return *parsed.document;
}

// A script as text: one line per paragraph, "h2", "p" or "i", the depth after "d", "q" when
// quoted, then the label and the runs, bold in *stars* and italic in _underscores_.
QString describe(const teleprompter::Script &script)
{
    QStringList lines;
    for (const teleprompter::Paragraph &paragraph : script.paragraphs) {
        QString line;
        switch (paragraph.kind) {
        case teleprompter::ParagraphKind::heading:
            line = QStringLiteral("h%1").arg(paragraph.headingLevel);
            break;
        case teleprompter::ParagraphKind::paragraph:
            line = QStringLiteral("p");
            break;
        case teleprompter::ParagraphKind::item:
            line = QStringLiteral("i");
            break;
        }
        line += QStringLiteral(" d%1").arg(paragraph.depth);
        if (paragraph.quoted)
            line += QStringLiteral(" q");
        if (paragraph.label)
            line += QStringLiteral(" [%1]").arg(*paragraph.label);
        line += QStringLiteral(" ");
        // One '|' goes before each run, so the text also shows where runs were split or merged:
        // '|a|b' and '|ab' differ.
        for (const teleprompter::TextRun &run : paragraph.runs) {
            QString text = run.text;
            text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
            // Stars go on before underscores, so a run that is both bold and italic reads '_*
            // much*_'; expected texts must keep that nesting.
            if (run.bold)
                text = QLatin1Char('*') + text + QLatin1Char('*');
            if (run.italic)
                text = QLatin1Char('_') + text + QLatin1Char('_');
            line += QLatin1Char('|') + text;
        }
        lines << line;
    }
    return lines.join(QStringLiteral(" / "));
}

// knownTasks() has a title for the first and none for the second, which is how the tables show
// that a task without a title leaves no line.
const QString kTaskA = QStringLiteral("0190a1b2-0000-7000-8000-00000000000a");
const QString kTaskB = QStringLiteral("0190a1b2-0000-7000-8000-00000000000b");

std::optional<QString> knownTasks(const QString &taskId)
{
    // The padding is there to be trimmed: the script is expected to read 'Call the venue'.
    if (taskId == kTaskA)
        return QStringLiteral("  Call the venue ");
    return std::nullopt;
}

// A heading made here is of level 2, which describe() shows as h2; other kinds get 0. Empty text
// leaves the block without runs. With continuation left false, a block inside an ordered level
// opens a new item and takes a number.
blocks::Block textBlock(blocks::BlockKind kind, const QString &text, const QList<blocks::Level> &levels,
                        bool continuation = false)
{
    blocks::Block block;
    block.kind = kind;
    block.level = kind == blocks::BlockKind::heading ? 2 : 0;
    if (!text.isEmpty())
        block.runs = {blocks::Run{text, {}, false}};
    block.levels = levels;
    block.continuation = continuation;
    return block;
}

// The id ties blocks to one list: later blocks with the same id carry on its count, even after a
// block outside the list.
blocks::Level orderedLevel(const QString &id, qint64 start)
{
    blocks::Level level;
    level.kind = blocks::LevelKind::ordered;
    level.id = id;
    level.start = start;
    return level;
}

blocks::Run run(const QString &text, const QStringList &marks = {})
{
    blocks::Run piece{text, {}, false};
    for (const QString &mark : marks)
        piece.marks.append(doc::Mark{mark, {}});
    return piece;
}

blocks::Run hardBreak()
{
    return blocks::Run{QString(), {}, true};
}

// A playback of that many words over that many pixels, started without a countdown.
teleprompter::Playback playingFromTheTop(int words, double extent)
{
    // Words and layout are set before the play command, so playing begins with both known. The
    // speed in pixels a second is extent / words * words per minute / 60: 10 words over 1000
    // pixels at 140 words a minute give 233.3.
    teleprompter::Playback playback;
    playback.settings.countdown = false;
    playback.words = words;
    playback.setLayout(extent, 40);
    playback.apply(Command::togglePlay);
    return playback;
}

} // namespace

class TestTeleprompter : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // Each name gets a file of its own in the class's temporary directory, which is deleted with
    // the test object. A reused name would bring back the values stored under it earlier.
    std::unique_ptr<QSettings> freshSettings(const QString &name)
    {
        return std::make_unique<QSettings>(dir.filePath(name + QStringLiteral(".ini")), QSettings::IniFormat);
    }

private slots:
    void scriptOfDocument_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("withLookup");
        QTest::addColumn<QString>("expected");

        QTest::newRow("headings and paragraphs")
            << QByteArray(
                   "{'type':'heading','attrs':{'level':1},'content':[{'type':'text','text':'Welcome'}]},"
                   "{'type':'paragraph','content':[{'type':'text','text':'Good '},"
                   "{'type':'text','text':'evening','marks':[{'type':'bold'}]},"
                   "{'type':'text','text':' all.'}]},"
                   "{'type':'heading','attrs':{'level':3},'content':[{'type':'text','text':'Agenda'}]}")
            << true << QStringLiteral("h1 d0 |Welcome / p d0 |Good |*evening*| all. / h3 d0 |Agenda");
        // An image, a rule and paragraphs of nothing but white space leave no line. The result is
        // still a script, one without paragraphs, unlike a Paper Note, which yields none.
        QTest::newRow("nothing readable")
            << QByteArray("{'type':'paragraph'},{'type':'image','attrs':{'resourceId':'r1'}},"
                          "{'type':'paragraph','content':[{'type':'text','text':'  '},{'type':'hardBreak'},"
                          "{'type':'text','text':' '}]},{'type':'horizontalRule'}")
            << true << QString();
        QTest::newRow("spaces around a word")
            << QByteArray("{'type':'paragraph','content':[{'type':'text','text':'  Hello  '}]}") << true
            << QStringLiteral("p d0 |Hello");
        // The break turns into a line feed inside the bold text, so the two pieces and the break
        // come out as one run and not three.
        QTest::newRow("hard break keeps the emphasis")
            << QByteArray(
                   "{'type':'paragraph','content':[{'type':'text','text':'a','marks':[{'type':'bold'}]},"
                   "{'type':'hardBreak'},{'type':'text','text':'b','marks':[{'type':'bold'}]}]}")
            << true << QStringLiteral("p d0 |*a\\nb*");
        // Underline is ignored, so 'so ' and 'very' have equal emphasis and merge. ' much' adds
        // bold and starts a new run, keeping its leading space because it isn't at the edge of the
        // paragraph.
        QTest::newRow("marks other than bold and italic are not shown")
            << QByteArray(
                   "{'type':'paragraph','content':[{'type':'text','text':'so ','marks':[{'type':'italic'}]},"
                   "{'type':'text','text':'very','marks':[{'type':'italic'},{'type':'underline'}]},"
                   "{'type':'text','text':' much','marks':[{'type':'bold'},{'type':'italic'}]}]}")
            << true << QStringLiteral("p d0 |_so very_|_* much*_");
        // Numbers run 5, 6, 7 for the outer items, while the nested list has no start and counts
        // from 1 at depth 2. Just the first block of an item carries the label: 'more' and the
        // code block follow as plain paragraphs at the item's depth, and the code keeps its line
        // feed.
        QTest::newRow("ordered list from 5 with a nested list and a continuation")
            << QByteArray(
                   "{'type':'orderedList','attrs':{'start':5},'content':["
                   "{'type':'listItem','content':[{'type':'paragraph','content':[{'type':'text','text':'one'}"
                   "]},"
                   "{'type':'paragraph','content':[{'type':'text','text':'more'}]},"
                   "{'type':'orderedList','content':[{'type':'listItem','content':[{'type':'paragraph',"
                   "'content':[{'type':'text','text':'inner'}]}]},{'type':'listItem','content':["
                   "{'type':'paragraph','content':[{'type':'text','text':'inner two'}]}]}]}]},"
                   "{'type':'listItem','content':[{'type':'paragraph','content':[{'type':'text','text':'two'}"
                   "]}]},"
                   "{'type':'listItem','content':[{'type':'paragraph','content':[{'type':'text','text':'"
                   "three'}]},"
                   "{'type':'codeBlock','content':[{'type':'text','text':'let a\\nlet b'}]}]}]}")
            << true
            << QStringLiteral("i d1 [5.] |one / p d1 |more / i d2 [1.] |inner / i d2 [2.] |inner two / "
                              "i d1 [6.] |two / i d1 [7.] |three / p d1 |let a\\nlet b");
        // Quote and list each add one to the depth, so the quoted bullet is at 2. A toggle adds
        // nothing and its text is read; a callout adds one and counts as quoted.
        QTest::newRow("bullet in a quote, text in a toggle and a callout")
            << QByteArray(
                   "{'type':'blockquote','content':[{'type':'bulletList','content':[{'type':'listItem',"
                   "'content':[{'type':'paragraph','content':[{'type':'text','text':'quoted item'}]}]}]}]},"
                   "{'type':'toggle','content':[{'type':'paragraph','content':[{'type':'text','text':'folded'"
                   "}]}]},"
                   "{'type':'callout','content':[{'type':'paragraph','content':[{'type':'text','text':'Note'}"
                   "]}]}")
            << true << QStringLiteral("i d2 q [\u2022] |quoted item / p d0 |folded / p d1 q |Note");
        // The checked state leaves no trace; the item gets the same bullet as one in a bullet
        // list.
        QTest::newRow("task list rows")
            << QByteArray(
                   "{'type':'taskList','content':[{'type':'taskItem','attrs':{'checked':true},'content':["
                   "{'type':'paragraph','content':[{'type':'text','text':'Book hall'}]}]}]}")
            << true << QStringLiteral("i d1 [\u2022] |Book hall");
        // Three tasks give two lines: the second id has no title and is dropped. The known one is
        // shown as a bulleted item, at depth 1 by itself and at 2 inside the quote.
        QTest::newRow("live tasks by their titles")
            << QByteArray("{'type':'task','attrs':{'taskId':'0190a1b2-0000-7000-8000-00000000000a'}},"
                          "{'type':'task','attrs':{'taskId':'0190a1b2-0000-7000-8000-00000000000b'}},"
                          "{'type':'blockquote','content':[{'type':'task','attrs':"
                          "{'taskId':'0190a1b2-0000-7000-8000-00000000000a'}}]}")
            << true << QStringLiteral("i d1 [\u2022] |Call the venue / i d2 q [\u2022] |Call the venue");
        // With no lookup there is no title to ask for, so the task is passed over and reading goes
        // on after it.
        QTest::newRow("tasks without a lookup")
            << QByteArray("{'type':'task','attrs':{'taskId':'0190a1b2-0000-7000-8000-00000000000a'}},"
                          "{'type':'paragraph','content':[{'type':'text','text':'after'}]}")
            << false << QStringLiteral("p d0 |after");
        // Text in a table cell or a figure caption is left out together with its container, so the
        // last paragraph is the one line.
        QTest::newRow("tables and figures are left out")
            << QByteArray(
                   "{'type':'table','content':[{'type':'tableRow','content':[{'type':'tableCell','content':"
                   "[{'type':'paragraph','content':[{'type':'text','text':'cell'}]}]}]}]},"
                   "{'type':'figure','content':[{'type':'image','attrs':{'resourceId':'r1'}},"
                   "{'type':'figureCaption','content':[{'type':'text','text':'A caption'}]}]},"
                   "{'type':'tableOfContents'},"
                   "{'type':'paragraph','content':[{'type':'text','text':'Read me'}]}")
            << true << QStringLiteral("p d0 |Read me");
    }

    void scriptOfDocument()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, withLookup);
        QFETCH(QString, expected);
        const auto script = teleprompter::scriptFor(document(content.constData()),
                                                    withLookup ? teleprompter::TaskTitleLookup(knownTasks)
                                                               : teleprompter::TaskTitleLookup());
        QVERIFY(script);
        QCOMPARE(describe(*script), expected);
    }

    // A paper node as the sole child gives no script at all rather than one without paragraphs, so
    // a caller can tell the two cases apart.
    void paperNoteHasNoScript()
    {
        doc::Node paper;
        paper.type = QStringLiteral("doc");
        doc::Node page;
        page.type = QStringLiteral("paper");
        paper.content.push_back(page);
        QVERIFY(!teleprompter::scriptFor(paper, knownTasks));
        // A paper node beside text is not a Paper Note.
        doc::Node text = document("{'type':'paragraph','content':[{'type':'text','text':'Hi'}]}");
        text.content.push_back(page);
        QVERIFY(teleprompter::scriptFor(text, knownTasks));
    }

    // Blocks that open a numbered item take its number even when they show no label.
    void numbersOfItemsOpenedByOtherBlocks()
    {
        // The list starts at 3. The heading takes 3 but shows no label, 'next' gets 4, the image
        // uses up 5 without a line, and 'after the image' gets 6. 'between' is outside the list,
        // yet the last block has the same list id and carries on with 7.
        const blocks::Level list = orderedLevel(QStringLiteral("L"), 3);
        blocks::Block image;
        image.kind = blocks::BlockKind::node;
        image.node = QJsonObject{{"type", "image"}};
        image.levels = {list};
        std::vector<blocks::Block> blockList = {
            textBlock(blocks::BlockKind::heading, QStringLiteral("Heading item"), {list}),
            textBlock(blocks::BlockKind::paragraph, QStringLiteral("next"), {list}),
            image,
            textBlock(blocks::BlockKind::paragraph, QStringLiteral("after the image"), {list}),
            textBlock(blocks::BlockKind::paragraph, QStringLiteral("between"), {}),
            textBlock(blocks::BlockKind::paragraph, QStringLiteral("same list again"), {list}),
        };
        QCOMPARE(describe(teleprompter::buildScript(blockList, {})),
                 QStringLiteral("h2 d1 |Heading item / i d1 [4.] |next / i d1 [6.] |after the image / "
                                "p d0 |between / i d1 [7.] |same list again"));
    }

    void textRunsOfRuns_data()
    {
        QTest::addColumn<QList<blocks::Run>>("runs");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain, bold, plain")
            << QList<blocks::Run>{run("a "), run("b", {"bold"}), run(" c")} << QStringLiteral("a |*b*| c");
        // A break at the start is trimmed like white space, so the result begins with the italic
        // run.
        QTest::newRow("hard break first takes no emphasis")
            << QList<blocks::Run>{hardBreak(), run("x", {"italic"})} << QStringLiteral("_x_");
        // Blank runs at both ends vanish and the trimming goes on into their neighbours: '  lead'
        // and 'tail  ' lose their outer spaces. Both are plain, so they merge into one run.
        QTest::newRow("blank first run trims the next")
            << QList<blocks::Run>{run("  ", {"bold"}), run("  lead"), run("tail  "), run(" ", {"italic"})}
            << QStringLiteral("leadtail");
        // Blanks, breaks and tabs alone give no value at all, not an empty list; an empty expected
        // text stands for that here.
        QTest::newRow("only white space")
            << QList<blocks::Run>{run(" "), hardBreak(), run("\t")} << QString();
        QTest::newRow("no runs") << QList<blocks::Run>{} << QString();
    }

    void textRunsOfRuns()
    {
        QFETCH(QList<blocks::Run>, runs);
        QFETCH(QString, expected);
        const auto made = teleprompter::textRuns(runs);
        if (expected.isEmpty()) {
            QVERIFY(!made);
            return;
        }
        QVERIFY(made);
        teleprompter::Script script;
        // Wraps the runs in an unquoted paragraph at depth 0 with no label, so that describe() can
        // render them and its fixed start 'p d0 |' can be put before the expected text.
        script.paragraphs.push_back(
            {teleprompter::ParagraphKind::paragraph, 0, std::nullopt, 0, false, *made});
        QCOMPARE(describe(script), QStringLiteral("p d0 |") + expected);
    }

    // White space parts words, and so does a hard break; a hyphen or a decimal point inside a word
    // does not. A dash standing alone is not counted, so 'a', a dash and 'b' make 2.
    void wordCounts_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("words");
        QTest::newRow("hyphenated")
            << QByteArray("{'type':'paragraph','content':[{'type':'text','text':'well-known'}]}") << 1;
        QTest::newRow("decimal") << QByteArray(
                                        "{'type':'paragraph','content':[{'type':'text','text':'3.5'}]}")
                                 << 1;
        QTest::newRow("lone dash")
            << QByteArray("{'type':'paragraph','content':[{'type':'text','text':'a \u2014 b'}]}") << 2;
        QTest::newRow("two lines")
            << QByteArray(
                   "{'type':'paragraph','content':[{'type':'text','text':'two words'},{'type':'hardBreak'},"
                   "{'type':'text','text':'one'}]}")
            << 3;
        QTest::newRow("labels are not words")
            << QByteArray(
                   "{'type':'orderedList','content':[{'type':'listItem','content':[{'type':'paragraph',"
                   "'content':[{'type':'text','text':'first'}]}]}]}")
            << 1;
        // Runs are joined before words are told apart: 'half' and a bold 'way' are two runs but
        // one word.
        QTest::newRow("word split by marks")
            << QByteArray("{'type':'paragraph','content':[{'type':'text','text':'half'},"
                          "{'type':'text','text':'way','marks':[{'type':'bold'}]}]}")
            << 1;
    }

    void wordCounts()
    {
        QFETCH(QByteArray, content);
        QFETCH(int, words);
        // The script is dereferenced at once, so a Paper Note, which has none, can't go in this
        // table.
        QCOMPARE(teleprompter::wordCount(*teleprompter::scriptFor(document(content.constData()), {})), words);
    }

    void settingsAreReadInRange_data()
    {
        QTest::addColumn<QVariant>("storedSpeed");
        QTest::addColumn<QVariant>("storedScale");
        QTest::addColumn<int>("speed");
        QTest::addColumn<double>("scale");
        // An invalid variant means that the key isn't written, which brings out the defaults, 140
        // and 1.0.
        QTest::newRow("missing") << QVariant() << QVariant() << 140 << 1.0;
        // Speed is held to the range 60 to 250 and scale to 0.5 to 2.0, with the scale rounded to
        // one decimal: 1.26 is read as 1.3. Values that are not numbers give the default, not the
        // nearest limit.
        QTest::newRow("too slow, too small") << QVariant(30) << QVariant(0.43) << 60 << 0.5;
        QTest::newRow("too fast, rounded") << QVariant(1000) << QVariant(1.26) << 250 << 1.3;
        QTest::newRow("not numbers") << QVariant(QStringLiteral("fast")) << QVariant(QStringLiteral("big"))
                                     << 140 << 1.0;
        QTest::newRow("far too large") << QVariant(200) << QVariant(7) << 200 << 2.0;
    }

    void settingsAreReadInRange()
    {
        QFETCH(QVariant, storedSpeed);
        QFETCH(QVariant, storedScale);
        QFETCH(int, speed);
        QFETCH(double, scale);
        // The row's name becomes the file name, so each row starts with an empty store as long as
        // the names differ.
        auto settings = freshSettings(QString::fromLatin1(QTest::currentDataTag()));
        if (storedSpeed.isValid())
            settings->setValue(QStringLiteral("teleprompter.wordsPerMinute"), storedSpeed);
        if (storedScale.isValid())
            settings->setValue(QStringLiteral("teleprompter.textScale"), storedScale);
        settings->sync();
        // Read back through a second object, as the next run would.
        QSettings reread(settings->fileName(), QSettings::IniFormat);
        const teleprompter::Settings values = teleprompter::loadSettings(reread);
        QCOMPARE(values.wordsPerMinute, speed);
        QCOMPARE(values.textScale, scale);
        // Neither of these two keys is written by this test, so the defaults show: not mirrored,
        // countdown on.
        QCOMPARE(values.mirrored, false);
        QCOMPARE(values.countdown, true);
    }

    void settingsRoundTrip()
    {
        auto settings = freshSettings(QStringLiteral("roundtrip"));
        // Each value differs from its default (140, 1.0, not mirrored, countdown on), so a setting
        // that was not saved or not read back would be noticed.
        const teleprompter::Settings written{90, 1.7, true, false};
        teleprompter::saveSettings(written, *settings);
        settings->sync();
        QSettings reread(settings->fileName(), QSettings::IniFormat);
        const teleprompter::Settings read = teleprompter::loadSettings(reread);
        QCOMPARE(read.wordsPerMinute, 90);
        QCOMPARE(read.textScale, 1.7);
        QCOMPARE(read.mirrored, true);
        QCOMPARE(read.countdown, false);
    }

    void durations_data()
    {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        // Seconds are rounded before they are split up: 59.5 becomes 60 and so 1:00, not 0:60,
        // while 3599.4 becomes 3599, or 59:59.
        QTest::newRow("rounds up to a minute") << 59.5 << QStringLiteral("1:00");
        QTest::newRow("just below an hour") << 3599.4 << QStringLiteral("59:59");
        QTest::newRow("an hour") << 3600.0 << QStringLiteral("1:00:00");
        // 3729 is 3600 + 2 * 60 + 9. Minutes get two digits once there is an hour before them;
        // without one they stay bare, as in 7:05.
        QTest::newRow("hours, minutes and seconds") << 3729.0 << QStringLiteral("1:02:09");
        QTest::newRow("seconds in two digits") << 425.0 << QStringLiteral("7:05");
        QTest::newRow("negative") << -5.0 << QStringLiteral("0:00");
        QTest::newRow("not a number") << std::nan("") << QStringLiteral("0:00");
    }

    void durations()
    {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(teleprompter::formatDuration(seconds), text);
    }

    void textSizes_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("scale");
        QTest::addColumn<double>("size");
        // The size follows the window width between 28 and 110, and the scale is applied after
        // those limits: at half scale a 1000 wide window goes down to 26, below 28. The scale
        // itself stops at 2.0, so 9 gives 110 * 2 = 220.
        QTest::newRow("narrow window keeps 28") << 300.0 << 1.0 << 28.0;
        QTest::newRow("1280 wide") << 1280.0 << 1.0 << 67.0;
        QTest::newRow("very wide stops at 110") << 4000.0 << 1.0 << 110.0;
        QTest::newRow("scale beyond the range") << 4000.0 << 9.0 << 220.0;
        QTest::newRow("half size") << 1000.0 << 0.5 << 26.0;
    }

    void textSizes()
    {
        QFETCH(double, width);
        QFETCH(double, scale);
        QFETCH(double, size);
        QCOMPARE(teleprompter::baseTextSize(width, scale), size);
    }

    void keys_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("command"); // -1 for none
        using K = teleprompter::KeyKind;
        QTest::newRow("space") << int(K::space) << QString() << int(Command::togglePlay);
        QTest::newRow("up") << int(K::up) << QString() << int(Command::faster);
        QTest::newRow("down") << int(K::down) << QString() << int(Command::slower);
        QTest::newRow("left") << int(K::left) << QString() << int(Command::back);
        QTest::newRow("page up") << int(K::pageUp) << QString() << int(Command::back);
        QTest::newRow("right") << int(K::right) << QString() << int(Command::forward);
        QTest::newRow("page down") << int(K::pageDown) << QString() << int(Command::forward);
        QTest::newRow("escape") << int(K::escape) << QString() << int(Command::close);
        // Plus and equals share a key on many keyboards, as do minus and underscore, so these
        // commands work with or without Shift.
        QTest::newRow("plus") << int(K::text) << QStringLiteral("+") << int(Command::largerText);
        QTest::newRow("equals") << int(K::text) << QStringLiteral("=") << int(Command::largerText);
        QTest::newRow("minus") << int(K::text) << QStringLiteral("-") << int(Command::smallerText);
        QTest::newRow("underscore") << int(K::text) << QStringLiteral("_") << int(Command::smallerText);
        QTest::newRow("minus sign") << int(K::text) << QStringLiteral("\u2212") << int(Command::smallerText);
        QTest::newRow("space text") << int(K::text) << QStringLiteral(" ") << int(Command::togglePlay);
        QTest::newRow("a letter") << int(K::text) << QStringLiteral("a") << -1;
        QTest::newRow("nothing typed") << int(K::text) << QString() << -1;
    }

    void keys()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        QFETCH(int, command);
        const auto got = teleprompter::commandForKey(teleprompter::KeyKind(kind), text);
        QCOMPARE(got ? int(*got) : -1, command);
    }

    // 1400 pixels of 140 words at 140 words a minute: 23.33 pixels a second, a minute for the whole.
    void playbackReadsAtTheChosenSpeed()
    {
        teleprompter::Playback playback = playingFromTheTop(140, 1400);
        QCOMPARE(playback.state, PlaybackState::playing);
        playback.advance(1.0);
        QVERIFY(qAbs(playback.position - 1400.0 / 60) < 1e-9);
        QCOMPARE(playback.elapsed, 1.0);

        // Faster by 10 words a minute moves 150/140 as far in the next second.
        const double before = playback.position;
        playback.apply(Command::faster);
        QCOMPARE(playback.settings.wordsPerMinute, 150);
        playback.advance(1.0);
        // Ten pixels a word at 150 words a minute is 25 pixels in this second. The new speed
        // counts from the next advance, and the position already reached is not rescaled.
        QVERIFY(qAbs(playback.position - before - 1400.0 / 140 * 150 / 60) < 1e-9);

        // Slows near the end but never below a fifth of the speed, and stops at the end.
        playback.settings.wordsPerMinute = 140;
        // Slowing covers the last 1.5 seconds of travel, here 35 pixels, and the speed there goes
        // with the square root of the share that is left.
        const double speed = 1400.0 / 60;
        // Leaves 0.375 of those 35 pixels, or 13.125, so the factor is sqrt(0.375), about 0.612.
        // The expected move uses the factor at the start of the step.
        playback.position = 1400 - 0.375 * 1.5 * speed;
        playback.advance(0.01);
        const double moved = playback.position - (1400 - 0.375 * 1.5 * speed);
        QVERIFY(qAbs(moved - speed * std::sqrt(0.375) * 0.01) < 1e-9);
        QVERIFY(std::sqrt(0.375) > 0.61 && std::sqrt(0.375) < 0.62);
        // With 0.02 of the stretch left the root would be 0.141, under the floor of 0.2, so the
        // floor sets the speed. Without it the text would creep ever slower toward the end.
        playback.position = 1400 - 0.02 * 1.5 * speed;
        const double near = playback.position;
        playback.advance(0.001);
        QVERIFY(qAbs(playback.position - near - speed * 0.2 * 0.001) < 1e-9);
        // About 0.7 pixels remain at 4.67 a second, some ten frames of 0.016 s; the limit of 200
        // ends the loop should playback not finish.
        for (int frame = 0; frame < 200 && playback.state == PlaybackState::playing; ++frame)
            playback.advance(0.016);
        QCOMPARE(playback.state, PlaybackState::finished);
        QCOMPARE(playback.position, 1400.0);
        QCOMPARE(playback.progress(), 1.0);
    }

    // The last 35 pixels would take 1.5 s at full speed. Slowed by the square root until a share
    // of 0.04 is left, where the root meets the floor of 0.2, they take 2.4 s, and the remainder
    // at the floor 0.3 s more, so the whole lasts about 61.2 s.
    void wholeScriptTakesItsReadingTime()
    {
        teleprompter::Playback playback = playingFromTheTop(140, 1400);
        int frames = 0;
        // The frame limit, 100 seconds of playing, keeps a stuck playback from hanging the test.
        while (playback.state == PlaybackState::playing && frames < 10000) {
            playback.advance(0.01);
            ++frames;
        }
        QCOMPARE(playback.state, PlaybackState::finished);
        // A minute at full speed, plus a little for the slowing at the end.
        QVERIFY2(playback.elapsed > 60.0 && playback.elapsed < 62.0,
                 qPrintable(QString::number(playback.elapsed)));
    }

    void countdownHandsOverItsLastFrame()
    {
        // The countdown setting is left at its default, on, so the first play command counts down
        // from 3 instead of playing.
        teleprompter::Playback playback;
        playback.words = 140;
        playback.setLayout(1400, 40);
        playback.apply(Command::togglePlay);
        QCOMPARE(playback.state, PlaybackState::countingDown);
        // The number is the time left rounded up: 3.0 shows 3, 1.5 shows 2 and 0.1 shows 1.
        QCOMPARE(playback.countdownNumber(), std::optional<int>(3));
        playback.advance(1.5);
        QCOMPARE(playback.countdownNumber(), std::optional<int>(2));
        playback.advance(1.4);
        QCOMPARE(playback.countdownNumber(), std::optional<int>(1));
        QCOMPARE(playback.position, 0.0);
        // 0.1 s of countdown was left: the other 0.15 s of the frame are read at once.
        playback.advance(0.25);
        QCOMPARE(playback.state, PlaybackState::playing);
        QVERIFY(!playback.countdownNumber());
        // The countdown is not part of the elapsed time, and 0.15 s at 23.33 pixels a second is
        // 3.5 pixels.
        QVERIFY(qAbs(playback.elapsed - 0.15) < 1e-9);
        QVERIFY(qAbs(playback.position - 0.15 * 1400 / 60) < 1e-9);
    }

    void pauseStopsTheClock()
    {
        teleprompter::Playback playback = playingFromTheTop(10, 1000);
        playback.advance(0.5);
        playback.apply(Command::togglePlay);
        QCOMPARE(playback.state, PlaybackState::paused);
        const double position = playback.position;
        // Paused time adds to idle and leaves position and elapsed alone; the resume below sets
        // idle back to 0.
        playback.advance(5);
        QCOMPARE(playback.position, position);
        QCOMPARE(playback.elapsed, 0.5);
        QCOMPARE(playback.idle, 5.0);
        // Resuming skips the countdown even when it is on.
        playback.settings.countdown = true;
        playback.apply(Command::togglePlay);
        QCOMPARE(playback.state, PlaybackState::playing);
        QCOMPARE(playback.idle, 0.0);
    }

    // Three lines of 40 pixels are 120: 100 goes to 220, while 100 - 120 and 950 + 120 are held to
    // 0 and 1000.
    void jumpsMoveByThreeLines_data()
    {
        QTest::addColumn<double>("start");
        QTest::addColumn<int>("command");
        QTest::addColumn<double>("position");
        QTest::newRow("forward") << 100.0 << int(Command::forward) << 220.0;
        QTest::newRow("back") << 100.0 << int(Command::back) << 0.0;
        QTest::newRow("forward past the end") << 950.0 << int(Command::forward) << 1000.0;
    }

    void jumpsMoveByThreeLines()
    {
        QFETCH(double, start);
        QFETCH(int, command);
        QFETCH(double, position);
        teleprompter::Playback playback;
        playback.setLayout(1000, 40);
        playback.position = start;
        playback.apply(Command(command));
        QCOMPARE(playback.position, position);
        QCOMPARE(playback.state, PlaybackState::ready);
    }

    void finishedPlaybackComesBack()
    {
        teleprompter::Playback playback = playingFromTheTop(5, 500);
        // Puts the text at the end by hand; the next advance is what notices it and finishes.
        playback.position = 500;
        playback.advance(0.1);
        QCOMPARE(playback.state, PlaybackState::finished);

        playback.apply(Command::back);
        QCOMPARE(playback.state, PlaybackState::paused);
        QCOMPARE(playback.position, 380.0);

        playback.setPosition(600);
        QCOMPARE(playback.position, 500.0);
        playback.state = PlaybackState::finished;
        // One pixel before the end is enough to leave the finished state, and it goes to paused,
        // not to playing.
        playback.setPosition(499);
        QCOMPARE(playback.state, PlaybackState::paused);

        // Play after the end starts over from the top, with the countdown when it is on.
        playback.state = PlaybackState::finished;
        playback.elapsed = 12;
        playback.settings.countdown = true;
        playback.apply(Command::togglePlay);
        QCOMPARE(playback.state, PlaybackState::countingDown);
        QCOMPARE(playback.position, 0.0);
        QCOMPARE(playback.elapsed, 0.0);

        // Cuts the countdown short and waits at ready instead of counting again.
        playback.apply(Command::restart);
        QCOMPARE(playback.state, PlaybackState::ready);
    }

    // A running playback comes back as playing, so a countdown broken off by a drag isn't taken up
    // again. A drop at 2000 is past the extent of 1000 and finishes instead. Paused and ready stay
    // as they were, so letting go there doesn't start the text.
    void dragPausesAndResumes_data()
    {
        QTest::addColumn<PlaybackState>("before");
        QTest::addColumn<double>("dropAt");
        QTest::addColumn<PlaybackState>("after");
        QTest::newRow("during the countdown")
            << PlaybackState::countingDown << 100.0 << PlaybackState::playing;
        QTest::newRow("while playing") << PlaybackState::playing << 100.0 << PlaybackState::playing;
        QTest::newRow("while playing, to the end")
            << PlaybackState::playing << 2000.0 << PlaybackState::finished;
        QTest::newRow("while paused") << PlaybackState::paused << 100.0 << PlaybackState::paused;
        QTest::newRow("while ready") << PlaybackState::ready << 100.0 << PlaybackState::ready;
    }

    void dragPausesAndResumes()
    {
        QFETCH(PlaybackState, before);
        QFETCH(double, dropAt);
        QFETCH(PlaybackState, after);
        teleprompter::Playback playback;
        playback.words = 100;
        playback.setLayout(1000, 40);
        playback.state = before;
        // More than the one second advanced below, so the countdown can't run out by itself while
        // the text is held.
        playback.countdownLeft = 2;
        playback.position = 300;
        playback.beginDrag();
        QVERIFY(playback.dragging);
        // Either answer will do, as a ready or paused playback has nothing to stop.
        QVERIFY(playback.state == before || playback.state == PlaybackState::paused);
        // Time passing while the text is held moves nothing.
        playback.advance(1);
        QCOMPARE(playback.position, 300.0);
        playback.setPosition(dropAt);
        playback.endDrag();
        QVERIFY(!playback.dragging);
        QCOMPARE(playback.state, after);
    }

    void layoutKeepsTheReadingPlace()
    {
        teleprompter::Playback playback;
        playback.setLayout(1000, 40);
        playback.position = 250;
        playback.setLayout(2000, 60);
        // A quarter of the way down stays a quarter: 250 of 1000 becomes 500 of 2000. The line
        // step is simply replaced by the new one.
        QCOMPARE(playback.position, 500.0);
        QCOMPARE(playback.lineStep, 60.0);
        // The position is 500 of 2000 here, which in proportion would be 200 of 800; the finished
        // state wins and pins the text to the new end.
        playback.state = PlaybackState::finished;
        playback.setLayout(800, 30);
        QCOMPARE(playback.position, 800.0);
    }

    void emptyLayoutFinishesAtOnce()
    {
        // With no words and no extent, a plain division for speed or progress would be 0 / 0. The
        // expected answers are a finish at the first frame and a progress of 0, not an undefined
        // number.
        teleprompter::Playback playback = playingFromTheTop(0, 0);
        playback.advance(0.016);
        QCOMPARE(playback.state, PlaybackState::finished);
        QCOMPARE(playback.position, 0.0);
        QCOMPARE(playback.progress(), 0.0);
    }

    void commandsChangeTheSettings()
    {
        // Steps are 10 words a minute and 0.1 of scale, cut off at the limits: 245 + 10 stops at
        // 250, 1.95 + 0.1 at 2.0, and 65 - 10 at 60.
        teleprompter::Playback playback;
        playback.settings.wordsPerMinute = 245;
        playback.apply(Command::faster);
        QCOMPARE(playback.settings.wordsPerMinute, 250);
        playback.settings.textScale = 1.95;
        playback.apply(Command::largerText);
        QCOMPARE(playback.settings.textScale, 2.0);
        playback.apply(Command::smallerText);
        QCOMPARE(playback.settings.textScale, 1.9);
        playback.apply(Command::toggleMirror);
        QCOMPARE(playback.settings.mirrored, true);
        playback.apply(Command::toggleCountdown);
        QCOMPARE(playback.settings.countdown, false);
        playback.settings.wordsPerMinute = 65;
        playback.apply(Command::slower);
        QCOMPARE(playback.settings.wordsPerMinute, 60);
    }

    // True is for a note whose script has no paragraphs, false for a Paper Note, where scriptFor()
    // gives no script.
    void emptyScriptTexts()
    {
        QCOMPARE(teleprompter::emptyScriptText(true), QStringLiteral("Nothing to read yet"));
        QCOMPARE(teleprompter::emptyScriptText(false), QStringLiteral("Paper Notes have no text to read"));
    }
};

VELM_TEST_MAIN(TestTeleprompter)

#include "tst_teleprompter.moc"

} // namespace tst_teleprompter
