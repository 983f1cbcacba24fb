/*
 * Asks for a passphrase, a recovery key or quick unlock, and clears typed secrets from memory.
 * Input reaches run() through submit() or the quick unlock button; run() has the caller's function
 * tried in the background, and the result comes back as an error to show or as the unlocked()
 * signal. The flags busy and recoveryMode decide how the widgets look, and refresh() sets them
 * from those flags, so it has to follow a change of either. The wiping rests on QString sharing: a
 * copy of a text points at the same buffer, so clearing one clears both.
 */
#include "vault/session/lockscreen.h"

#include "vault/session/background.h"

#include "platform/contrast.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

#include <sodium.h>

#include <algorithm>
#include <system_error>

namespace velm::app {

void setTextColor(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setBrush(QPalette::All, QPalette::WindowText, QBrush(platform::readableOn(colour, palette)));
    widget->setPalette(palette);
}

namespace {

QFont scaled(QFont font, double factor)
{
    font.setPointSizeF(font.pointSizeF() * factor);
    return font;
}

} // namespace

// Overwrites the whole buffer a text lives in, its unused room too (a shorter text left the rest
// of an earlier one there), whoever else still shares it.
void wipeBuffer(const QString &text)
{
    // data_ptr() reaches the buffer without detaching. A call such as data() on a shared string
    // would first make a private copy, and the wipe would then clear that copy and leave the
    // original.
    const QArrayDataPointer<char16_t> &data = const_cast<QString &>(text).data_ptr();
    // A null string or a QStringLiteral has no allocated buffer and isn't mutable: a literal's
    // characters may be in read-only memory, where writing would crash.
    if (!data.isMutable() || !data.data())
        return;
    // The text may start some way into its allocation. With 2 free units before it, 5 in use and 9
    // free after, the wipe starts 2 units before the text and covers 16 units, 32 bytes.
    // sodium_memzero is used because a plain memset just before a buffer is freed may be optimised
    // away.
    char16_t *begin = const_cast<char16_t *>(data.data()) - data.freeSpaceAtBegin();
    const qsizetype length = data.freeSpaceAtBegin() + data.size + data.freeSpaceAtEnd();
    sodium_memzero(begin, size_t(length) * sizeof(char16_t));
}

SecretField::~SecretField()
{
    // Its owner may be half gone already: nobody hears of the text going.
    blockSignals(true);
    wipe();
}

void SecretField::wipe()
{
    {
        // Both copies share the field's buffers, so wiping through them clears what the field
        // holds. They go out of scope before setText(), which then drops the zeroed buffers and,
        // unless signals are blocked, emits textChanged.
        const QString held = text();
        const QString shown = displayText();
        wipeBuffer(held);
        wipeBuffer(shown);
    }
    setText(QString());
}

// Each edit comes through here; the buffers the field had before it are wiped once it no longer
// holds them.
bool SecretField::event(QEvent *event)
{
    // Holding these copies does two things: the old buffers stay alive until they can be wiped,
    // and, being shared, they make an edit detach into a new buffer, so that a changed text shows
    // as a changed address. When the event edits nothing the addresses match, and wiping then
    // would erase the live text.
    const QString before = text();
    const QString shownBefore = displayText();
    const bool handled = QLineEdit::event(event);
    if (before.constData() != text().constData())
        wipeBuffer(before);
    if (shownBefore.constData() != displayText().constData())
        wipeBuffer(shownBefore);
    return handled;
}

SecretText &SecretText::operator=(SecretText &&other) noexcept
{
    // The old secret is wiped before the assignment lets its buffer go. Without the self check,
    // assigning an object to itself would erase the secret it should keep.
    if (this != &other) {
        wipeBuffer(value);
        value = std::move(other.value);
    }
    return *this;
}

LockScreen::LockScreen(Unlock unlockFunction, bool quickUnlock, QWidget *parent)
    : QWidget(parent), unlock(std::move(unlockFunction)), quickUnlockAvailable(quickUnlock)
{
    setMinimumSize(560, 440);
    auto *outer = new QVBoxLayout(this);
    auto *inner = new QVBoxLayout;
    inner->setSpacing(14);
    outer->addStretch();
    outer->addLayout(inner);
    outer->setAlignment(inner, Qt::AlignHCenter);
    outer->addStretch();

    auto *icon = new QLabel(QStringLiteral("\U0001F512"), this);
    icon->setFont(scaled(icon->font(), 3.2));
    icon->setAlignment(Qt::AlignCenter);
    icon->setAccessibleName(QString());
    inner->addWidget(icon, 0, Qt::AlignHCenter);

    auto *title = new QLabel(tr("Your notes are locked"), this);
    QFont titleFont = scaled(title->font(), 1.45);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    inner->addWidget(title, 0, Qt::AlignHCenter);

    prompt = new QLabel(this);
    prompt->setWordWrap(true);
    prompt->setAlignment(Qt::AlignCenter);
    prompt->setFixedWidth(400);
    prompt->setForegroundRole(QPalette::PlaceholderText);
    inner->addWidget(prompt, 0, Qt::AlignHCenter);

    noticeLabel = new QLabel(this);
    noticeLabel->setWordWrap(true);
    noticeLabel->setAlignment(Qt::AlignCenter);
    noticeLabel->setFixedWidth(400);
    noticeLabel->setTextFormat(Qt::PlainText);
    noticeLabel->hide();
    inner->addWidget(noticeLabel, 0, Qt::AlignHCenter);

    passphraseField = new SecretField(this);
    passphraseField->setEchoMode(QLineEdit::Password);
    passphraseField->setPlaceholderText(tr("Vault passphrase"));
    passphraseField->setAccessibleName(tr("Vault passphrase"));
    passphraseField->setFixedWidth(340);
    inner->addWidget(passphraseField, 0, Qt::AlignHCenter);

    recoveryField = new SecretField(this);
    recoveryField->setFont(scaled(QFontDatabase::systemFont(QFontDatabase::FixedFont), 1.15));
    recoveryField->setPlaceholderText(QStringLiteral("XXXX-XXXX-\u2026"));
    recoveryField->setAccessibleName(tr("Recovery key"));
    recoveryField->setFixedWidth(340);
    recoveryField->hide();
    inner->addWidget(recoveryField, 0, Qt::AlignHCenter);

    errorLabel = new QLabel(this);
    errorLabel->setWordWrap(true);
    errorLabel->setAlignment(Qt::AlignCenter);
    errorLabel->setFixedWidth(400);
    setTextColor(errorLabel, QColor(errorColor));
    errorLabel->hide();
    inner->addWidget(errorLabel, 0, Qt::AlignHCenter);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addStretch();
    helloButton = new QPushButton(tr("Quick Unlock"), this);
    unlockButton = new QPushButton(tr("Unlock"), this);
    unlockButton->setDefault(true);
    // In the unlock dialog Enter means Unlock, never quick unlock or switching fields, whatever
    // button had the focus before.
    helloButton->setAutoDefault(false);
    buttons->addWidget(helloButton);
    buttons->addWidget(unlockButton);
    buttons->addStretch();
    inner->addLayout(buttons);

    switchButton = new QPushButton(this);
    switchButton->setFlat(true);
    switchButton->setCursor(Qt::PointingHandCursor);
    switchButton->setAutoDefault(false);
    {
        QPalette palette = switchButton->palette();
        palette.setBrush(QPalette::All, QPalette::ButtonText, palette.brush(QPalette::Link));
        switchButton->setPalette(palette);
    }
    inner->addWidget(switchButton, 0, Qt::AlignHCenter);

    connect(passphraseField, &QLineEdit::returnPressed, this, &LockScreen::submit);
    connect(recoveryField, &QLineEdit::returnPressed, this, &LockScreen::submit);
    connect(passphraseField, &QLineEdit::textChanged, this, &LockScreen::refresh);
    connect(recoveryField, &QLineEdit::textChanged, this, &LockScreen::refresh);
    connect(unlockButton, &QPushButton::clicked, this, &LockScreen::submit);
    connect(helloButton, &QPushButton::clicked, this, [this] { run(Secret{Secret::windowsHello, QString()}); });
    connect(switchButton, &QPushButton::clicked, this, &LockScreen::switchFields);
    refresh();
    passphraseField->setFocus(Qt::OtherFocusReason);
}

LockScreen::~LockScreen()
{
    // The fields are children of this widget, and Qt deletes children in the base class
    // destructor, so they still exist here.
    wipeFields();
}

void LockScreen::wipeFields()
{
    // The members are plain QLineEdit pointers, but the constructor makes both fields as
    // SecretField, which the cast relies on.
    for (QLineEdit *field : {passphraseField, recoveryField})
        static_cast<SecretField *>(field)->wipe();
}

QLineEdit *LockScreen::visibleField() const
{
    return recoveryMode ? recoveryField : passphraseField;
}

void LockScreen::refresh()
{
    prompt->setText(recoveryMode ? tr("Type your recovery key (the 14 groups of four characters you saved). Upper "
                                      "or lower case, with or without the hyphens.")
                                 : tr("Enter your vault passphrase to unlock them on this PC."));
    passphraseField->setVisible(!recoveryMode);
    recoveryField->setVisible(recoveryMode);
    helloButton->setVisible(quickUnlockAvailable && !recoveryMode);
    switchButton->setText(recoveryMode ? tr("Use the vault passphrase instead")
                                       : tr("Forgot the passphrase? Use the recovery key"));
    passphraseField->setEnabled(!busy);
    recoveryField->setEnabled(!busy);
    helloButton->setEnabled(!busy);
    unlockButton->setText(busy ? tr("Unlocking\u2026") : tr("Unlock"));
    unlockButton->setEnabled(!busy && !visibleField()->text().isEmpty());
    // A wrapped label centred in its row gets the height its size hint guessed for some other width,
    // not for the fixed width it has: a longer text would be cut to the lines that fit.
    for (QLabel *label : {prompt, noticeLabel, errorLabel})
        label->setMinimumHeight(std::max(0, label->heightForWidth(label->width())));
}

void LockScreen::setNotice(const QString &text)
{
    noticeLabel->setText(text);
    noticeLabel->setVisible(!text.isEmpty());
    refresh();
}

void LockScreen::switchFields()
{
    // The flag flips first, since visibleField() and refresh() both read it. An error belongs to
    // the field being left, so it goes; the text typed there stays.
    recoveryMode = !recoveryMode;
    errorLabel->clear();
    errorLabel->hide();
    visibleField()->setFocus(Qt::OtherFocusReason);
    refresh();
}

void LockScreen::submit()
{
    // Enter in a field arrives here even while the Unlock button is disabled, so the button's two
    // conditions are checked again.
    QLineEdit *field = visibleField();
    if (busy || field->text().isEmpty())
        return;
    // The copy shares the field's buffer, so wiping the field after the attempt clears this copy
    // with it.
    run(Secret{recoveryMode ? Secret::recoveryKey : Secret::passphrase, field->text()});
}

void LockScreen::run(const Secret &secret)
{
    busy = true;
    errorLabel->hide();
    refresh();
    // The lambda holds its own copies of the function and the secret and doesn't capture this, so
    // it touches no widget from the background.
    std::function<std::optional<QString>()> work = [attempt = unlock, secret] { return attempt(secret); };
    std::function<void(std::optional<QString>)> done = [this](std::optional<QString> error) {
        busy = false;
        // Having a value means failure, even if that value is an empty text; nullopt means the
        // attempt succeeded.
        if (error) {
            errorLabel->setText(*error);
            errorLabel->show();
            // Must come before setFocus(): the fields were disabled for the attempt, and Qt gives
            // no focus to a disabled widget.
            refresh();
            QLineEdit *field = visibleField();
            // A visible text is copied whole each time the field redraws it unchanged (a
            // selection, the focus), and those copies are freed unwiped: a mistyped recovery key
            // goes at once, to be typed again. The passphrase is only ever shown as dots.
            if (recoveryMode)
                static_cast<SecretField *>(field)->wipe();
            else
                field->selectAll();
            field->setFocus(Qt::OtherFocusReason);
            return;
        }
        // The fields are emptied before unlocked() goes out, and the signal comes last, so a slot
        // finds no secret left in them and nothing here runs after it.
        wipeFields();
        refresh();
        emit unlocked();
    };
    try {
        runInBackground<std::optional<QString>>(this, std::move(work), std::move(done));
    } catch (const std::system_error &) {
        // Without a thread nothing was tried: the typed text stays for another go.
        busy = false;
        errorLabel->setText(tr("Velmora couldn't start unlocking. Try again."));
        errorLabel->show();
        refresh();
    }
}

} // namespace velm::app
