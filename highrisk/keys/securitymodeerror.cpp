/*
 * Builds the exception's text once, at construction, and keeps the kind and the problems beside it
 * for callers to read.
 */
#include "highrisk/keys/securitymodeerror.h"

namespace velm::hrsm {

namespace {

// A free function, because the base class needs the text before any member is set. Kind 6 with the
// detail "write" gives "verificationFailed: write".
std::string messageOf(int kind, const std::string &detail)
{
    std::string message = SecurityModeError::kindName(kind);
    if (!detail.empty()) {
        message += ": ";
        message += detail;
    }
    return message;
}

} // namespace

SecurityModeError::SecurityModeError(int kind, std::string detail, QList<CredentialProblem> problems)
    : std::runtime_error(messageOf(kind, detail)), errorKind(kind), refusedFor(std::move(problems))
{
}

const char *SecurityModeError::kindName(int kind)
{
    switch (kind) {
    case secretStore:
        return "secretStore";
    case tpmUnavailable:
        return "tpmUnavailable";
    case bindingMissing:
        return "bindingMissing";
    case alreadyProvisioned:
        return "alreadyProvisioned";
    case notProvisioned:
        return "notProvisioned";
    case credentialRefused:
        return "credentialRefused";
    case verificationFailed:
        return "verificationFailed";
    case wrongCredential:
        return "wrongCredential";
    case unavailable:
        return "unavailable";
    // The kind is a plain int, so other values can arrive; messageOf builds a std::string from the
    // result, which must not be null.
    default:
        return "unknown";
    }
}

} // namespace velm::hrsm
