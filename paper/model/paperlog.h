#pragma once

#include <QLoggingCategory>

namespace velm::paper {

// Warnings of the paper model: journal entries that cannot be read, merges that cannot be
// shown, journal writes lost on the way out.
Q_DECLARE_LOGGING_CATEGORY(paperLog)

} // namespace velm::paper
