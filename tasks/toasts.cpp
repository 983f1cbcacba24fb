/*
 * Turns a reminder alert into toast XML and turns the link of a clicked toast back into an action
 * and a key. toastXml builds each link with reminderUrl, cleans and escapes it with xmlText, then
 * lets attribute wrap it in quotes. On the way back isReminderUrl looks only at the start of the
 * text, while parseReminderUrl checks the link part by part and returns nothing when a check
 * fails. The action names thus appear both in the button table and in the parser's list, and the
 * two must agree. statusText stands apart and words a status number for the user.
 */
#include "tasks/toasts.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace velm::app::toasts {

namespace {

const QString reminderPrefix = QStringLiteral("velmora://reminder");

struct Button {
    const char *label;
    const char *action;
};

// Labels stay as source text here and are translated in toastXml, under the same "Toasts" context.
// An action missing from parseReminderUrl's list would give a button whose link is refused.
const Button buttons[] = {{QT_TRANSLATE_NOOP("Toasts", "Mark Complete"), "complete"},
                          {QT_TRANSLATE_NOOP("Toasts", "Snooze 15 Minutes"), "snooze15"},
                          {QT_TRANSLATE_NOOP("Toasts", "Tomorrow at 9:00"), "snoozeTomorrow"},
                          {QT_TRANSLATE_NOOP("Toasts", "Choose Time…"), "chooseTime"}};

QString attribute(const char *name, const QString &value)
{
    // The value goes in as it is, so callers escape it first. Both arguments are filled in a
    // single pass, so a "%23" inside a link is not taken for a place marker.
    return QStringLiteral(" %1=\"%2\"").arg(QLatin1String(name), value);
}

} // namespace

NotificationClient::~NotificationClient() = default;

QString reminderUrl(const QString &action, const QString &key)
{
    // Only the key is encoded, so the action must be a plain word. A key "abc#2" gives
    // "?action=snooze15&key=abc%232"; a bare # would start a fragment, which parseReminderUrl
    // refuses.
    return reminderPrefix + QStringLiteral("?action=") + action + QStringLiteral("&key=") +
           QString::fromLatin1(QUrl::toPercentEncoding(key));
}

QString xmlText(const QString &text)
{
    QString kept;
    kept.reserve(qMin(text.size(), qsizetype(1000)));
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text.at(i);
        // With 999 units kept, a pair would make 1,001, so the loop ends there instead of keeping
        // half of it.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            // A pair stays whole or goes whole.
            if (kept.size() + 2 > 1000)
                break;
            kept.append(c);
            kept.append(text.at(i + 1));
            i += 2;
            continue;
        }
        ++i;
        const char16_t u = c.unicode();
        // A surrogate that gets here has no partner, as pairs were handled above. Tab and line
        // feed stay, but a carriage return goes, so "\r\n" becomes "\n". Dropped characters don't
        // count towards the limit.
        const bool forbidden = (u < 0x20 && u != 0x09 && u != 0x0A) || c.isSurrogate() || u == 0xFFFE ||
                               u == 0xFFFF;
        if (forbidden)
            continue;
        if (kept.size() + 1 > 1000)
            break;
        kept.append(c);
    }
    // Escaping comes last, so the cut can't fall inside an entity. The result may therefore exceed
    // 1,000 units: 1,000 ampersands become 5,000.
    return kept.toHtmlEscaped();
}

QString toastXml(const Toast &toast)
{
    // The link is built before it is escaped, which turns the & between action and key into
    // "&amp;" as XML requires.
    QString xml = QStringLiteral("<toast") + attribute("launch", xmlText(reminderUrl(QStringLiteral("open"), toast.key))) +
                  attribute("activationType", QStringLiteral("protocol")) + QStringLiteral(">");
    xml += QStringLiteral("<visual><binding") + attribute("template", QStringLiteral("ToastGeneric")) +
           QStringLiteral("><text>") + xmlText(toast.title) + QStringLiteral("</text>");
    if (!toast.body.isEmpty())
        xml += QStringLiteral("<text>") + xmlText(toast.body) + QStringLiteral("</text>");
    xml += QStringLiteral("</binding></visual><actions>");
    for (const Button &button : buttons)
        xml += QStringLiteral("<action") +
               attribute("content", xmlText(QCoreApplication::translate("Toasts", button.label))) +
               attribute("arguments", xmlText(reminderUrl(QString::fromLatin1(button.action), toast.key))) +
               attribute("activationType", QStringLiteral("protocol")) + QStringLiteral("/>");
    xml += QStringLiteral("</actions></toast>");
    return xml;
}

QString statusText(int status)
{
    switch (status) {
    case 0:
        return QCoreApplication::translate("Toasts", "Notifications are on.");
    case 1:
        return QCoreApplication::translate(
            "Toasts", "This copy of Velmora isn't the installed one: reminders show in Velmora while it's open.");
    case 2:
        return QCoreApplication::translate(
            "Toasts",
            "Velmora's notifications are off in the desktop's settings: reminders show in Velmora while it's open.");
    case 3:
        return QCoreApplication::translate(
            "Toasts", "Notifications are off in the desktop's settings: reminders show in Velmora while it's open.");
    case 4:
        return QCoreApplication::translate(
            "Toasts", "Notifications are turned off by your organization: reminders show in Velmora while it's open.");
    // Takes 5, the status for notifications that can't be shown, and any other number without a
    // text of its own.
    default:
        return QCoreApplication::translate("Toasts", "Reminders show in Velmora while it's open.");
    }
}

bool isReminderUrl(const QString &text)
{
    return text.trimmed().startsWith(reminderPrefix, Qt::CaseInsensitive);
}

std::optional<ReminderAction> parseReminderUrl(const QString &text)
{
    const QString trimmed = text.trimmed();
    // The length is checked before any parsing. The longest link that fits the key pattern, with
    // "snoozeTomorrow", a 64-character name and nine digits, takes 121 characters as reminderUrl
    // writes it.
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
    // A repeated or unknown name ends in the else branch. With exactly two items, leaving the loop
    // normally means that both action and key are set, which the dereferences below rely on.
    for (const auto &[name, value] : items) {
        if (name == QLatin1String("action") && !action)
            action = value;
        else if (name == QLatin1String("key") && !key)
            key = value;
        else
            return std::nullopt;
    }
    // The four button actions, plus "open" from the toast's own launch link. Unlike the scheme and
    // host, they are compared with case.
    static const QStringList actions = {QStringLiteral("complete"), QStringLiteral("snooze15"),
                                        QStringLiteral("snoozeTomorrow"), QStringLiteral("chooseTime"),
                                        QStringLiteral("open")};
    static const QRegularExpression keyPattern(QStringLiteral("^[0-9A-Za-z-]{1,64}#[0-9]{1,9}$"));
    if (!actions.contains(*action) || !keyPattern.match(*key).hasMatch())
        return std::nullopt;
    return ReminderAction{*action, *key};
}

} // namespace velm::app::toasts
