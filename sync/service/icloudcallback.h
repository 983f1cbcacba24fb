#pragma once

#include <QStringView>

namespace velm::storage::icloud {

// The URL scheme Apple's web sign-in returns to.
QStringView callbackScheme();

// True for the URL Apple's web sign-in returns to: the callback scheme, "://windows", then nothing,
// a "/", or a query or fragment.
bool isWebAuthCallback(QStringView text);

} // namespace velm::storage::icloud
