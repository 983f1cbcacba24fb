#pragma once

#include "document/payload.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <optional>

// Small builders of the sample notes and tasks that the screenshot sequences put into a
// throwaway library. A node never carries an empty "attrs" or "content", so an empty paragraph
// is exactly {"type": "paragraph"}. Type and mark names are read as Latin-1.
namespace velm::app {

// {"type": type}, with "content" and "attrs" only when they are not empty.
QJsonObject sampleNode(const char *type, const QJsonArray &content = {}, const QJsonObject &attrs = {});
// {"type": name}.
QJsonObject sampleMark(const char *name);
// {"type": "text", "text": text}, with "marks" only when there are any.
QJsonObject sampleText(const QString &text, const QJsonArray &marks = {});
// A "listItem" without a checked value, else a "taskItem" with {"checked": value}; either way one
// paragraph holding the inline content.
QJsonObject sampleListItem(const QJsonArray &inlineContent, std::optional<bool> checked = std::nullopt);
// A "tableHeader" or "tableCell" spanning one row and column, with "formula" when one is given; its
// paragraph holds the text, or nothing when the text is empty.
QJsonObject sampleTableCell(const QString &text, bool header = false, const QString &formula = {});

// A new open task in the note's new block, made and last changed at nowMs.
payload::Task sampleTask(const QString &noteId, const QString &title, qint64 nowMs);

// The PNG bytes of the 960 x 420 harbour crane picture.
QByteArray cranePicture();

} // namespace velm::app
