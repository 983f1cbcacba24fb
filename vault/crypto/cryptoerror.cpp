/*
 * Turns a failure kind and an optional detail into one exception whose what() text is the kind's
 * name, followed by the detail when there is one; the named factories at the end fix the kind, so
 * that a throw site gives at most the detail.
 */
#include "vault/crypto/cryptoerror.h"

namespace velm::crypto {

namespace {

std::string messageOf(int kind, const std::string &detail)
{
    std::string message = CryptoError::kindName(kind);
    if (!detail.empty()) {
        message += ": ";
        message += detail;
    }
    return message;
}

} // namespace

// The base class is initialised before the members, so messageOf reads detail before it is moved
// into errorDetail. Malformed with the detail "root key" gives the what() text "malformed: root
// key".
CryptoError::CryptoError(int kind, std::string detail)
    : std::runtime_error(messageOf(kind, detail)), errorKind(kind), errorDetail(std::move(detail))
{
}

const char *CryptoError::kindName(int kind)
{
    switch (kind) {
    case AuthenticationFailed:
        return "authenticationFailed";
    case Malformed:
        return "malformed";
    case Unsupported:
        return "unsupported";
    case ParametersOutOfBounds:
        return "parametersOutOfBounds";
    case SystemFailure:
        return "systemFailure";
    default:
        return "unknown";
    }
}

CryptoError CryptoError::authenticationFailed()
{
    return CryptoError(AuthenticationFailed, {});
}

CryptoError CryptoError::malformed(std::string detail)
{
    return CryptoError(Malformed, std::move(detail));
}

CryptoError CryptoError::unsupported(std::string detail)
{
    return CryptoError(Unsupported, std::move(detail));
}

CryptoError CryptoError::parametersOutOfBounds(std::string detail)
{
    return CryptoError(ParametersOutOfBounds, std::move(detail));
}

CryptoError CryptoError::systemFailure(std::string detail)
{
    return CryptoError(SystemFailure, std::move(detail));
}

} // namespace velm::crypto
