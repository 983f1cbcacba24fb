#include "store/core/library.h"

namespace velm::store {

// Text extraction and thumbnails come with the background jobs queue. Until it exists no job is
// queued for a new file: there is no runner that could take it.
void Library::queueFileJobs(const QString &resourceId)
{
    Q_UNUSED(resourceId);
}

} // namespace velm::store
