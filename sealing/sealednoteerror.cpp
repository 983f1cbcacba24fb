/*
 * Builds the text of a sealed-note exception once, at construction, from the kind's name and an
 * optional detail.
 */
#include "sealing/sealednoteerror.h"

#include <array>

namespace velm::seal {

namespace {

std::string messageOf(int kind, const std::string &detail)
{
    std::string message = SealedNoteError::kindName(kind);
    if (!detail.empty())
        message += ": " + detail;
    return message;
}

} // namespace

SealedNoteError::SealedNoteError(int kind, const std::string &detail, double waitSeconds)
    : std::runtime_error(messageOf(kind, detail)), errorKind(kind), errorWait(waitSeconds)
{}

const char *SealedNoteError::kindName(int kind)
{
    // Indexed by the Kind value, so the order must follow the enum: 5 gives "incorrectPIN". A kind
    // added there needs its name at the same position and a larger array size.
    static constexpr std::array<const char *, 13> names = {
        "malformed",
        "unsupported",
        "parametersOutOfBounds",
        "tooLarge",
        "notForThisDevice",
        "incorrectPIN",
        "wait",
        "damaged",
        "invalidPIN",
        "invalidRecipients",
        "invalidNote",
        "keysUnavailable",
        "identityUnreadable",
    };
    if (kind < 0 || kind >= int(names.size()))
        return "unknown";
    return names[size_t(kind)];
}

} // namespace velm::seal
