#pragma once

// What every answer of safeMeetingLink must satisfy, shared by the fuzz target and the unit test
// that runs it over generated links: nothing, or an ASCII "https://" link without spaces or user
// information that QUrl reads strictly with the input's own host, and that is its own safe form.

#include "calendar/meetinglink.h"

#include <QString>
#include <QUrl>

namespace velm::testing {

// The host the input names: the authority after "https://" up to "/", "?" or "#", without a
// port; brackets of an address removed.
inline QString inputHost(const QString &input)
{
    QString authority = input.mid(8);
    for (qsizetype i = 0; i < authority.size(); ++i) {
        if (authority[i] == u'/' || authority[i] == u'?' || authority[i] == u'#') {
            authority.truncate(i);
            break;
        }
    }
    const qsizetype colon = authority.lastIndexOf(u':');
    if (colon >= 0 && colon > authority.lastIndexOf(u']'))
        authority.truncate(colon);
    if (authority.startsWith(u'[') && authority.endsWith(u']'))
        authority = authority.mid(1, authority.size() - 2);
    return authority;
}

// Empty when the answer for the input is sound; otherwise what is wrong with it.
inline QString meetingLinkFinding(const QString &input)
{
    const std::optional<QString> safe = calendar::safeMeetingLink(input);
    if (!safe)
        return {};
    for (const QChar c : *safe) {
        if (c.unicode() > 0x7E || c.unicode() <= 0x20)
            return QStringLiteral("a character outside printable ASCII");
    }
    if (!safe->startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        return QStringLiteral("not an https link");
    const QUrl url(*safe, QUrl::StrictMode);
    if (!url.isValid())
        return QStringLiteral("QUrl refuses it: ") + url.errorString();
    if (!url.userInfo().isEmpty())
        return QStringLiteral("user information");
    if (url.host(QUrl::EncodeUnicode).compare(inputHost(input), Qt::CaseInsensitive) != 0)
        return QStringLiteral("QUrl reads the host as ") + url.host(QUrl::EncodeUnicode);
    if (calendar::safeMeetingLink(*safe) != safe)
        return QStringLiteral("not its own safe form");
    return {};
}

} // namespace velm::testing
