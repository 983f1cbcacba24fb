/*
 * Judges a PIN or passcode against fixed lists and pattern tests and returns the problems found,
 * each once. checkCredential() is the entry: it normalizes the text, cuts it into graphemes,
 * checks the length, then runs the general tests on the lower-cased graphemes. After those an
 * all-digit text goes to checkDigits() and another passcode to checkPasscodeWords(), and merge()
 * joins their findings. The lists, sets and keyboard pieces are static tables built at first use
 * and not changed afterwards. The pattern tests expect lower-cased input, since the tables are
 * lower case.
 */
#include "highrisk/keys/credentialrules.h"

#include "document/text.h"

#include <QCoreApplication>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <array>

namespace velm::hrsm {

namespace {

// Eight-digit sequences first, then common passwords; every entry lower case.
const char *const commonRows[] = {
    "12344321", "11223344", "13579246", "11235813", "31415926", "12341234", "00001234", "98765430",
    "87654321", "12345679", "11112222", "12312312", "24682468", "13572468", "10203040", "11221122",
    "14725836", "15935746", "25802580", "12457896", "78963214", "32147896", "12369874", "14789632",
    "74123698", "52013140", "13145200", "27182818", "14142135", "17320508", "86753090", "12332112",
    "11001100", "10101010", "01234567", "98769876", "19283746",
    "password123", "p@ssw0rd12", "iloveyou12", "basketball", "administrator", "1qaz2wsx3edc",
    "qwerty12345", "summer2025", "october2026", "velmora", "velmora1", "velmora123",
    "password1", "password12", "password1234", "passw0rd123", "p@ssword123", "qwertyuiop",
    "qwerty123456", "qwertyuiop123", "1q2w3e4r5t", "1q2w3e4r5t6y", "zaq12wsxcde3", "asdfghjkl1",
    "iloveyou123", "welcome123", "welcome2024", "letmein123", "trustno1234", "sunshine123",
    "princess123", "football123", "baseball123", "superman123", "batman12345", "dragon12345",
    "monkey12345", "shadow12345", "master12345", "michael123", "jennifer123", "whatever123",
    "starwars123", "changeme123", "abc123456789", "abcd1234efgh", "secret12345", "admin123456",
    "computer123", "internet123", "spring2025", "winter2024", "autumn2026", "january2026",
    "december2025", "christmas24", "hello123456", "mypassword1", "freedom1234", "charlie1234",
    "liverpool12", "chelsea1234",
};

// Matched after look-alikes have been read back and non-letters dropped, so an entry with a digit
// or a hyphen would never match.
const char *const wordRows[] = {
    "password", "passwort", "passord", "salasana", "motdepasse", "contrasena", "parola", "wachtwoord", "haslo", "senha",
    "lozinka", "jelszo", "heslo", "sifre", "passwd", "letmein", "trustno", "qwerty", "iloveyou", "dragon",
    "monkey", "shadow", "master", "sunshine", "princess", "welcome", "superman", "batman", "starwars", "whatever",
    "freedom", "hello", "admin", "login", "football", "baseball", "soccer", "hockey", "computer", "internet",
    "secret", "secrets", "changeme", "default", "guest", "michael", "jennifer", "jessica", "ashley", "daniel",
    "thomas", "charlie", "robert", "william", "joshua", "matthew", "andrew", "david", "sarah", "emma",
    "olivia", "sophie", "anna", "maria", "laura", "julia", "lucas", "mohamed", "ahmed", "fatima",
    "elena", "ivan", "olga", "natasha", "pierre", "marie", "hans", "klaus", "giulia", "marco",
    "carlos", "sofia", "liverpool", "chelsea", "arsenal", "barcelona", "realmadrid", "juventus", "bayern", "manchester",
    "tottenham", "milan", "galatasaray", "fenerbahce", "benfica", "porto", "ajax", "celtic", "january", "february",
    "march", "april", "june", "july", "august", "september", "october", "november", "december", "monday",
    "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday", "london", "paris", "berlin", "madrid",
    "rome", "moscow", "kyiv", "istanbul", "tehran", "beijing", "hongkong", "tokyo", "newyork", "chicago",
    "toronto", "sydney", "cairo", "lagos", "nairobi", "delhi", "mumbai", "karachi", "manila", "jakarta",
    "lisbon", "vienna", "warsaw", "prague", "budapest", "america", "canada", "mexico", "brazil", "germany",
    "france", "england", "ireland", "italy", "spain", "russia", "ukraine", "china", "india", "turkey",
    "iran", "israel", "egypt", "nigeria", "iloveu", "mylove", "loveyou", "trustme", "openup", "letmeinnow",
    "opensesame", "keepout", "nottelling", "myfamily", "geheim", "secreto", "segreto", "segredo", "hemlig", "salainen",
    "tajemnica", "secretul", "titok", "tajne", "journalist", "source", "sources", "freepress", "reporter", "newsroom",
    "editor", "leak", "whistle", "activist", "lawyer", "notes", "velmora", "velm", "highrisk", "decoy",
    "hidden", "safety", "private", "diary", "journal",
};

// Keypad shapes and famous numbers; the all-digit common rows join them.
const char *const sixDigitRows[] = {
    "159753", "147258", "789456", "142536", "102030", "112358", "314159", "271828", "141421", "520520",
    "131420", "007007", "246810", "135790", "123654", "987456", "258456", "369258", "951357", "753159",
    "321654", "456123", "852456", "258852", "147369", "963741", "101010", "121212", "123321", "654321",
    "111222", "696969", "123123", "777777", "666666", "999999", "000000", "112233", "211314", "198964",
};

// Rows, columns and diagonals; segmentsByLastCharacter() cuts them into pieces of three or more,
// so a new line here needs no reversed twin.
const char *const keypadAndKeyboardLines[] = {
    "123", "456", "789", "147", "258", "369", "2580", "159", "357", "0852",
    "qwertyuiop", "asdfghjkl", "zxcvbnm", "1234567890", "azerty", "qwertz",
    "1qaz", "2wsx", "3edc", "4rfv", "5tgb", "6yhn", "7ujm", "8ik", "9ol", "0p",
    "qaz", "wsx", "edc", "rfv", "tgb", "yhn", "ujm",
};

// Look-alike characters and the letters they stand for; "1" is read both as "i" and as "l".
const std::array<std::pair<QChar, QChar>, 12> substitutions = {{
    {u'0', u'o'}, {u'3', u'e'}, {u'4', u'a'}, {u'5', u's'}, {u'7', u't'}, {u'8', u'b'},
    {u'9', u'g'}, {u'@', u'a'}, {u'$', u's'}, {u'!', u'i'}, {u'+', u't'}, {u'|', u'l'},
}};

template <std::size_t N>
QStringList listOf(const char *const (&rows)[N])
{
    QStringList list;
    list.reserve(qsizetype(N));
    for (const char *row : rows)
        list.append(QString::fromLatin1(row));
    return list;
}

const QSet<QString> &commonSet()
{
    static const QSet<QString> set(commonList().cbegin(), commonList().cend());
    return set;
}

const QSet<QString> &wordSet()
{
    static const QSet<QString> set(wordList().cbegin(), wordList().cend());
    return set;
}

// Every piece of three or more characters of a line, forwards and backwards, found by its last
// character so that the coverage looks only at pieces that can end where it stands.
using Segments = QHash<QString, QList<QStringList>>;

const Segments &segmentsByLastCharacter()
{
    static const Segments segments = [] {
        // The set drops doubles: qaz comes both from 1qaz and from its own line.
        QSet<QString> pieces;
        for (const char *line : keypadAndKeyboardLines) {
            const QString text = QString::fromLatin1(line);
            for (qsizetype start = 0; start < text.size(); ++start) {
                for (qsizetype length = 3; start + length <= text.size(); ++length) {
                    const QString piece = text.mid(start, length);
                    QString reversed = piece;
                    std::reverse(reversed.begin(), reversed.end());
                    pieces.insert(piece);
                    pieces.insert(reversed);
                }
            }
        }
        Segments byLast;
        for (const QString &piece : pieces) {
            QStringList characters;
            for (const QChar c : piece)
                characters.append(QString(c));
            // From 1qaz come 1qa, 1qaz and qaz with aq1, zaq1 and zaq; qaz is filed under z and
            // zaq1 under 1.
            byLast[characters.last()].append(characters);
        }
        return byLast;
    }();
    return segments;
}

// One code unit from 0 to 9; digits of other scripts fail, so checkDigits() can subtract u'0' from
// what passes.
bool isAsciiDigit(const QString &grapheme)
{
    return grapheme.size() == 1 && grapheme.at(0) >= u'0' && grapheme.at(0) <= u'9';
}

// Judges by the first code point, so a letter followed by combining marks still counts as a
// letter.
bool isLetterGrapheme(const QString &grapheme)
{
    return QChar::isLetter(text::firstCodePoint(grapheme));
}

bool isAscii(const QString &grapheme)
{
    return std::all_of(grapheme.cbegin(), grapheme.cend(), [](QChar c) { return c.unicode() <= 127; });
}

void addOnce(CredentialProblems &problems, CredentialProblem problem)
{
    if (!problems.contains(problem))
        problems.append(problem);
}

void merge(CredentialProblems &problems, const CredentialProblems &more)
{
    for (const CredentialProblem problem : more)
        addOnce(problems, problem);
}

// An empty or single-element list passes; isRepetitive() rules out short lists before calling.
bool isPalindrome(const QStringList &s)
{
    for (qsizetype i = 0, j = s.size() - 1; i < j; ++i, --j) {
        if (s.at(i) != s.at(j))
            return false;
    }
    return true;
}

qsizetype distinctCount(const QStringList &s)
{
    QSet<QString> seen;
    for (const QString &g : s)
        seen.insert(g);
    return seen.size();
}

// ASCII digits step modulo 10, so a run may wrap: from 9 to 0 with step 1 gives -9 - 1 + 20 = 10,
// which leaves 0. Other characters need the exact code point difference, so z to a is no step.
bool stepsBy(char32_t previous, char32_t current, int step, bool asciiNumbers)
{
    const qint64 difference = qint64(current) - qint64(previous);
    if (asciiNumbers)
        return ((difference - step + 20) % 10 + 10) % 10 == 0;
    return difference == step;
}

// Period 1, 2 or 3 over the whole block, three pairs, or the same backwards.
bool isRepetitiveBlock(const QList<int> &digits)
{
    // For six digits: 777777 has period 1, 121212 period 2 and 123123 period 3.
    for (int period = 1; period <= 3; ++period) {
        bool repeats = true;
        for (qsizetype j = period; j < digits.size() && repeats; ++j)
            repeats = digits.at(j) == digits.at(j - period);
        if (repeats)
            return true;
    }
    // Catches 112233, which has no short period.
    bool pairs = true;
    for (qsizetype k = 0; k + 1 < digits.size() && pairs; k += 2)
        pairs = digits.at(k) == digits.at(k + 1);
    if (pairs)
        return true;
    for (qsizetype i = 0, j = digits.size() - 1; i < j; ++i, --j) {
        if (digits.at(i) != digits.at(j))
            return false;
    }
    return true;
}

// Reads count digits as a decimal number, 2, 0, 2, 4 as 2024; the caller keeps start + count
// within the list.
int numberOf(const QList<int> &digits, qsizetype start, int count)
{
    int value = 0;
    for (int i = 0; i < count; ++i)
        value = value * 10 + digits.at(start + i);
    return value;
}

QString joined(const QStringList &graphemes)
{
    return graphemes.join(QString());
}

} // namespace

const QStringList &commonList()
{
    static const QStringList list = listOf(commonRows);
    return list;
}

const QStringList &wordList()
{
    static const QStringList list = listOf(wordRows);
    return list;
}

const QStringList &pinSequences()
{
    static const QStringList list = [] {
        QStringList sequences = listOf(sixDigitRows);
        for (const QString &row : commonList()) {
            // Passwords with letters are left out, and so are digit rows under six characters,
            // which would turn up inside far more PINs.
            if (row.size() > 5 && std::all_of(row.cbegin(), row.cend(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
                sequences.append(row);
        }
        return sequences;
    }();
    return list;
}

bool isRepetitive(const QStringList &s)
{
    const qsizetype m = s.size();
    if (m < 2)
        return false;
    for (qsizetype period = 1; period <= m / 2; ++period) {
        // An unfinished last copy is accepted for periods up to 6: abcabcab repeats with period 3
        // although 8 is no multiple of 3. Longer periods must divide the length.
        if (m % period != 0 && period > 6)
            continue;
        bool repeats = true;
        for (qsizetype j = period; j < m && repeats; ++j)
            repeats = s.at(j) == s.at(j - period);
        if (repeats)
            return true;
    }
    // Short texts such as abcba or aabb are not judged by pairs or mirror image.
    if (m < 6)
        return false;
    if (m % 2 == 0) {
        bool pairs = true;
        for (qsizetype k = 0; k + 1 < m && pairs; k += 2)
            pairs = s.at(k) == s.at(k + 1);
        if (pairs)
            return true;
    }
    return isPalindrome(s);
}

bool isRun(const QStringList &s)
{
    if (s.size() < 3)
        return false;
    // The step must hold from first to last in one direction: abcd and 9012 are runs, abce is not.
    for (const int step : {1, -1}) {
        bool run = true;
        for (qsizetype i = 1; i < s.size() && run; ++i) {
            const char32_t previous = text::firstCodePoint(s.at(i - 1));
            const char32_t current = text::firstCodePoint(s.at(i));
            const bool asciiNumbers = isAscii(s.at(i - 1)) && isAscii(s.at(i)) && QChar::isNumber(previous) &&
                                      QChar::isNumber(current);
            run = stepsBy(previous, current, step, asciiNumbers);
        }
        if (run)
            return true;
    }
    return false;
}

int lineCoverage(const QStringList &s)
{
    const Segments &segments = segmentsByLastCharacter();
    // best[i] is the largest number of the first i graphemes that pieces can cover without
    // overlapping. For qwex123 it reaches 3 after e, stays 3 through x, 1 and 2, and becomes 6 at
    // the last 3 through 123.
    QList<int> best(s.size() + 1, 0);
    for (qsizetype i = 1; i <= s.size(); ++i) {
        best[i] = best.at(i - 1);
        // Segments are keyed by single characters, so a grapheme of several code units finds none
        // and stays uncovered.
        const auto found = segments.constFind(s.at(i - 1));
        if (found == segments.cend())
            continue;
        for (const QStringList &segment : *found) {
            const qsizetype k = segment.size();
            // The length test comes first because it guards the index i - k; a piece that cannot
            // raise the count is skipped unread.
            if (i < k || best.at(i - k) + k <= best.at(i))
                continue;
            bool matches = true;
            for (qsizetype j = 0; j < k && matches; ++j)
                matches = s.at(i - k + j) == segment.at(j);
            if (matches)
                best[i] = int(best.at(i - k) + k);
        }
    }
    return best.last();
}

bool isValidDate(int year, int month, int day)
{
    // The month is checked before it indexes the table below.
    if (year < 1900 || year > 2039 || month < 1 || month > 12 || day < 1)
        return false;
    static constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Both century rules matter in this range: 2000 has a 29 February, 1900 has not.
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    const int length = month == 2 && leap ? 29 : lengths[month - 1];
    return day <= length;
}

// Needs graphemes that are all ASCII digits, as it takes the first code unit of each as a number;
// checkCredential() calls it under that condition.
CredentialProblems checkDigits(const QStringList &graphemes)
{
    CredentialProblems problems;
    QList<int> d;
    d.reserve(graphemes.size());
    for (const QString &g : graphemes)
        d.append(g.at(0).unicode() - u'0');
    const qsizetype m = d.size();

    // Five equal digits, or five counting up or down by one or two (wrapping past 9), are enough.
    int longest = 0;
    int longestStep = 0;
    for (const int step : {0, 1, -1, 2, -2}) {
        int run = 1;
        int best = m > 0 ? 1 : 0;
        for (qsizetype i = 1; i < m; ++i) {
            // The added 20 keeps the remainder from going negative. For 2, 4, 6, 8, 0 with step 2
            // the last difference is -8, and -8 - 2 + 20 = 10 continues the run to 5.
            run = ((d.at(i) - d.at(i - 1) - step + 20) % 10 == 0) ? run + 1 : 1;
            best = std::max(best, run);
        }
        // A tie keeps the step tried first, so five equal digits beside an equally long run are
        // reported as repeats.
        if (best > longest) {
            longest = best;
            longestStep = step;
        }
    }
    if (longest >= 5)
        addOnce(problems, longestStep == 0 ? CredentialProblem::repeats : CredentialProblem::runs);

    // From 12 digits on, the first six and the last six do not overlap, and one repetitive block
    // is enough, as in 121212804957.
    if (m >= 12 && (isRepetitiveBlock(d.mid(0, 6)) || isRepetitiveBlock(d.mid(m - 6, 6))))
        addOnce(problems, CredentialProblem::repeats);

    bool date = false;
    for (qsizetype start = 0; start + 8 <= m && !date; ++start) {
        // Eight digits are read as year-month-day, day-month-year and month-day-year in turn:
        // 31122024 fits the second, 12312024 the third. The window slides by one digit, so a date
        // is found anywhere in the text.
        date = isValidDate(numberOf(d, start, 4), numberOf(d, start + 4, 2), numberOf(d, start + 6, 2)) ||
               isValidDate(numberOf(d, start + 4, 4), numberOf(d, start + 2, 2), numberOf(d, start, 2)) ||
               isValidDate(numberOf(d, start + 4, 4), numberOf(d, start, 2), numberOf(d, start + 2, 2));
    }
    // Two years side by side count as well: 19842024 is no calendar date in these orders, but both
    // halves lie between 1900 and 2039.
    if (!date) {
        for (qsizetype start = 0; start + 8 <= m && !date; ++start) {
            const int first = numberOf(d, start, 4);
            const int second = numberOf(d, start + 4, 4);
            date = first >= 1900 && first <= 2039 && second >= 1900 && second <= 2039;
        }
    }
    if (date)
        addOnce(problems, CredentialProblem::dates);

    // Three quarters covered is enough, written without fractions: 12 digits need 9 covered, since
    // 4 * 9 = 3 * 12.
    if (m >= 6 && 4 * lineCoverage(graphemes) >= 3 * m)
        addOnce(problems, CredentialProblem::lines);

    if (containsCommonPinSequence(joined(graphemes)))
        addOnce(problems, CredentialProblem::tooCommon);
    return problems;
}

CredentialProblems checkPasscodeWords(const QStringList &graphemes)
{
    CredentialProblems problems;
    // The core reaches from the first letter to the last, so digits and signs around a word do not
    // disguise it: 12summer!! gives summer.
    qsizetype first = -1;
    qsizetype last = -1;
    for (qsizetype i = 0; i < graphemes.size(); ++i) {
        if (isLetterGrapheme(graphemes.at(i))) {
            if (first < 0)
                first = i;
            last = i;
        }
    }
    if (first < 0)
        return problems;
    const QStringList core = graphemes.mid(first, last - first + 1);
    if (core.size() < 3)
        return problems;

    // With nothing trimmed, checkCredential() has already run these tests on the same graphemes.
    // Trimming can uncover a pattern: 7qwerty! is not fully on keyboard lines, but its core is.
    if (core.size() < graphemes.size()) {
        if (isRepetitive(core))
            addOnce(problems, CredentialProblem::repeats);
        if (isRun(core))
            addOnce(problems, CredentialProblem::runs);
        if (core.size() >= 6 && lineCoverage(core) == core.size())
            addOnce(problems, CredentialProblem::lines);
    }

    // The core read back as plain letters, with "1" as "i" in one reading and as "l" in the other.
    QStringList variants[2];
    int lookAlikes = 0;
    for (const QString &g : core) {
        QString plain[2] = {g, g};
        // Two readings are needed because he11o becomes heiio in one and hello in the other, and
        // only the second is in the word list.
        if (g == u"1") {
            plain[0] = QStringLiteral("i");
            plain[1] = QStringLiteral("l");
            ++lookAlikes;
        } else if (g.size() == 1) {
            for (const auto &[from, to] : substitutions) {
                if (g.at(0) == from) {
                    plain[0] = plain[1] = QString(to);
                    ++lookAlikes;
                    break;
                }
            }
        }
        variants[0].append(plain[0]);
        variants[1].append(plain[1]);
    }
    for (const QStringList &variant : variants) {
        if (isCommonWord(joined(variant))) {
            // Returns at once so that a listed word is not reported as oneWord too.
            addOnce(problems, CredentialProblem::tooCommon);
            return problems;
        }
    }
    // A core over 12 graphemes, or one with more than two look-alikes, is not treated as a single
    // word. tig3rs reads as tigers and is refused, while the hyphen in blue-tree fails the letter
    // test.
    if (core.size() <= 12 && lookAlikes <= 2) {
        for (const QStringList &variant : variants) {
            // A variant is cut into graphemes again: a substituted letter may join a following mark.
            const QStringList cut = text::graphemes(joined(variant));
            if (std::all_of(cut.cbegin(), cut.cend(), isLetterGrapheme)) {
                addOnce(problems, CredentialProblem::oneWord);
                break;
            }
        }
    }
    return problems;
}

// Matches the whole text, and the list is lower case, so the caller lower-cases first.
bool isCommon(const QString &text)
{
    return commonSet().contains(text);
}

bool isCommonWord(const QString &text)
{
    if (isCommon(text))
        return true;
    // Letters are kept in order across gaps, so pass-word and dragon12345 come out as password and
    // dragon.
    QString letters;
    letters.reserve(text.size());
    for (const QChar c : text) {
        if (c.isLetter())
            letters.append(c);
    }
    return wordSet().contains(letters);
}

// Finds a sequence at any position: 80123654 contains 123654.
bool containsCommonPinSequence(const QString &text)
{
    const QStringList &sequences = pinSequences();
    return std::any_of(sequences.cbegin(), sequences.cend(),
                       [&text](const QString &sequence) { return text.contains(sequence); });
}

CredentialProblems checkCredential(const QString &text, CredentialKind kind)
{
    CredentialProblems problems;
    const QString normalized = text.normalized(QString::NormalizationForm_C);
    const QStringList g = text::graphemes(normalized);
    const qsizetype n = g.size();
    const bool allDigits = n > 0 && std::all_of(g.cbegin(), g.cend(), isAsciiDigit);

    if (kind == CredentialKind::pin) {
        // An empty PIN is not told to use digits only.
        if (n > 0 && !allDigits)
            addOnce(problems, CredentialProblem::digitsOnly);
        if (n < shortestPin)
            addOnce(problems, CredentialProblem::tooShort);
    } else if (n < (allDigits ? shortestPin : shortestPasscode)) {
        // An all-digit passcode is held to the PIN's shortest length, as it is later judged by the
        // digit rules.
        addOnce(problems, CredentialProblem::tooShort);
    }
    if (n > longestCredential)
        addOnce(problems, CredentialProblem::tooLong);
    // An empty text has fewer than five distinct graphemes and would be reported as repeats; an
    // overlong one is spared the pattern tests.
    if (n == 0 || n > longestCredential)
        return problems;

    const QStringList lower = text::graphemes(normalized.toLower());
    // Four different characters are too few however they are mixed, as in 12431342.
    if (isRepetitive(lower) || distinctCount(lower) < 5)
        addOnce(problems, CredentialProblem::repeats);
    if (isRun(lower))
        addOnce(problems, CredentialProblem::runs);
    // Here the whole text must lie on lines, as qweasd does with qwe and asd; checkDigits() is
    // stricter and settles for three quarters.
    if (lower.size() >= 6 && lineCoverage(lower) == lower.size())
        addOnce(problems, CredentialProblem::lines);
    if (isCommon(joined(lower)))
        addOnce(problems, CredentialProblem::tooCommon);

    // A PIN with other characters in it gets neither extra check, since checkDigits() needs digits
    // throughout.
    if (allDigits)
        merge(problems, checkDigits(lower));
    else if (kind == CredentialKind::passcode)
        merge(problems, checkPasscodeWords(lower));
    return problems;
}

QString problemText(CredentialProblem problem)
{
    // The context name must match the one in the translation catalogues, or the English text is
    // shown.
    switch (problem) {
    case CredentialProblem::tooShort:
        return QCoreApplication::translate("QObject", "Too short.");
    case CredentialProblem::tooLong:
        return QCoreApplication::translate("QObject", "Too long.");
    case CredentialProblem::digitsOnly:
        return QCoreApplication::translate("QObject", "Use digits only.");
    case CredentialProblem::repeats:
        return QCoreApplication::translate("QObject", "Avoid repeating the same digits or letters.");
    case CredentialProblem::runs:
        return QCoreApplication::translate("QObject", "Avoid runs like 1234, 2468 or abcd.");
    case CredentialProblem::lines:
        return QCoreApplication::translate("QObject", "Avoid lines on the keypad or keyboard.");
    case CredentialProblem::dates:
        return QCoreApplication::translate("QObject", "Avoid dates and years.");
    case CredentialProblem::tooCommon:
        return QCoreApplication::translate("QObject", "That one is too common.");
    case CredentialProblem::oneWord:
        return QCoreApplication::translate("QObject",
                                           "Use several words, not one word with a few characters added.");
    case CredentialProblem::sameAsPrivate:
        return QCoreApplication::translate("QObject", "Must differ from the private one.");
    case CredentialProblem::privateBackwards:
        return QCoreApplication::translate("QObject", "Must not be the private one backwards.");
    case CredentialProblem::closeToPrivate:
        return QCoreApplication::translate("QObject", "Too close to the private one.");
    case CredentialProblem::containsPrivate:
        return QCoreApplication::translate("QObject", "Must not contain the private one.");
    case CredentialProblem::kindsDiffer:
        return QCoreApplication::translate("QObject", "Both must be the same kind.");
    }
    // Reached only by a value that no case names; the caller then gets an empty text.
    return QString();
}

} // namespace velm::hrsm
