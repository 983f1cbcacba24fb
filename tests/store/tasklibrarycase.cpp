/*
 * Gives each test function, and each of its data rows, a new library with three empty notes, then
 * drops it so no state carries over.
 */
#include "tasklibrarycase.h"

#include "taskfixture.h"

namespace velm::testing {

void TaskLibraryCase::init()
{
    fixture = std::make_unique<ClockedLibrary>();
    for (const QString note : {"A", "B", "C"})
        library().createNoteWithId(noteOf(note), library().defaultNotebookId(), note,
                                   ClockedLibrary::prepared(QString()), fixture->nowText(),
                                   fixture->nowText());
}

void TaskLibraryCase::cleanup()
{
    fixture.reset();
}

} // namespace velm::testing
