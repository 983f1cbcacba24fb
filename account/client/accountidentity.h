#pragma once

#include <QJsonObject>
#include <QString>

namespace velm::storage {

// Who an account is, as the account service reports it. The name and the address come from the
// service and are shown to the user, so they are cleaned on the way in.
struct AccountIdentity {
    AccountIdentity() = default;
    // The id as given; the display name and the e-mail through truncateGraphemes.
    AccountIdentity(const QString &id, const QString &displayName, const QString &email);

    // {"id", "displayName", "email"}, all three always present.
    QJsonObject toJson() const;

    QString id;
    QString displayName;
    QString email;
    friend bool operator==(const AccountIdentity &, const AccountIdentity &) = default;
};

// Without control (Cc) and format (Cf) characters but the zero-width joiner, without white space at
// either end, and at most 200 user-perceived characters (extended grapheme clusters), each kept
// whole.
QString truncateGraphemes(const QString &text);

} // namespace velm::storage
