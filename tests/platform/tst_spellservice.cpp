// The Hunspell spell checker: misspellings and suggestions agree with the hunspell program on the same
// dictionary, learned words stay learned across a restart, ignored ones only while the checker lives.
#include "platform/spellservice.h"
#include "tests/testmain.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace tst_spellservice {

using velm::platform::SpellService;

namespace {

// The hunspell program's answer for the text (UTF-8 on standard input) with the given options.
QString hunspellAnswer(const QStringList &options, const QString &text)
{
    QProcess process;
    process.start(QStringLiteral("hunspell"), QStringList{QStringLiteral("-d"), QStringLiteral("en_US"),
                                                          QStringLiteral("-i"), QStringLiteral("utf-8")} +
                                                  options);
    if (!process.waitForStarted(10000))
        return QStringLiteral("<hunspell could not be started>");
    process.write(text.toUtf8() + '\n');
    process.closeWriteChannel();
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The misspelled words hunspell -l lists, in text order.
QStringList misspelledByHunspell(const QString &text)
{
    return hunspellAnswer({QStringLiteral("-l")}, text).split(u'\n', Qt::SkipEmptyParts);
}

QStringList wordsOf(const QString &text, const QList<velm::platform::SpellingError> &errors)
{
    QStringList words;
    for (const auto &error : errors)
        words.append(text.mid(error.start, error.length));
    return words;
}

} // namespace

class TestSpellService : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    QString wordList() const { return dir.filePath(QStringLiteral("spelling-words.txt")); }

private slots:
    void init() { QFile::remove(wordList()); }

    void dictionaryLanguages_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("supported");
        QTest::newRow("en-US") << "en-US" << true;
        QTest::newRow("unknown language") << "xx-YY" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("a path is no language") << "../hunspell/en-US" << false;
    }

    void dictionaryLanguages()
    {
        QFETCH(QString, language);
        QFETCH(bool, supported);
        QCOMPARE(SpellService::isSupported(language), supported);
        QCOMPARE(SpellService::create(language, wordList()) != nullptr, supported);
    }

    void misspellingsAgreeWithHunspell_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("plain sentence") << "The quick brwon fox jumpd over teh lazy dog";
        QTest::newRow("punctuation") << "Ths sentence, with sevral (mispelled) wrds; ends here.";
        QTest::newRow("apostrophes") << "It's the dog's bowl, isn't it? Thier cat's";
        QTest::newRow("capitals") << "Paris and LONDON and Londn and mOnday";
        QTest::newRow("accented letters")
            << QStringLiteral("caf\u00e9 na\u00efve r\u00e9sum\u00e9 caff\u00e9e");
        QTest::newRow("all spelled right") << "Nothing here is wrong at all";
        QTest::newRow("numbers") << "Buy 12 eggs and 3 bannanas on 4th street";
    }

    // The ranges found are exactly the words hunspell -l reports for the same text.
    void misspellingsAgreeWithHunspell()
    {
        QFETCH(QString, text);
        auto service = SpellService::create(QStringLiteral("en-US"), wordList());
        QVERIFY(service);
        const auto errors = service->check(text);
        QCOMPARE(wordsOf(text, errors), misspelledByHunspell(text));
    }

    // The suggestions for a word are hunspell -a's list for it.
    void suggestionsAgreeWithHunspell_data()
    {
        QTest::addColumn<QString>("word");
        QTest::newRow("transposed") << "brwon";
        QTest::newRow("missing letter") << "bannana";
        QTest::newRow("capitalised") << "Thier";
    }

    void suggestionsAgreeWithHunspell()
    {
        QFETCH(QString, word);
        auto service = SpellService::create(QStringLiteral("en-US"), wordList());
        QVERIFY(service);
        // "& word count offset: first, second, ..." is hunspell -a's line for a word with suggestions.
        const QStringList lines = hunspellAnswer({QStringLiteral("-a")}, word).split(u'\n');
        QString expected;
        for (const QString &line : lines) {
            if (line.startsWith(QStringLiteral("& ")))
                expected = line.section(QStringLiteral(": "), 1);
        }
        QVERIFY2(!expected.isEmpty(), qPrintable(lines.join(u'|')));
        QCOMPARE(service->suggest(word).join(QStringLiteral(", ")), expected);
    }

    // Learned words are kept in the word list and accepted by the next checker made on it; ignored
    // words only by the checker they were given to.
    void learnedWordsOutliveTheChecker()
    {
        const QString text = QStringLiteral("Velmora zorblat");
        {
            auto service = SpellService::create(QStringLiteral("en-US"), wordList());
            QVERIFY(service);
            QCOMPARE(wordsOf(text, service->check(text)), (QStringList{"Velmora", "zorblat"}));
            QVERIFY(service->add(QStringLiteral("Velmora")));
            QVERIFY(service->add(QStringLiteral("Velmora")));
            service->ignore(QStringLiteral("zorblat"));
            QVERIFY(service->check(text).isEmpty());
        }
        QFile list(wordList());
        QVERIFY(list.open(QIODevice::ReadOnly));
        QCOMPARE(list.readAll(), QByteArray("Velmora\n"));
        auto restarted = SpellService::create(QStringLiteral("en-US"), wordList());
        QVERIFY(restarted);
        QCOMPARE(wordsOf(text, restarted->check(text)), QStringList{"zorblat"});
        // The list is rewritten whole: nothing is left beside it.
        QVERIFY(restarted->add(QStringLiteral("zorblat")));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"spelling-words.txt"});
    }

    // A word list that can't be written still lets the word pass for now, and says so.
    void unwritableWordList()
    {
        QFile blocker(dir.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        auto service =
            SpellService::create(QStringLiteral("en-US"), dir.filePath(QStringLiteral("blocker/words.txt")));
        QVERIFY(service);
        QVERIFY(!service->add(QStringLiteral("zorblat")));
        QVERIFY(service->check(QStringLiteral("zorblat")).isEmpty());
    }
};

VELM_TEST_GUILESS_MAIN(TestSpellService)

#include "tst_spellservice.moc"

} // namespace tst_spellservice
