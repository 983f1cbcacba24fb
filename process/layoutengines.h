#pragma once

#include "process/layout.h"

// The two layout engines behind compute(): rows for a plain chain flowing right, layers for
// everything else. Their inputs are already measured and their shapes already effective.
namespace velm::process::layout::engines {

Layout rows(const QList<Size> &sizes, const QStringList &shapes, const QList<Edge> &edges,
            const Options &options);
Layout layered(const QList<Size> &sizes, const QStringList &shapes, const QList<Edge> &edges,
               const Options &options, bool across);

} // namespace velm::process::layout::engines
