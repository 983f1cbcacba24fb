#pragma once

#include "highrisk/keys/credentialrules.h"

#include <QList>

#include <stdexcept>
#include <string>

namespace velm::hrsm {

// The mode's own failure. The message is the kind's name, then ": " and the detail when there is
// one; details are fixed words and statuses, never key, blob or credential bytes.
class SecurityModeError : public std::runtime_error {
public:
    enum Kind : int {
        secretStore = 0,
        tpmUnavailable = 1,
        bindingMissing = 2,
        alreadyProvisioned = 3,
        notProvisioned = 4,
        credentialRefused = 5,
        verificationFailed = 6,
        wrongCredential = 7,
        unavailable = 8,
    };

    SecurityModeError(int kind, std::string detail, QList<CredentialProblem> problems = {});

    int kind() const { return errorKind; }
    // Why the credentials were refused; empty for every other failure.
    const QList<CredentialProblem> &problems() const { return refusedFor; }

    // "secretStore", "tpmUnavailable", ... and "unknown" for any other value.
    static const char *kindName(int kind);

private:
    int errorKind;
    QList<CredentialProblem> refusedFor;
};

} // namespace velm::hrsm
