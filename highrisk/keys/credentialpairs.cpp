/*
 * Compares two credentials for likeness and draws random ones until a draw is acceptable.
 * Comparison cuts both texts into graphemes, so an accented letter counts as one unit, and looks
 * for equality, reversal, a near match and containment. suggestCredential() drives the random
 * side: randomCredential() builds a candidate from randomIndexes(), the credential rules judge it,
 * and then the comparison does. Nothing is kept between calls.
 */
#include "highrisk/keys/credentialpairs.h"

#include "document/text.h"
#include "vault/crypto/primitives.h"

#include <algorithm>

namespace velm::hrsm {

namespace {

QStringList graphemesOf(const QString &text)
{
    return text::graphemes(text.normalized(QString::NormalizationForm_C));
}

QStringList lowerGraphemesOf(const QString &text)
{
    return text::graphemes(text.normalized(QString::NormalizationForm_C).toLower());
}

QStringList reversed(QStringList list)
{
    std::reverse(list.begin(), list.end());
    return list;
}

bool startsWith(const QStringList &whole, const QStringList &part)
{
    // Reads part.size() elements of whole without checking, so part must not be the longer list;
    // the same holds for endsWith().
    return std::equal(part.cbegin(), part.cend(), whole.cbegin());
}

bool endsWith(const QStringList &whole, const QStringList &part)
{
    return std::equal(part.cbegin(), part.cend(), whole.cend() - part.size());
}

void addProblem(CredentialProblems &problems, CredentialProblem problem)
{
    if (!problems.contains(problem))
        problems.append(problem);
}

} // namespace

bool withinOneEdit(const QStringList &a, const QStringList &b)
{
    const QStringList &longer = a.size() >= b.size() ? a : b;
    const QStringList &shorter = a.size() >= b.size() ? b : a;
    if (longer.size() - shorter.size() > 1)
        return false;
    qsizetype i = 0;
    while (i < shorter.size() && longer.at(i) == shorter.at(i))
        ++i;
    if (i == shorter.size())
        return true; // equal, or one grapheme more at the end
    auto restEqual = [](const QStringList &x, qsizetype from, const QStringList &y, qsizetype yFrom) {
        return std::equal(x.cbegin() + from, x.cend(), y.cbegin() + yFrom, y.cend());
    };
    // The longer list has one grapheme extra at i: for abxcd and abcd the scan stops at 2, and cd
    // is compared with cd.
    if (longer.size() != shorter.size())
        return restEqual(longer, i + 1, shorter, i);
    if (restEqual(longer, i + 1, shorter, i + 1))
        return true;
    // Two neighbours swapped: abcd and acbd part at 1, b and c match crosswise, and d is compared
    // with d.
    return i + 1 < shorter.size() && longer.at(i) == shorter.at(i + 1) && longer.at(i + 1) == shorter.at(i) &&
           restEqual(longer, i + 2, shorter, i + 2);
}

int editDistance(const QStringList &a, const QStringList &b)
{
    if (a.isEmpty())
        return int(b.size());
    if (b.isEmpty())
        return int(a.size());
    const qsizetype columns = b.size() + 1;
    // Cell (i, j) holds the distance between the first i graphemes of a and the first j of b,
    // stored row by row.
    QList<int> d((a.size() + 1) * columns, 0);
    auto at = [&d, columns](qsizetype i, qsizetype j) -> int & { return d[i * columns + j]; };
    for (qsizetype i = 0; i <= a.size(); ++i)
        at(i, 0) = int(i);
    for (qsizetype j = 0; j <= b.size(); ++j)
        at(0, j) = int(j);
    for (qsizetype i = 1; i <= a.size(); ++i) {
        for (qsizetype j = 1; j <= b.size(); ++j) {
            const int cost = a.at(i - 1) == b.at(j - 1) ? 0 : 1;
            at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + cost});
            // For ab and ba the plain steps give 2, while the swap takes the cost of the empty
            // prefixes, 0, plus 1.
            if (i > 1 && j > 1 && a.at(i - 1) == b.at(j - 2) && a.at(i - 2) == b.at(j - 1))
                at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
        }
    }
    return at(a.size(), b.size());
}

