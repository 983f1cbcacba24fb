#pragma once

#include <QString>

namespace velm::storage {

// Who an account is, as the account service reports it.
struct AccountIdentity {
    QString id;
    QString displayName;
    QString email;
    friend bool operator==(const AccountIdentity &, const AccountIdentity &) = default;
};

} // namespace velm::storage
