#pragma once

#include "editor/core/atoms/resourceprovider.h"
#include "paper/model/session.h"
#include "paper/model/storage.h"
#include "paperstores.h"

#include <QEvent>
#include <QHash>
#include <QPointF>
#include <memory>
#include <vector>

class QWidget;

// An open Paper Note kept in memory (in the paper model tests' stand-in for the library), with
// records made in code and a resource provider that counts what it is asked, for the paper
// editor's tests and benchmark.
class QProcess;

namespace velm::testing::paperui {

class CountingResources final : public velm::editor::ResourceProvider {
public:
    velm::editor::ResourceEvents &events() override { return m_events; }
    bool allowsRemoteImage(const QString &) override { return false; }
    void fetchRemoteImages(const QList<QPair<QString, velm::html::PastedImage>> &, const QString &) override {}
    QHash<QString, velm::html::PastedImage> failedRemoteImages() override { return {}; }
    void forgetFailedRemoteImages(const QSet<QString> &) override {}
    std::optional<velm::editor::ResourceInfo> resource(const QString &id) override;
    std::optional<velm::editor::ResourceInfo> importFile(const QString &) override { return std::nullopt; }
    std::optional<velm::editor::ResourceInfo> importData(const QByteArray &, const QString &, const QString &) override
    {
        return std::nullopt;
    }
    void open(const QString &) override {}
    void saveAs(const QString &, QWidget *) override {}
    std::optional<QString> exportCopy(const QString &, QWidget *) override { return std::nullopt; }
    velm::editor::TextState textState(const QString &) override { return velm::editor::TextState::none; }
    void copyText(const QString &, QWidget *) override {}
    void retryImport(const QString &) override {}

    // A PNG of the size stored under the id.
    void addPicture(const QString &id, int width, int height);

    QHash<QString, velm::editor::ResourceInfo> records;
    QHash<QString, int> asked;

private:
    velm::editor::ResourceEvents m_events;
};

// A note with pages of the given sizes (612 x 792 unless given), no objects.
struct OpenNote {
    explicit OpenNote(int pages = 1, QSizeF size = QSizeF(612, 792), const velm::paper::PaperSession::Options &options = {});
    velm::paper::PaperDocument &document() { return session->document(); }
    QString pageId(int index) { return document().paper().pages.at(std::size_t(index)).id; }
    // Adds the objects to the page and forgets the undo step, as if they had been saved before.
    void put(const std::vector<velm::paper::PaperObject> &objects, int page = 0);

    velm::testing::paperstores::FakePersistence persistence;
    std::unique_ptr<velm::paper::PaperSession> session;
};

velm::paper::PaperShape rectShape(const QString &id, const QRectF &r, std::optional<QString> group = std::nullopt);
velm::paper::InkStroke stroke(const QString &id, const std::vector<QPointF> &points);
velm::paper::PaperTextBox textBox(const QString &id, double x, double y, const QString &text,
                                  std::optional<QString> sticky = std::nullopt);
velm::paper::PaperImage picture(const QString &id, const QString &resourceId, const QRectF &r);
// One paragraph a line; an empty text gives one empty paragraph.
std::vector<velm::doc::Node> paragraphs(const QStringList &lines);

// Starts this test program again as a child the test will kill, with the variable set to the
// value: offscreen, and with its leaks no finding.
void startChildToKill(QProcess &child, const char *variable, const QString &value);

// A mouse event sent to the widget as the window system would deliver it.
void sendMouse(QWidget *target, QEvent::Type type, QPointF pos, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers modifiers = Qt::NoModifier);

} // namespace velm::testing::paperui
