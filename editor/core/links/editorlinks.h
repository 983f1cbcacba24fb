#pragma once

#include "document/node.h"

#include <QList>
#include <QString>

class QMimeData;

// The two rules every change of a run's mark list goes through, and the clipboard form of a link.
namespace velm::editor {

// The clipboard format of copied document content.
inline constexpr char kFragmentMimeType[] = "application/x-velmora-fragment+json";

// The list with the mark added, in canonical mark order: "code" stands alone, a mark replaces
// one of its type, superscript and subscript exclude each other, other marks drop "code".
QList<velm::doc::Mark> withMark(const QList<velm::doc::Mark> &marks, const velm::doc::Mark &mark);
// The list without any mark of the type; the order of the rest kept.
QList<velm::doc::Mark> withoutMark(const QList<velm::doc::Mark> &marks, const QString &type);

// A link as clipboard data: a document fragment, an HTML anchor and the target as plain text.
// The title is the visible text; the target stands in for an empty one. The caller owns the data.
QMimeData *copyLink(const QString &title, const QString &target);

} // namespace velm::editor
