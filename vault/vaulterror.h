#pragma once

#include <QString>

#include <stdexcept>

namespace velm::vault {

// The one exception of the vault's files. Kind 0: something doesn't verify, is damaged or is
// missing. Kind 1: a file or folder can't be read, written, made, moved or locked. what() is the
// detail text exactly, so callers can show or match it without a prefix.
class VaultError : public std::runtime_error {
public:
    enum Kind : int { damaged = 0, unavailable = 1 };

    VaultError(int kind, const QString &detail);

    int kind() const { return errorKind; }
    QString detail() const { return QString::fromUtf8(what()); }

private:
    int errorKind;
};

} // namespace velm::vault
