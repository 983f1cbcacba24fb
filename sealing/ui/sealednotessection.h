#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace velm::app {

class SealingService;

// Settings › Account › Sealed Notes: where this PC's keys live, the account's device list with
// the decisions waiting on it, the own half of every safety number and a new list. Holds no state:
// every change of the service rebuilds it.
class SealedNotesSection : public QWidget {
    Q_OBJECT
public:
    explicit SealedNotesSection(SealingService *service, QWidget *parent = nullptr);

    void rebuild();

private:
    SealingService *m_service;
    QVBoxLayout *m_layout = nullptr;
    QWidget *m_content = nullptr;
};

// Turns the service's news into questions on the main window: a device asking to join, a list
// replaced or changed elsewhere, a list that seems held back. Each is asked once per run.
class SealingAnnouncer : public QObject {
    Q_OBJECT
public:
    SealingAnnouncer(SealingService *service, QWidget *window);

    void announce();

    const QSet<QString> &announced() const { return m_announced; }

private:
    SealingService *m_service;
    QPointer<QWidget> m_window;
    bool m_showing = false;
    QSet<QString> m_announced;
};

// The key under which a list's question is remembered: the prefix and its hash in lower-case hex.
QString listPromptKey(const QString &prefix, const QByteArray &listBytes);

} // namespace velm::app
