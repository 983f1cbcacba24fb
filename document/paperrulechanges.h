#pragma once

#include <QJsonObject>
#include <QString>

namespace velm::paper {

// Whether a node whose attributes pass canonical() still passes with the changed values set
// over them (a null removes one): only the rules that read a changed attribute are tried again,
// so a moved stroke's points are not decoded anew. Gives what canonical() of the merged
// attributes would, with the first broken rule's message in error.
bool changeKeepsRules(const QString &type, const QJsonObject &attrs, const QJsonObject &changed, QString &error);

} // namespace velm::paper
