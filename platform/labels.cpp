#include "platform/labels.h"

#include <QFont>
#include <QLabel>

namespace velm::app {

QLabel *headingLabel(const QString &text, QWidget *parent, int pixelSize)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Weight(600));
    label->setFont(font);
    label->setText(text);
    return label;
}

QLabel *wrappedLabel(const QString &text, QWidget *parent, bool muted)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(text);
    if (muted)
        label->setEnabled(false);
    return label;
}

} // namespace velm::app
