#include "tasks/toasts.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace velm::app::toasts {

namespace {

const QString reminderPrefix = QStringLiteral("velmora://reminder");

} // namespace

bool isReminderUrl(const QString &text)
{
    return text.trimmed().startsWith(reminderPrefix, Qt::CaseInsensitive);
}

std::optional<ReminderAction> parseReminderUrl(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.size() > 256 || !trimmed.startsWith(reminderPrefix, Qt::CaseInsensitive))
        return std::nullopt;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare(QLatin1String("velmora"), Qt::CaseInsensitive) != 0 ||
        url.host(QUrl::FullyDecoded) != QLatin1String("reminder") ||
        !(url.path().isEmpty() || url.path() == QLatin1String("/")) || url.hasFragment() ||
        !url.userInfo().isEmpty() || url.port() != -1)
        return std::nullopt;
    const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    if (items.size() != 2)
        return std::nullopt;
    std::optional<QString> action;
    std::optional<QString> key;
    for (const auto &[name, value] : items) {
        if (name == QLatin1String("action") && !action)
            action = value;
        else if (name == QLatin1String("key") && !key)
            key = value;
        else
            return std::nullopt;
    }
    static const QStringList actions = {QStringLiteral("complete"), QStringLiteral("snooze15"),
                                        QStringLiteral("snoozeTomorrow"), QStringLiteral("chooseTime"),
                                        QStringLiteral("open")};
    static const QRegularExpression keyPattern(QStringLiteral("^[0-9A-Za-z-]{1,64}#[0-9]{1,9}$"));
    if (!actions.contains(*action) || !keyPattern.match(*key).hasMatch())
        return std::nullopt;
    return ReminderAction{*action, *key};
}

} // namespace velm::app::toasts
