#pragma once

#include "calendar/event.h"
#include "calendar/eventprovider.h"
#include "calendar/service/calendarsync.h"
#include "document/localdate.h"
#include "document/payloadevent.h"
#include "store/core/library.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimeZone>
#include <QTimer>
#include <QTextEdit>
#include <QUndoCommand>
#include <QUndoStack>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// The one object through which the windows reach the calendar: connections and calendars, the
// events of a day, event search, the built-in calendar's events as undoable commands, refreshing
// on a worker thread of its own every 15 minutes, and signing accounts in and out.
namespace velm::app {

class CalendarService;

// Lives on the calendar worker thread with a library connection and a sync of its own, both
// opened by the first job and closed on that thread.
class CalendarWorker : public QObject {
    Q_OBJECT
public:
    CalendarWorker(const QString &libraryPath, std::function<qint64()> clock, CalendarService *service);
    ~CalendarWorker() override;

    void run(const std::function<void(calendar::CalendarSync &)> &job);
    // Closes the sync and then the library, on the worker thread.
    void release();

private:
    calendar::CalendarSync *sync();

    QString m_libraryPath;
    std::function<qint64()> m_clock;
    CalendarService *m_service;
    std::unique_ptr<store::Library> m_library;
    std::unique_ptr<calendar::CalendarSync> m_sync;
};

// One change of a local event on the service's undo stack. The change was made before the
// command was pushed, so the push's redo does nothing.
class LocalEventCommand : public QUndoCommand {
public:
    LocalEventCommand(const QString &text, std::function<bool()> undo, std::function<bool()> redo,
                      bool dropWhenRefused = false);
    void undo() override;
    void redo() override;

private:
    std::function<bool()> m_undo;
    std::function<bool()> m_redo;
    bool m_skipNextRedo = true;
    bool m_dropWhenRefused;
};

// The main window's note view as the calendar sees it. The view fills it in; the calendar holds
// it only while the context object lives.
struct AttachedNoteView {
    QPointer<QObject> context;
    std::function<QTextEdit *()> editor;
    std::function<QString()> noteId;
    // The outside version the shown note's content stands on.
    std::function<int()> version;
    std::function<void()> save;
};

class CalendarService : public QObject, public editor::EventProvider {
    Q_OBJECT
public:
    using Job = std::function<void(calendar::CalendarSync &)>;
    using SignInFunction = std::function<storage::OAuthTokens(const storage::OAuthConfig &, sync::HttpTransport &)>;

    CalendarService(store::Library *library, const QString &libraryPath, QObject *parent = nullptr);
    ~CalendarService() override;

    void setDialogParent(QWidget *parent);
    void setLibraryPath(const QString &path);

    // Replaceable parts, set before the first refreshAll: tests and embedders use them.
    void setClock(std::function<qint64()> clock);
    void setTimeZone(const QTimeZone &zone);
    void setAdapterHook(std::function<std::shared_ptr<calendar::Adapter>(const calendar::Connection &)> hook);
    void setUrlOpener(std::function<void(const QString &)> opener);
    void setTransport(std::shared_ptr<sync::HttpTransport> transport);
    void setTokenVault(std::shared_ptr<storage::TokenVault> vault);
    void setSignInFunction(SignInFunction function);
    // Chooses the event that "/event" inserts in place of the event picker.
    void setEventPickerHook(std::function<std::optional<calendar::Event>(QTextEdit *)> hook);
    store::Library *library() const { return m_library; }

    // Requests.
    void refreshAll(bool start);
    void refresh(const QString &connectionId);
    void ensureRange(const tasks::LocalDate &day);
    void setCalendarShown(const calendar::CalendarInfo &calendar, bool shown);
    void shutdown();

    // Queries; a failed read gives the empty answer.
    QList<calendar::Connection> connections() const;
    QList<calendar::CalendarInfo> calendars(const QString &connectionId = {}) const;
    std::optional<calendar::CalendarInfo> calendarOf(const calendar::Event &event) const;
    std::optional<QList<calendar::Event>> eventsOn(const tasks::LocalDate &day) const;
    QList<calendar::Event> searchEvents(const QString &query) const;
    std::optional<qint64> lastRefreshed() const;
    QHash<QString, int> linkedNoteCounts(const QStringList &eventKeys) const;
    QList<store::NoteSummary> linkedNotes(const QString &eventKey) const;
    bool refreshing() const { return m_jobCount > 0; }
    bool signingIn() const { return m_signInCount > 0; }
    QUndoStack *undoStack() { return m_undoStack; }
    qint64 now() const;
    QTimeZone timeZone() const { return m_zone; }
    bool hasWorkerThread() const { return m_worker != nullptr; }
    bool refreshTimerActive() const { return m_timer->isActive(); }

