#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QJsonObject>

// Paper documents for the parser's paper rows: one valid node of each paper type, with any of
// its attributes replaced or removed, inside the smallest document that reaches it.
namespace velm::testing::paper {

// The lowercase UUID numbered n: "00000000-0000-4000-8000-00000000000n".
QByteArray uuid(int n);

// The base attributes with the members of overrides (a JSON object text) put in; a member
// whose value is the string "<absent>" removes that attribute instead.
QJsonObject with(QJsonObject base, const QByteArray &overrides);

// Valid attributes of each type. Their ids: paper 1, page 2, stroke 10, shape 11, text box 12,
// picture 13.
QJsonObject paperAttrs();
QJsonObject pageAttrs();
QJsonObject strokeAttrs();
QJsonObject shapeAttrs();
QJsonObject textAttrs();
QJsonObject imageAttrs();

// A node's JSON text.
QByteArray node(const QByteArray &type, const QJsonObject &attrs, const QByteArrayList &content = {});

QByteArray stroke(const QByteArray &overrides = "{}");
QByteArray shape(const QByteArray &overrides = "{}");
QByteArray textBox(const QByteArray &overrides = "{}");
QByteArray image(const QByteArray &overrides = "{}");
// The line shape keeping the valid stroke, with sourceOverrides, as its "sourceInk".
QByteArray shapeWithSource(const QByteArray &sourceOverrides, const QByteArray &overrides = "{}");
// A picture with its own id and nothing else to check: the cheapest object for the limits.
QByteArray numberedImage(int id);

QByteArray page(const QByteArrayList &objects, const QByteArray &overrides = "{}");
// A document whose only block is a paper holding these pages.
QByteArray paperDocument(const QByteArrayList &pages, const QByteArray &overrides = "{}");
// A document with one page holding these objects.
QByteArray onePage(const QByteArrayList &objects);

// The base64 point text of points given channel by channel in the point encoding.
QByteArray pointsText(const QByteArray &layout, const std::vector<std::vector<qint32>> &channels);

} // namespace velm::testing::paper
