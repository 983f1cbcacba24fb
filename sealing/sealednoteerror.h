#pragma once

#include <stdexcept>
#include <string>

namespace velm::seal {

// The one exception of sealed-note files, their PIN slots, the strict JSON reading and this
// device's identity. Catchers tell the cases apart by kind() and never parse the message.
class SealedNoteError : public std::runtime_error {
public:
    enum Kind : int {
        Malformed = 0,
        Unsupported = 1,
        ParametersOutOfBounds = 2,
        TooLarge = 3,
        NotForThisDevice = 4,
        IncorrectPIN = 5,
        Wait = 6,
        Damaged = 7,
        InvalidPIN = 8,
        InvalidRecipients = 9,
        InvalidNote = 10,
        KeysUnavailable = 11,
        IdentityUnreadable = 12,
    };

    // The message is the kind's name, followed by ": " and the detail when there is one.
    SealedNoteError(int kind, const std::string &detail = {}, double waitSeconds = 0.0);

    int kind() const { return errorKind; }
    // Seconds until the next PIN attempt is allowed, for Wait; 0 otherwise.
    double waitSeconds() const { return errorWait; }

    // "malformed", "unsupported", ... and "unknown" for a value outside the kinds.
    static const char *kindName(int kind);

private:
    int errorKind;
    double errorWait;
};

} // namespace velm::seal
