#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <optional>

// Which web addresses the program is willing to download pictures from: only web servers on the
// public internet, never this machine, the local network, private or reserved ranges, or names
// that only resolve inside an organisation. Pure functions, safe from any thread.
namespace velm::webimages {

// The one form a picture address is fetched in: "https://", the authority as written (a port 80
// of a plain-http address dropped), the path and the query; nothing for anything else, for user
// information in the address and for hosts isAllowedHost refuses.
std::optional<QString> normalizeRemoteUrl(const QString &text);

// Whether a host (a name, an IPv4 literal or an IPv6 literal with or without brackets) may be
// contacted: public IP literals, and names of at least two labels in their ASCII form that are
// not local names and cannot be read as numbers.
bool isAllowedHost(const QString &host);

// The 4 or 16 address bytes of a host written as a strict dotted-quad IPv4 address or an IPv6
// address in RFC 4291 text form (no brackets, zone index or prefix length).
std::optional<QByteArray> parseIpLiteral(const QString &host);

// Whether address bytes (4 for IPv4, 16 for IPv6) lie outside every private, local and reserved
// range; IPv6 addresses that embed an IPv4 address are judged by it.
bool isPublicAddress(const QByteArray &address);
// The bytes of an address as the checks read them: 4 for IPv4, the 16 of the IPv6 form otherwise.
QByteArray addressBytes(const QHostAddress &address);
bool isPublicIPv4(const QByteArray &address);

} // namespace velm::webimages
