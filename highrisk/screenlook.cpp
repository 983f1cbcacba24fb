#include "highrisk/screenlook.h"

#include "platform/settingslook.h"

#include <QCoreApplication>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>

namespace velm::app::highrisk {

void makeCredentialField(QLineEdit *field, int credentialKind)
{
    field->setEchoMode(QLineEdit::Password);
    Qt::InputMethodHints hints = Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoAutoUppercase |
                                 Qt::ImhNoPredictiveText;
    if (credentialKind == 0)
        hints |= Qt::ImhDigitsOnly;
    field->setInputMethodHints(hints);
    field->setContextMenuPolicy(Qt::NoContextMenu);
    field->setMaxLength(512);
}

QLabel *errorText(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    QPalette palette = label->palette();
    palette.setBrush(QPalette::All, QPalette::WindowText, QBrush(QColor(196, 43, 28)));
    label->setPalette(palette);
    return label;
}

QLabel *secondaryText(const QString &text, QWidget *parent)
{
    return settingslook::note(text, parent, true);
}

QFont headingFont(QFont font, double factor)
{
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setWeight(QFont::DemiBold);
    return font;
}

QString kindWord(int credentialKind)
{
    return credentialKind == 0 ? QCoreApplication::translate("velm::app::HighRiskSetupDialog", "PIN")
                               : QCoreApplication::translate("velm::app::HighRiskSetupDialog", "passcode");
}

} // namespace velm::app::highrisk
