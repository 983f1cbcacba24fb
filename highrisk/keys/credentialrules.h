#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The judge of one PIN or passcode: the problems a candidate has, in a fixed order, each with its
// fixed message. An empty list means the candidate may be used. Candidates are judged in form C
// and counted in grapheme clusters, so the way a text was typed never changes the verdict.
//
// The rules refuse what an attacker with the unlocked computer tries first: short texts, repeats,
// runs, keypad and keyboard lines, dates and years, common PINs and passwords, and one word
// dressed up with a few characters.
namespace velm::hrsm {

enum class CredentialKind : int {
    pin = 0,     // ASCII digits only
    passcode = 1 // any characters
};

enum class CredentialProblem : int {
    tooShort = 0,
    tooLong = 1,
    digitsOnly = 2,
    repeats = 3,
    runs = 4,
    lines = 5,
    dates = 6,
    tooCommon = 7,
    oneWord = 8,
    sameAsPrivate = 9,
    privateBackwards = 10,
    closeToPrivate = 11,
    containsPrivate = 12,
    kindsDiffer = 13,
};

using CredentialProblems = QList<CredentialProblem>;

inline constexpr int shortestPin = 12;
inline constexpr int shortestPasscode = 10;
inline constexpr int longestCredential = 128;

CredentialProblems checkCredential(const QString &text, CredentialKind kind);
// The translated message; empty for a value outside the enumeration.
QString problemText(CredentialProblem problem);

// The pieces of the rules, over grapheme sequences of the lowercased candidate.
bool isRepetitive(const QStringList &graphemes);
bool isRun(const QStringList &graphemes);
// The most graphemes that non-overlapping pieces of keypad and keyboard lines cover.
int lineCoverage(const QStringList &graphemes);
CredentialProblems checkDigits(const QStringList &graphemes);
CredentialProblems checkPasscodeWords(const QStringList &graphemes);
bool isValidDate(int year, int month, int day);

bool isCommon(const QString &text);
bool isCommonWord(const QString &text);
bool containsCommonPinSequence(const QString &text);

// The fixed lists, for their own checks.
const QStringList &commonList();
const QStringList &wordList();
const QStringList &pinSequences();

} // namespace velm::hrsm
