/*
 * Shows one contact's safety number in a modal dialog and stores that it was compared when the
 * user says so. The number is fetched once; with none, the dialog shows a hint and has no Mark as
 * Compared button.
 */
#include "sealing/ui/safetynumberdialog.h"

#include "platform/labels.h"
#include "sealing/app/sealingservice.h"
#include "sealing/safetynumber.h"

#include <QDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace velm::app {

QString safetyNumberLines(const QString &number)
{
    const QStringList groups = seal::safetyGroups(number);
    QStringList lines;
    // mid() clips at the end of the list: ten groups give lines of 4, 4 and 2. No groups give an
    // empty string.
    for (qsizetype i = 0; i < groups.size(); i += 4)
        lines.append(groups.mid(i, 4).join(QStringLiteral("   ")));
    return lines.join(QLatin1Char('\n'));
}

void showSafetyNumber(SealingService &service, const QString &address, const QString &displayName, QWidget *parent)
{
    // Lives on the stack, and exec() blocks until it closes, so the lambda below can hold the
    // dialog and the service by reference.
    QDialog dialog(parent);
    dialog.setWindowTitle(QDialog::tr("Safety Number"));
    dialog.setObjectName(QStringLiteral("safetyNumber"));
    auto *layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->addWidget(headingLabel(QDialog::tr("Safety Number"), &dialog, 20));

    const std::optional<QString> number = service.safetyNumber(address);
    if (number) {
        auto *digits = new QLabel(&dialog);
        digits->setTextFormat(Qt::PlainText);
        digits->setText(safetyNumberLines(*number));
        digits->setObjectName(QStringLiteral("safetyDigits"));
        // Digits read aloud group by group line up only in a monospace face.
        QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        // Families are tried in order, so the system's fixed font serves where DejaVu Sans Mono
        // isn't installed.
        font.setFamilies({QStringLiteral("DejaVu Sans Mono"), font.family()});
        font.setPixelSize(20);
        digits->setFont(font);
        digits->setAlignment(Qt::AlignCenter);
        digits->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // The commas keep the groups apart for a screen reader, which would otherwise get the
        // drawn text with its line breaks.
        digits->setAccessibleName(
            QDialog::tr("Safety number %1").arg(seal::safetyGroups(*number).join(QStringLiteral(", "))));
        layout->addWidget(digits);
        layout->addWidget(wrappedLabel(QDialog::tr("Compare these numbers with %1, in person or on a call. If they "
                                                   "match, your notes go only to their devices, and theirs come from "
                                                   "yours.")
                                           .arg(displayName),
                                       &dialog, true));
    } else {
        layout->addWidget(wrappedLabel(QDialog::tr("Send them a note first, or open one from them."), &dialog, true));
    }

    auto *row = new QHBoxLayout;
    row->addStretch();
    if (number) {
        QPushButton *mark = namedButton(QDialog::tr("Mark as Compared"), &dialog, QStringLiteral("safetyMarkCompared"));
        QObject::connect(mark, &QPushButton::clicked, &dialog, [&service, &dialog, address] {
            try {
                service.directory()->setCompared(address, true);
            } catch (const std::exception &) {
                // If storing fails the dialog stays open, so the number can be marked again
                // without reopening.
                QMessageBox::warning(&dialog, QDialog::tr("Safety Number"),
                                     QDialog::tr("Velmora couldn't note that you compared it. Try again."));
                return;
            }
            dialog.accept();
        });
        row->addWidget(mark);
    }
    QPushButton *done = namedButton(QDialog::tr("Done"), &dialog, QStringLiteral("safetyDone"));
    // Done is the default button, and it closes without recording a comparison.
    done->setDefault(true);
    QObject::connect(done, &QPushButton::clicked, &dialog, &QDialog::accept);
    row->addWidget(done);
    layout->addLayout(row);
    dialog.exec();
}

} // namespace velm::app
