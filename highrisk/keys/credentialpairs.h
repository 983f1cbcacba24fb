#pragma once

#include "highrisk/keys/credentialrules.h"

#include <QList>
#include <QString>
#include <QStringList>

// The second credential kept clearly apart from the private one, and random credentials that pass
// every rule, suggested for the user to learn.
namespace velm::hrsm {

// Problems among sameAsPrivate, privateBackwards, closeToPrivate and containsPrivate; the same list
// whichever way round the two are passed.
CredentialProblems compareWithPrivate(const QString &second, const QString &privateOne);

// Optimal string alignment distance over graphemes: insertion, deletion, substitution and the swap
// of two neighbours each cost one.
int editDistance(const QStringList &a, const QStringList &b);
// editDistance(a, b) <= 1 without the table: the comparison runs at every key press.
bool withinOneEdit(const QStringList &a, const QStringList &b);

// count values, each uniform below modulus (1 to 256), from the system's random source.
QList<int> randomIndexes(int count, int modulus);

// Letters a passcode is made of: no "i", "l" or "o", which read like digits.
inline constexpr char passcodeAlphabet[] = "abcdefghjkmnpqrstuvwxyz";

// Twelve digits, or four groups of four letters joined by "-"; not yet judged.
QString randomCredential(CredentialKind kind);
// Draws until a candidate passes every rule and, against a non-empty other, the comparison both
// ways. Random-source failures pass out as CryptoError.
QString suggestCredential(CredentialKind kind, const QString &other);
// A PIN in groups of four with single spaces between them; a passcode as it is.
QString displayCredential(const QString &credential, CredentialKind kind);

} // namespace velm::hrsm
