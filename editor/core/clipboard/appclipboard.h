#pragma once

#include <QObject>
#include <QString>
#include <functional>

class QMimeData;

namespace velm::editor {

// The program's one way to the clipboard. Every copy the program makes and every paste it
// performs goes through here, so that one process-wide policy decides where copied data goes:
// 0 to the system clipboard, 1 into a copy held inside the program only, 2 to the system
// clipboard marked to stay out of clipboard monitors and history, optionally withdrawn again
// two minutes later. GUI thread only.
class AppClipboard {
public:
    AppClipboard() = delete;

    // Places the data (taking ownership) as the policy says; false only for null data.
    static bool setMimeData(QMimeData *data);
    static bool setText(const QString &text);
    // What a paste should use, or null; not owned by the caller.
    static const QMimeData *mimeData();
    // Forgets the held copy and withdraws a published copy that is still ours; for locking.
    static void clear();
    // A policy other than 0 also installs the guard on the application (once per process) and
    // keeps the program's text selections out of the X11 PRIMARY selection.
    static void setPolicy(int policy, bool expire);
    static int policy();

    // How long a policy-2 copy with expiry stays on the system clipboard.
    static constexpr int expiryMilliseconds = 120000;

    // Access to the system clipboard, replaceable where tests or another platform stand in.
    static std::function<unsigned int()> &sequenceNumber();
    static std::function<const QMimeData *()> &systemGet();
    static std::function<void(QMimeData *)> &systemSet();
    static std::function<void()> &systemClear();
};

// Makes the plain text widgets of every window copy, cut and paste through AppClipboard while
// the policy is not 0. Installed once on the application object; the note editor is left to
// its own clipboard handling.
class AppClipboardGuard : public QObject {
    Q_OBJECT

public:
    explicit AppClipboardGuard(QObject *parent = nullptr);
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace velm::editor
