/*
 * Builds an account's identity and cleans the texts meant for display. Both the name and the
 * e-mail pass through truncateGraphemes, which filters characters first, trims next and counts
 * clusters last, so that removed characters use up none of the limit.
 */
#include "account/client/accountidentity.h"

#include <QTextBoundaryFinder>

namespace velm::storage {

namespace {

constexpr int maxGraphemes = 200;
constexpr char32_t zeroWidthJoiner = 0x200D;

} // namespace

// In the initialisers the names in brackets are the parameters, which hide the members. The id
// stays untouched, since it is compared and not just shown.
AccountIdentity::AccountIdentity(const QString &id, const QString &displayName, const QString &email)
    : id(id), displayName(truncateGraphemes(displayName)), email(truncateGraphemes(email))
{
}

QJsonObject AccountIdentity::toJson() const
{
    return QJsonObject{{QStringLiteral("id"), id},
                       {QStringLiteral("displayName"), displayName},
                       {QStringLiteral("email"), email}};
}

QString truncateGraphemes(const QString &text)
{
    QString kept;
    kept.reserve(text.size());
    for (qsizetype k = 0; k < text.size();) {
        char32_t point = text.at(k).unicode();
        qsizetype length = 1;
        // A valid surrogate pair is judged as one code point and copied as two units. A lone
        // surrogate goes through as a single unit; its category is neither of the two filtered
        // below, so it is kept.
        if (QChar::isHighSurrogate(point) && k + 1 < text.size() && text.at(k + 1).isLowSurrogate()) {
            point = QChar::surrogateToUcs4(text.at(k), text.at(k + 1));
            length = 2;
        }
        const QChar::Category category = QChar::category(point);
        // The zero-width joiner is a format character too, but it holds emoji sequences (a
        // person and a laptop as one picture) together; without it they fall apart.
        if (category != QChar::Other_Control && (category != QChar::Other_Format || point == zeroWidthJoiner))
            kept.append(QStringView(text).mid(k, length));
        k += length;
    }
    // Trimming follows the filter because a removed character may have hidden a space at the edge.
    kept = kept.trimmed();
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, kept);
    int clusters = 0;
    // toNextBoundary gives the end of the next cluster, or -1 after the last. A text of 201
    // clusters is cut at the end of the 200th. The loop must stop there, since the finder's
    // positions belong to the uncut text.
    for (qsizetype end = finder.toNextBoundary(); end >= 0; end = finder.toNextBoundary()) {
        if (++clusters == maxGraphemes) {
            kept.truncate(end);
            break;
        }
    }
    return kept;
}

} // namespace velm::storage
