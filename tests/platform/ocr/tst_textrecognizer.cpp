// The text recognizer over Tesseract: on pictures the test draws itself, its lines are those of
// the tesseract program on the same picture, and drawn words are found; small pictures are padded,
// the language follows the UI languages, a missing language data folder makes it unavailable for
// good, and Tesseract's chatter goes to the jobs' log.
#include "platform/ocr/textrecognizer.h"
#include "tests/testmain.h"

#include <QDir>
#include <QFile>
#include <QFont>
#include <QLocale>
#include <QLoggingCategory>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <clocale>

namespace tst_textrecognizer {

using velm::jobs::makeTextRecognizer;

namespace {

// Holds 30 words, which drawnWordsAreFound() counts; changing the text shifts how many misses its
// threshold allows.
const QString paragraph = QStringLiteral(
    "Search finds the words inside attached documents\n"
    "pictures and scanned pages of every note\n"
    "The quick brown fox jumps over the lazy dog\n"
    "Meeting notes from Tuesday about the garden");

// Lines of text drawn black on white in DejaVu Sans at the pixel size, with a margin.
QImage drawnText(const QString &text, int pixelSize, int margin = 20)
{
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(pixelSize);
    const QStringList lines = text.split(QLatin1Char('\n'));
    const QFontMetrics metrics(font);
    int width = 0;
    for (const QString &line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    // Lines stand one and a half font heights apart. With a font height of 28 that is 42 pixels,
    // so four lines with a margin of 20 make a picture 208 pixels high.
    const int lineHeight = metrics.height() * 3 / 2;
    QImage image(width + 2 * margin, int(lines.size()) * lineHeight + 2 * margin, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setFont(font);
    painter.setPen(Qt::black);
    // drawText() takes the position of the baseline, so the ascent is added to the top of each
    // line.
    for (int i = 0; i < lines.size(); ++i)
        painter.drawText(margin, margin + i * lineHeight + metrics.ascent(), lines.at(i));
    painter.end();
    return image;
}

// The tesseract program, on one core: its OpenMP threads would spin against the other tests.
void oneCore(QProcess &process)
{
    // Setting an environment replaces the inherited one as a whole, so the variable is added to a
    // copy of the system's. This has to happen before the process starts.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QStringLiteral("1"));
    process.setProcessEnvironment(environment);
}

// The non-empty lines the tesseract program reads in the picture file.
QStringList commandLineLines(const QString &path)
{
    // The "-" makes the program write its text to standard output. A program that fails to start
    // or takes over two minutes gives a marker line, which can't be mistaken for a blank page.
    QProcess process;
    oneCore(process);
    process.start(QStringLiteral("tesseract"), {path, QStringLiteral("-")});
    if (!process.waitForFinished(120000))
        return {QStringLiteral("<tesseract did not finish>")};
    QStringList lines;
    for (const QString &line : QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        // Trimming only decides whether a line counts, which also drops a lone form feed at the
        // end of a page. The line itself is kept as it was read, so comparisons see its spaces.
        if (!line.trimmed().isEmpty())
            lines.append(line);
    }
    return lines;
}

// The folder of the installed language data, as the tesseract program names it.
QString installedDataFolder()
{
    // Reads the folder from the quoted path in the heading of the language list, on whichever
    // output stream it appears. The child process inherits TESSDATA_PREFIX, so tests must call
    // this before they set that variable. Without a match the result is empty.
    QProcess process;
    oneCore(process);
    process.start(QStringLiteral("tesseract"), {QStringLiteral("--list-langs")});
    process.waitForFinished(30000);
    const QString answer = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    const QRegularExpressionMatch match = QRegularExpression(QStringLiteral("in \"([^\"]+)\"")).match(answer);
    return match.hasMatch() ? match.captured(1) : QString();
}

// Splits at anything that isn't a letter, digit or underscore and ignores case; repeated words
// stay in the list.
QStringList wordsOf(const QString &text)
{
    QStringList words;
    for (const QString &word : text.split(QRegularExpression(QStringLiteral("\\W+")), Qt::SkipEmptyParts))
        words.append(word.toLower());
    return words;
}

// Collects the messages of the jobs' log while it lives, its debug messages too, whatever rules
// the environment sets.
struct LogCapture {
    // Static because the filter and the message handler are plain function pointers without
    // captures. Only one LogCapture may therefore exist at a time.
    static inline QStringList messages;
    static inline QLoggingCategory::CategoryFilter previousFilter = nullptr;
    QtMessageHandler previous;
    LogCapture()
    {
        messages.clear();
        previousFilter = QLoggingCategory::installFilter([](QLoggingCategory *category) {
            // installFilter() runs the new filter over the existing categories before it returns,
            // when previousFilter hasn't been assigned yet, hence the null check. The earlier
            // filter goes first, so that its rules can't switch the debug messages off again.
            if (previousFilter)
                previousFilter(category);
            if (QLatin1String(category->categoryName()) == QLatin1String("velm.jobs"))
                category->setEnabled(QtDebugMsg, true);
        });
        // While this handler is installed, messages of other categories are dropped, not passed
        // on.
        previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &context, const QString &message) {
            if (QLatin1String(context.category) == QLatin1String("velm.jobs"))
                messages.append(message);
        });
    }
    ~LogCapture()
    {
        // Installing the previous filter applies it to the existing categories again, which also
        // undoes the debug setting made above.
        qInstallMessageHandler(previous);
        QLoggingCategory::installFilter(previousFilter);
    }
};

} // namespace

// Recognizers are made inside the tests, because each one settles for itself whether its engine
// works. The folder is shared by the slots for picture files and the generated locale.
class TestTextRecognizer : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    // Qt Test calls this after each test and each data row, also when a check has failed and left
    // the test early. The next recognizer thus finds the installed language data again.
    void cleanup()
    {
        qunsetenv("TESSDATA_PREFIX");
        QLocale::setDefault(QLocale::c());
    }

