#pragma once

#include "editor/core/resourceprovider.h"

#include <QHash>
#include <QString>

class QTextDocument;

namespace pastefixture {

// The document as one line per paragraph: "kind[/container...][x]:text", with a link run as
// "[text](target)", a bold run as "*text*", a line break as "|" and a table as
// "table(a|b/c|d)"; paragraphs joined by " ¶ ".
QString describe(const QTextDocument &document);

// Notes known by id; every note matches every filter.
class FakeLinking : public velm::editor::NoteLinking {
public:
    QHash<QString, QString> titles;

    QList<velm::editor::NoteLinkCandidate> findNotes(const QString &filter) override;
    std::optional<QString> noteTitle(const QString &noteId) override;
};

} // namespace pastefixture
