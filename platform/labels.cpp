/*
 * Builds labels and buttons for pages. The three label functions start from the same plain,
 * word-wrapped label and then add a font, a secondary look or a colour. A widget given a parent is
 * deleted by it; without one, the caller owns it.
 */
#include "platform/labels.h"

#include "platform/palettefollow.h"
#include "platform/secondarytext.h"

#include <QLabel>
#include <QPalette>
#include <QPushButton>

namespace velm::app {

namespace {

QLabel *plainLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Set before the text, because QLabel's default format guesses from the content whether it is
    // rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(text);
    return label;
}

} // namespace

QLabel *headingLabel(const QString &text, QWidget *parent, int pixelSize)
{
    QLabel *label = plainLabel(text, parent);
    // Changing a copy of the label's own font keeps its family.
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

QLabel *wrappedLabel(const QString &text, QWidget *parent, bool dim)
{
    QLabel *label = plainLabel(text, parent);
    // Muted, not disabled: the disabled grey is too faint to read, and a screen reader would
    // call the text unavailable.
    if (dim)
        look::markSecondary(label);
    return label;
}

QLabel *colouredLabel(const QString &text, QWidget *parent, const QColor &colour,
                      const std::optional<QString> &objectName)
{
    QLabel *label = plainLabel(text, parent);
    look::followTextColour(label, colour);
    // Without a value the name stays unset.
    if (objectName)
        label->setObjectName(*objectName);
    return label;
}

QPushButton *namedButton(const QString &text, QWidget *parent, const std::optional<QString> &objectName)
{
    auto *button = new QPushButton(text, parent);
    if (objectName)
        button->setObjectName(*objectName);
    return button;
}

} // namespace velm::app
