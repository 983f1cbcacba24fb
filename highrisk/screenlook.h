#pragma once

#include <QCheckBox>
#include <QString>

class QFont;
class QLabel;
class QLineEdit;
class QPushButton;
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
// Keeps the style's own margin on each side of a push button's long label, through font and style
// changes: the style sizes such a button with hardly any, and the label runs into the frame and
// reads as cut off.
void keepRoomBesideLabel(QPushButton *button);

// A check box whose sentence wraps to the width it is given, as a word-wrapped label does, so a
// long confirmation never makes its dialog scroll sideways. Text, accessible name, keyboard and
// clicks anywhere on it are a check box's.
class WrappingCheckBox : public QCheckBox {
public:
    explicit WrappingCheckBox(QWidget *parent = nullptr);
    WrappingCheckBox(const QString &text, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    int indicatorSpace() const;
    QRect textRect(int width) const;
};

} // namespace velm::app::highrisk
