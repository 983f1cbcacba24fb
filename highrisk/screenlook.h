#pragma once

#include <QString>

class QFont;
class QLabel;
class QLineEdit;
class QWidget;

// What the High-Risk screens and dialogs share of their look.
namespace velm::app::highrisk {

// A field for a PIN or passcode (kind 0 is a PIN): hidden text that no input method learns or
// completes, digits hinted for a PIN (nothing is refused: the rules judge what was typed), no
// context menu, at most 512 characters.
void makeCredentialField(QLineEdit *field, int credentialKind);
// A word-wrapped plain-text label for error sentences, in the security dialogs' red.
QLabel *errorText(QWidget *parent);
// A word-wrapped plain-text label in the theme's secondary colour.
QLabel *secondaryText(const QString &text, QWidget *parent);
// The font scaled by factor, semi-bold.
QFont headingFont(QFont font, double factor);
// "PIN" for a PIN, "passcode" otherwise.
QString kindWord(int credentialKind);

} // namespace velm::app::highrisk
