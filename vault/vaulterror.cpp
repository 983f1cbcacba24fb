/*
 * Builds the exception, handing the detail to std::runtime_error as UTF-8.
 */
#include "vault/vaulterror.h"

namespace velm::vault {

VaultError::VaultError(int kind, const QString &detail) : std::runtime_error(detail.toStdString()), errorKind(kind) {}

} // namespace velm::vault