CredentialProblems compareWithPrivate(const QString &second, const QString &privateOne)
{
    const QStringList a = graphemesOf(second);
    const QStringList b = graphemesOf(privateOne);
    if (a == b)
        return {CredentialProblem::sameAsPrivate};

    CredentialProblems problems;
    if (a == reversed(b))
        addProblem(problems, CredentialProblem::privateBackwards);

    const QStringList lowerA = lowerGraphemesOf(second);
    const QStringList lowerB = lowerGraphemesOf(privateOne);
    if (lowerA == lowerB || withinOneEdit(a, b))
        addProblem(problems, CredentialProblem::closeToPrivate);

    // Lists of equal length could contain each other only by being equal, which closeToPrivate has
    // covered. An empty shorter list counts as contained.
    if (lowerA.size() != lowerB.size()) {
        const QStringList &shorter = lowerA.size() < lowerB.size() ? lowerA : lowerB;
        const QStringList &longer = lowerA.size() < lowerB.size() ? lowerB : lowerA;
        bool contains = startsWith(longer, shorter) || endsWith(longer, shorter);
        if (!contains && !shorter.isEmpty()) {
            contains = true;
            for (qsizetype i = 0; i < longer.size() && contains; ++i)
                contains = longer.at(i) == shorter.at(i % shorter.size());
        }
        if (contains)
            addProblem(problems, CredentialProblem::containsPrivate);
    }
    return problems;
}

QList<int> randomIndexes(int count, int modulus)
{
    QList<int> values;
    // A modulus above 256 would make the limit 0, and the loop below would never keep a byte.
    if (count <= 0 || modulus <= 0 || modulus > 256)
        return values;
    values.reserve(count);
    // Bytes from the top, uneven share are dropped, so every value kept is uniform.
    const int limit = 256 - (256 % modulus);
    while (values.size() < count) {
        QByteArray drawn = crypto::randomBytes(count);
        for (const char byte : std::as_const(drawn)) {
            const int value = quint8(byte);
            // With modulus 10 the limit is 250: bytes 250 to 255 would otherwise make 0 to 5
            // likelier than 6 to 9.
            if (value < limit && values.size() < count)
                values.append(value % modulus);
        }
        crypto::wipe(drawn);
    }
    return values;
}

QString randomCredential(CredentialKind kind)
{
    QString credential;
    if (kind == CredentialKind::pin) {
        for (const int value : randomIndexes(12, 10))
            credential.append(QChar(u'0' + value));
        return credential;
    }
    // sizeof counts the terminating zero, so one is taken off: 23 letters.
    const QList<int> letters = randomIndexes(16, int(sizeof passcodeAlphabet - 1));
    for (qsizetype i = 0; i < letters.size(); ++i) {
        if (i > 0 && i % 4 == 0)
            credential.append(u'-');
        credential.append(QLatin1Char(passcodeAlphabet[letters.at(i)]));
    }
    return credential;
}

QString suggestCredential(CredentialKind kind, const QString &other)
{
    for (;;) {
        const QString candidate = randomCredential(kind);
        if (!checkCredential(candidate, kind).isEmpty())
            continue;
        // An empty other would count as contained in every candidate, and the loop would never
        // end.
        if (other.isEmpty())
            return candidate;
        if (compareWithPrivate(candidate, other).isEmpty() && compareWithPrivate(other, candidate).isEmpty())
            return candidate;
    }
}

QString displayCredential(const QString &credential, CredentialKind kind)
{
    if (kind == CredentialKind::passcode)
        return credential;
    QStringList groups;
    // mid() stops at the end, so ten digits give groups of 4, 4 and 2.
    for (qsizetype start = 0; start < credential.size(); start += 4)
        groups.append(credential.mid(start, 4));
    return groups.join(u' ');
}

} // namespace velm::hrsm
