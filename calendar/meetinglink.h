#pragma once

#include <QString>
#include <QStringView>
#include <optional>

// Meeting links come from other people's invitations and are opened in the user's browser, so
// only a narrow form of https link is accepted, and it is written back percent-encoded.
namespace velm::calendar {

enum class LinkPart { path, query, fragment };

// The normalised link, or nothing when it is absent or refused.
std::optional<QString> safeMeetingLink(const std::optional<QString> &link);

// A host of ASCII letters, digits and the unreserved and sub-delimiter characters, or an
// address in brackets; never empty.
bool isSafeLinkHost(QStringView host);

// Escapes every character outside the kept set as the percent escapes of its UTF-8 bytes;
// existing escapes stay as they are. "?" is kept in queries and fragments only.
QString encodeLinkPart(QStringView part, LinkPart kind);

} // namespace velm::calendar
