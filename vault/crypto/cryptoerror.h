#pragma once

#include <stdexcept>
#include <string>

namespace velm::crypto {

// The one exception of the crypto library. Catchers tell the cases apart by kind(); the detail is
// always one of the library's fixed texts and never holds key, passphrase or plaintext bytes.
class CryptoError : public std::runtime_error {
public:
    enum Kind : int {
        AuthenticationFailed = 0,
        Malformed = 1,
        Unsupported = 2,
        ParametersOutOfBounds = 3,
        SystemFailure = 4,
    };

    CryptoError(int kind, std::string detail);

    int kind() const { return errorKind; }
    const std::string &detail() const { return errorDetail; }

    // "authenticationFailed", "malformed", ... and "unknown" for any other value.
    static const char *kindName(int kind);

    static CryptoError authenticationFailed();
    static CryptoError malformed(std::string detail);
    static CryptoError unsupported(std::string detail);
    static CryptoError parametersOutOfBounds(std::string detail);
    static CryptoError systemFailure(std::string detail);

private:
    int errorKind;
    std::string errorDetail;
};

} // namespace velm::crypto