    // Each side is raised to 64 pixels on its own: 20 x 300 becomes 64 x 300, and its height
    // stays.
    void smallPicturesArePaddedWithWhite_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QSize>("padded");
        QTest::newRow("20 x 300") << QSize(20, 300) << QSize(64, 300);
        QTest::newRow("30 x 20") << QSize(30, 20) << QSize(64, 64);
        QTest::newRow("300 x 10") << QSize(300, 10) << QSize(300, 64);
        QTest::newRow("64 x 64 stays") << QSize(64, 64) << QSize(64, 64);
        QTest::newRow("1 x 1") << QSize(1, 1) << QSize(64, 64);
    }

    void smallPicturesArePaddedWithWhite()
    {
        QFETCH(QSize, size);
        QFETCH(QSize, padded);
        QImage source(size, QImage::Format_RGB32);
        for (int y = 0; y < size.height(); ++y) {
            // The blue value of 40 keeps the source free of white pixels, so picture and padding
            // can't be confused.
            for (int x = 0; x < size.width(); ++x)
                source.setPixel(x, y, qRgb((x * 7) % 256, (y * 5) % 256, 40));
        }
        const QImage page = velm::jobs::pageForRecognition(source);
        QCOMPARE(page.size(), padded);
        for (int y = 0; y < padded.height(); ++y) {
            for (int x = 0; x < padded.width(); ++x) {
                // The source has to stay in the top left corner, with the white to its right and
                // below.
                const QRgb expected = x < size.width() && y < size.height() ? source.pixel(x, y) : qRgb(255, 255, 255);
                if (page.pixel(x, y) != expected)
                    QFAIL(qPrintable(QStringLiteral("pixel %1,%2 differs").arg(x).arg(y)));
            }
        }
    }

    // Fully transparent pixels turn white although their colour channels are zero, while opaque
    // black stays black. A null picture stays null and isn't padded into a white page.
    void transparentPartsReadAsPaper()
    {
        QImage source(80, 80, QImage::Format_ARGB32);
        source.fill(Qt::transparent);
        source.setPixel(3, 4, qRgba(0, 0, 0, 255));
        const QImage page = velm::jobs::pageForRecognition(source);
        QCOMPARE(page.pixel(0, 0), qRgb(255, 255, 255));
        QCOMPARE(page.pixel(3, 4), qRgb(0, 0, 0));
        QVERIFY(velm::jobs::pageForRecognition(QImage()).isNull());
    }

    // The UI languages are tried in order, then English, then any other installed language. The
    // entry osd never counts as a language, so with nothing else installed the choice is an empty
    // string.
    void languageFollowsTheUiLanguages_data()
    {
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QStringList>("ui");
        QTest::addColumn<QString>("chosen");
        const QStringList several{"chi_sim", "deu", "eng", "fra", "osd"};
        QTest::newRow("German UI") << several << QStringList{"de-DE", "de"} << "deu";
        // German is installed as well, but the earlier entry decides, and fr-CA matches fra
        // without regard to the region.
        QTest::newRow("first UI language wins") << several << QStringList{"fr-CA", "de-DE"} << "fra";
        QTest::newRow("Chinese by its data name") << several << QStringList{"zh-Hans-CN"} << "chi_sim";
        QTest::newRow("unmatched UI: English") << several << QStringList{"ja-JP"} << "eng";
        QTest::newRow("no UI languages: English") << several << QStringList{} << "eng";
        QTest::newRow("no English: any but osd") << QStringList{"osd", "spa"} << QStringList{"ja"} << "spa";
        QTest::newRow("only osd: none") << QStringList{"osd"} << QStringList{"en-US"} << "";
        QTest::newRow("nothing installed") << QStringList{} << QStringList{"en-US"} << "";
    }

    void languageFollowsTheUiLanguages()
    {
        QFETCH(QStringList, installed);
        QFETCH(QStringList, ui);
        QFETCH(QString, chosen);
        QCOMPARE(velm::jobs::chooseRecognitionLanguage(installed, ui), chosen);
    }

    // The code appears as eight lower-case hexadecimal digits without a prefix. Both values have
    // the top bit set, so printing them as signed numbers would show.
    void recognitionErrorNamesTheCode()
    {
        QCOMPARE(QByteArray(velm::jobs::RecognitionError(0xffffffffu).what()),
                 QByteArray("recognition failed: ffffffff"));
        QCOMPARE(QByteArray(velm::jobs::RecognitionError(0x8007000eu).what()),
                 QByteArray("recognition failed: 8007000e"));
    }

    void linesAgreeWithTheCommandLine_data()
    {
        QTest::addColumn<QImage>("picture");
        QTest::addColumn<bool>("padForCommandLine");
        QTest::newRow("paragraph at 24 px") << drawnText(paragraph, 24) << false;
        QTest::newRow("paragraph at 16 px") << drawnText(paragraph, 16) << false;
        QTest::newRow("one line at 40 px") << drawnText(QStringLiteral("Invoice 2041 paid"), 40) << false;
        // With no ink on the page, both sides must come back without lines.
        QTest::newRow("blank page") << drawnText(QStringLiteral(" "), 24) << false;
        // Below 64 pixels the command line finds nothing, so it reads the picture padded the way
        // the recognizer pads it: white to the right and below.
        QTest::newRow("30 x 20 word") << drawnText(QStringLiteral("Hi"), 14, 2) << true;
    }

    // Saves one picture file, lets the tesseract program read it, and compares the lines with
    // those of the recognizer for the same file.
    void linesAgreeWithTheCommandLine()
    {
        QFETCH(QImage, picture);
        QFETCH(bool, padForCommandLine);
        QImage forCommandLine = picture;
        if (padForCommandLine) {
            // A side of 64 or more would no longer be a case for padding, and a larger picture
            // would be cut off on the 64 x 64 sheet.
            QVERIFY(picture.width() < 64 && picture.height() < 64);
            forCommandLine = QImage(64, 64, QImage::Format_RGB32);
            forCommandLine.fill(Qt::white);
            QPainter painter(&forCommandLine);
            painter.drawImage(0, 0, picture);
        }
        const QString path = dir.filePath(QStringLiteral("%1.png").arg(QTest::currentDataTag()).replace(' ', '_'));
        QVERIFY(forCommandLine.save(path));
        const QStringList expected = commandLineLines(path);
        auto recognizer = makeTextRecognizer();
        QVERIFY(recognizer->available());
        // The recognizer reads the saved file too, so both start from the same pixels. Copying the
        // original rectangle cuts the command line's padding off again, which leaves the
        // recognizer to do its own.
        const QString text = recognizer->recognize(QImage(path).copy(picture.rect()));
        // Splitting an empty string gives a list with one empty entry, not an empty list, so that
        // case is handled apart.
        QCOMPARE(text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n')), expected);
    }

    void drawnWordsAreFound()
    {
        auto recognizer = makeTextRecognizer();
        const QStringList drawn = wordsOf(paragraph);
        const QStringList found = wordsOf(recognizer->recognize(drawnText(paragraph, 24)));
        int hits = 0;
        for (const QString &word : drawn)
            hits += found.contains(word) ? 1 : 0;
        // Of 30 words at least 29 must be found, since 28 would give 2800 against 2850. A repeated
        // word counts each time it was drawn: missing "the" would cost four hits and fail the
        // test.
        QVERIFY2(hits * 100 >= drawn.size() * 95,
                 qPrintable(QStringLiteral("%1 of %2 words: %3").arg(hits).arg(drawn.size()).arg(found.join(' '))));
    }

    void nullPictureGivesNothing()
    {
        auto recognizer = makeTextRecognizer();
        QCOMPARE(recognizer->recognize(QImage()), QString());
        QCOMPARE(recognizer->maxImageDimension(), 4096);
    }

    // Two recognizers start with an empty data folder, and English is copied in halfway. The one
    // that already tried its engine stays unavailable, while the one that had only seen a null
    // picture finds the language.
    void noLanguageInstalledStaysUnavailable()
    {
        const QString installed = installedDataFolder();
        // Without the installed English data the copy below couldn't be made.
        QVERIFY(QFile::exists(installed + QStringLiteral("/eng.traineddata")));
        QTemporaryDir empty;
        qputenv("TESSDATA_PREFIX", QFile::encodeName(empty.path() + QLatin1Char('/')));

        // Until the language is copied, this recognizer may be given nothing but a null picture:
        // even asking available() would try the engine and fix the answer.
        auto recognizer = makeTextRecognizer();
        // A null picture doesn't try to make the engine: the language installed below is seen.
        QCOMPARE(recognizer->recognize(QImage()), QString());
        auto late = makeTextRecognizer();
        QCOMPARE(late->recognize(drawnText(QStringLiteral("Nothing to read with"), 24)), QString());
        QVERIFY(!late->available());

        QVERIFY(QFile::copy(installed + QStringLiteral("/eng.traineddata"), empty.filePath(QStringLiteral("eng.traineddata"))));
        QVERIFY2(!late->available(), "a recognizer tries its engine once");
        QVERIFY(recognizer->available());
        QVERIFY(recognizer->recognize(drawnText(QStringLiteral("Seen after all"), 24)).contains(QStringLiteral("Seen")));
    }

    // A folder that holds nothing but the orientation data must count as having no language. The
    // test is skipped where that file isn't installed.
    void onlyOrientationDataIsNoLanguage()
    {
        const QString installed = installedDataFolder();
        if (!QFile::exists(installed + QStringLiteral("/osd.traineddata")))
            QSKIP("the orientation data is not installed");
        QTemporaryDir folder;
        QVERIFY(QFile::copy(installed + QStringLiteral("/osd.traineddata"), folder.filePath(QStringLiteral("osd.traineddata"))));
        qputenv("TESSDATA_PREFIX", QFile::encodeName(folder.path() + QLatin1Char('/')));
        QVERIFY(!makeTextRecognizer()->available());
    }

    void diagnosticsGoToTheJobsLog()
    {
        QTemporaryDir empty;
        qputenv("TESSDATA_PREFIX", QFile::encodeName(empty.path() + QLatin1Char('/')));
        // Has to exist before the recognizer is asked, because the messages come while the engine
        // is being made.
        LogCapture capture;
        QVERIFY(!makeTextRecognizer()->available());
        bool named = false;
        // One message must carry the "Tesseract:" prefix and also name the language file that
        // couldn't be found.
        for (const QString &message : LogCapture::messages)
            named = named || (message.startsWith(QStringLiteral("Tesseract:")) && message.contains(QStringLiteral("eng.traineddata")));
        QVERIFY2(named, qPrintable(LogCapture::messages.join('\n')));
    }

    // Qt sets the C library's locale from the environment; a German one writes decimal commas,
    // which must not change how the engine reads its data or the picture.
    void germanLocaleReadsTheSame()
    {
        // Builds the locale in the test's folder, so the system needn't have a German one
        // installed. Success is judged by the result being there, not by the exit code.
        QProcess localedef;
        localedef.start(QStringLiteral("localedef"), {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                                                       QStringLiteral("UTF-8"), dir.filePath(QStringLiteral("de_DE.UTF-8"))});
        QVERIFY(localedef.waitForFinished(60000));
        QVERIFY2(QFile::exists(dir.filePath(QStringLiteral("de_DE.UTF-8"))), localedef.readAllStandardError().constData());

        const QImage picture = drawnText(paragraph, 24);
        const QString inC = makeTextRecognizer()->recognize(picture);

        const QByteArray oldPath = qgetenv("LOCPATH");
        // Makes the C library look for locales in the test's folder; setlocale() below depends on
        // it.
        qputenv("LOCPATH", QFile::encodeName(dir.path()));
        // Copied into a string, because the next setlocale() call may overwrite the text this
        // pointer refers to.
        const std::string oldLocale = std::setlocale(LC_ALL, nullptr);
        QVERIFY(std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr);
        // Proves that the decimal comma is really in force; otherwise the two readings would agree
        // without testing anything.
        QCOMPARE(QByteArray(std::localeconv()->decimal_point), QByteArray(","));
        QLocale::setDefault(QLocale(QStringLiteral("de_DE")));
        const QString inGerman = makeTextRecognizer()->recognize(picture);
        // The C locale and LOCPATH are put back before the results are compared, so a difference
        // can't carry the German settings into later tests.
        std::setlocale(LC_ALL, oldLocale.c_str());
        // A null value means that the variable wasn't set, so it is removed instead of being left
        // behind empty.
        if (oldPath.isNull())
            qunsetenv("LOCPATH");
        else
            qputenv("LOCPATH", oldPath);
        // Two empty readings would be equal as well, so the first must contain text.
        QVERIFY(!inC.isEmpty());
        QCOMPARE(inGerman, inC);
    }
};

VELM_TEST_MAIN(TestTextRecognizer)

} // namespace tst_textrecognizer

#include "tst_textrecognizer.moc"
