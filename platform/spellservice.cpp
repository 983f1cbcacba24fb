/*
 * Checks spelling with a Hunspell dictionary and remembers the words a user accepts. create()
 * finds the dictionary pair, settles its encoding and feeds it the saved words; check() then cuts
 * a text into words and puts those with a letter to isCorrect(), which looks at the ignored set
 * before Hunspell. Words are converted according to utf8, so that flag has to be settled before
 * the first one crosses. Ignored words stay in memory, while learned ones also go to the list
 * file.
 */
#include "platform/spellservice.h"

#include <hunspell.hxx>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QStandardPaths>

namespace velm::platform {

namespace {

// Folders Debian's dictionary packages install into; VELMORA_DICTIONARY_DIR comes first when set.
QStringList dictionaryFolders()
{
    QStringList folders;
    const QString extra = qEnvironmentVariable("VELMORA_DICTIONARY_DIR");
    if (!extra.isEmpty())
        folders.append(extra);
    folders << QStringLiteral("/usr/share/hunspell") << QStringLiteral("/usr/share/myspell/dicts")
            << QStringLiteral("/usr/share/myspell");
    return folders;
}

// The .aff path of the language's dictionary ("en-US" is stored as en_US.aff), or empty.
QString affixFile(const QString &language)
{
    // A slash or a dot could make the tag point outside the dictionary folders.
    if (language.isEmpty() || language.contains(u'/') || language.contains(u'.'))
        return {};
    const QString base = QString(language).replace(u'-', u'_');
    for (const QString &folder : dictionaryFolders()) {
        const QString aff = QDir(folder).filePath(base + QStringLiteral(".aff"));
        const QString dic = QDir(folder).filePath(base + QStringLiteral(".dic"));
        // Both halves must be in the same folder, because create() derives the .dic path from this
        // one. The first folder with a full pair wins.
        if (QFileInfo::exists(aff) && QFileInfo::exists(dic))
            return aff;
    }
    return {};
}

bool isApostrophe(QChar c)
{
    return c == u'\'' || c == QChar(0x2019);
}

// Marks count so that a letter followed by a combining accent stays one word.
bool isWordCharacter(QChar c)
{
    return c.isLetterOrNumber() || c.isMark();
}

} // namespace

// Defined here, where Hunspell is a complete type, as the unique_ptr needs that to delete it.
SpellService::~SpellService() = default;

QString SpellService::userLanguage()
{
    const QLocale locale = QLocale::system();
    // Without a territory there is no full tag to offer; otherwise a name such as en_US becomes
    // "en-US".
    if (locale.language() == QLocale::C || locale.territory() == QLocale::AnyTerritory)
        return {};
    return locale.name().replace(u'_', u'-');
}

bool SpellService::isSupported(const QString &language)
{
    return !affixFile(language).isEmpty();
}

QString SpellService::defaultWordListPath()
{
    QString folder = qEnvironmentVariable("VELMORA_DATA_DIR");
    if (folder.isEmpty())
        folder = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                     .filePath(QStringLiteral("Velmora"));
    return QDir(QDir::cleanPath(folder)).filePath(QStringLiteral("spelling-words.txt"));
}

std::unique_ptr<SpellService> SpellService::create(const QString &language, const QString &wordListPath)
{
    const QString aff = affixFile(language);
    if (aff.isEmpty())
        return nullptr;
    // Cuts the four characters of ".aff": de_DE.aff gives de_DE.dic.
    const QString dic = aff.left(aff.size() - 4) + QStringLiteral(".dic");
    // The constructor is private, so make_unique can't be used.
    std::unique_ptr<SpellService> service(new SpellService);
    service->dictionary =
        std::make_unique<Hunspell>(QFile::encodeName(aff).constData(), QFile::encodeName(dic).constData());
    const QString encoding = QString::fromStdString(service->dictionary->get_dict_encoding()).toUpper();
    // Words cross to Hunspell in the dictionary's own encoding; only UTF-8 and Latin-1 are read.
    if (encoding == QLatin1String("UTF-8"))
        service->utf8 = true;
    else if (encoding == QLatin1String("ISO8859-1") || encoding == QLatin1String("ISO-8859-1"))
        service->utf8 = false;
    else
        return nullptr;
    service->wordList = wordListPath;
    QFile list(wordListPath);
    if (!wordListPath.isEmpty() && list.open(QIODevice::ReadOnly)) {
        const QStringList words = QString::fromUtf8(list.readAll()).split(u'\n', Qt::SkipEmptyParts);
        for (const QString &word : words) {
            // Trimming also removes the carriage return left by a list saved with Windows line
            // ends.
            const QString trimmed = word.trimmed();
            if (!trimmed.isEmpty())
                service->dictionary->add(service->utf8 ? trimmed.toStdString()
                                                       : trimmed.toLatin1().toStdString());
        }
    }
    return service;
}

bool SpellService::isCorrect(const QString &word) const
{
    if (ignored.contains(word))
        return true;
    if (!utf8) {
        // A word Latin-1 can't hold is not in the dictionary's alphabet: left unjudged.
        for (QChar c : word) {
            // A Greek alpha (U+03B1) ends the check here as correct, while é (U+00E9) goes on to
            // the dictionary.
            if (c.unicode() > 0xff)
                return true;
        }
    }
    const std::string bytes = utf8 ? word.toStdString() : word.toLatin1().toStdString();
    return dictionary->spell(bytes);
}

QList<SpellingError> SpellService::check(const QString &text) const
{
    QList<SpellingError> errors;
    const int size = int(text.size());
    int i = 0;
    while (i < size) {
        if (!isWordCharacter(text.at(i))) {
            ++i;
            continue;
        }
        const int start = i;
        bool letters = false;
        while (i < size) {
            const QChar c = text.at(i);
            if (isWordCharacter(c)) {
                letters = letters || c.isLetter();
                ++i;
            } else if (c.isHighSurrogate() && i + 1 < size &&
                       QChar::isLetterOrNumber(QChar::surrogateToUcs4(c, text.at(i + 1)))) {
                letters = true;
                i += 2;
            } else if (isApostrophe(c) && i + 1 < size && text.at(i + 1).isLetter()) {
                ++i; // an apostrophe inside a word, as in "don't"
            } else {
                break;
            }
        }
        const QString word = text.mid(start, i - start);
        if (letters && !isCorrect(word))
            errors.append({start, i - start});
    }
    return errors;
}

QStringList SpellService::suggest(const QString &word) const
{
    QStringList result;
    if (word.isEmpty())
        return result;
    const std::string bytes = utf8 ? word.toStdString() : word.toLatin1().toStdString();
    // Suggestions come back in the dictionary's encoding and are decoded the same way as words are
    // sent.
    for (const std::string &suggestion : dictionary->suggest(bytes))
        result.append(utf8 ? QString::fromStdString(suggestion)
                           : QString::fromLatin1(suggestion.data(), qsizetype(suggestion.size())));
    return result;
}

void SpellService::ignore(const QString &word)
{
    if (!word.isEmpty())
        ignored.insert(word);
}

// The dictionary takes the word before the file is touched, so a failed save doesn't undo the
// acceptance. A line break inside the word is refused because the list would read it back as two
// words.
bool SpellService::add(const QString &word)
{
    const QString trimmed = word.trimmed();
    if (trimmed.isEmpty() || trimmed.contains(u'\n') || trimmed.contains(u'\r'))
        return false;
    dictionary->add(utf8 ? trimmed.toStdString() : trimmed.toLatin1().toStdString());
    if (wordList.isEmpty())
        return false;
    QStringList words;
    QFile existing(wordList);
    // A list that doesn't exist yet leaves words empty, and the file is then created with this one
    // entry.
    if (existing.open(QIODevice::ReadOnly))
        words = QString::fromUtf8(existing.readAll()).split(u'\n', Qt::SkipEmptyParts);
    existing.close();
    if (words.contains(trimmed))
        return true;
    words.append(trimmed);
    // QSaveFile doesn't create missing folders.
    if (!QDir().mkpath(QFileInfo(wordList).absolutePath()))
        return false;
    // Written whole and swapped in, so a crash never leaves half a list.
    QSaveFile file(wordList);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = (words.join(u'\n') + u'\n').toUtf8();
    // After a short write the temporary file is dropped and the old list stays in place.
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    // Only here does the new list replace the old one; a failure leaves the old one as it was.
    return file.commit();
}

} // namespace velm::platform