    // Events of the built-in calendar.
    std::optional<calendar::Event> createLocalEvent(const payload::LocalEvent &event, const QString &id,
                                                    QString *error = nullptr);
    std::optional<calendar::Event> updateLocalEvent(const calendar::Event &event, const payload::LocalEvent &changes,
                                                    QString *error = nullptr);
    bool deleteLocalEvent(const calendar::Event &event);
    static QString problemText(int problem, bool allDay);

    // Accounts.
    void connectAccount(calendar::Provider provider, std::function<void(const QString &)> done);
    void reconnect(const calendar::Connection &connection, std::function<void(const QString &)> done);
    void cancelSignIn();
    void disconnect(const calendar::Connection &connection, bool removeEvents);
    static std::optional<storage::OAuthConfig> oauthConfig(calendar::Provider provider);
    static bool isProviderAvailable(calendar::Provider provider);
    // What the calendar window and Settings say of a provider this copy can't connect, and why
    // (the reason names where a client of the user's own is set up, seen from Settings or not).
    static QString unavailableText();
    static QString unavailableReason(calendar::Provider provider, bool inSettings);
    static bool hasBuiltInClient(calendar::Provider provider);
    static QString clientIdSetting(calendar::Provider provider);
    // False when a given secret could not be kept; the client id is stored either way.
    static bool saveClientSettings(calendar::Provider provider, const QString &clientId,
                                   const std::optional<QString> &secret);
    static QString googleClientSecretTarget();

    // The event cards of notes.
    editor::EventLookup lookup(const QString &linkId) override;
    void insertEvent(QTextEdit *editor) override;
    void openLink(const QString &url) override;
    void showMenu(const QString &linkId, QWidget *editor) override;
    void attachNoteView(const AttachedNoteView &view);
    void insertEventCard(const QString &eventKey, QTextEdit *editor);
    void linkNote(const QString &eventKey, const QString &noteId);
    std::optional<store::NoteSummary> createMeetingNote(const QString &eventKey, const QString &notebookId);
    std::optional<QString> describeEventLink(const QString &linkId);

    // Reads the connections and calendars again, forgets the cached lookups and emits changed.
    void reloadConnections();

    // Copies the service's configuration into a sync; called on whichever thread uses the sync.
    void configure(calendar::CalendarSync &sync) const;

signals:
    void changed();
    void refreshingChanged();
    void openNoteRequested(const QString &noteId);

private:
    friend class CalendarWorker;

    void post(const Job &job);
    void finishJob();
    bool noteViewShows(const QString &noteId) const;
    void showError(const QString &text, const std::exception &error);
    bool applyLocalEventChange(const std::function<void()> &call);
    void runSignIn(calendar::Provider provider, const std::optional<calendar::Connection> &connection,
                   std::function<void(const QString &)> done);
    QString signInJob(calendar::Provider provider, const std::optional<calendar::Connection> &connection,
                      const QString &libraryPath);
    void openUrl(const QString &url);
    void track(QThread *thread);

    std::shared_ptr<storage::TokenVault> m_tokenVault;
    std::shared_ptr<sync::HttpTransport> m_transport;
    SignInFunction m_signIn;
    std::function<std::shared_ptr<calendar::Adapter>(const calendar::Connection &)> m_adapterHook;
    std::function<qint64()> m_clock;
    QTimeZone m_zone;
    std::function<void(const QString &)> m_urlOpener;
    store::Library *m_library;
    QString m_libraryPath;
    std::unique_ptr<calendar::CalendarSync> m_guiSync;
    std::shared_ptr<calendar::Tickets> m_tickets;
    QThread m_workerThread;
    CalendarWorker *m_worker = nullptr;
    QTimer *m_timer;
    QPointer<QWidget> m_dialogParent;
    QUndoStack *m_undoStack;
    int m_jobCount = 0;
    int m_signInCount = 0;
    std::shared_ptr<std::atomic<bool>> m_signInCancelled = std::make_shared<std::atomic<bool>>(false);
    QList<QPointer<QThread>> m_threads;
    bool m_ending = false;
    QHash<QString, editor::EventLookup> m_lookups;
    struct MeetingNoteCall {
        QString operationId;
        int calls = 0;
    };
    QHash<QString, MeetingNoteCall> m_meetingNoteCalls;
    AttachedNoteView m_noteView;
    std::function<std::optional<calendar::Event>(QTextEdit *)> m_eventPickerHook;
};

} // namespace velm::app
