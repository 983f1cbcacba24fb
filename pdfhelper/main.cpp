#include "pdfhelper/confinement.h"
#include "pdfhelper/worker.h"

#include <QCoreApplication>

// VelmoraPdf: started by the main program's PDF client, which is the only one it talks to.
int main(int argc, char **argv)
{
    // Checked before anything opens a file, which would take a closed descriptor's number.
    if (!velm::pdf::standardHandlesPresent())
        return 1;
    if (!velm::pdf::installSyscallFilter())
        return 1;
    QCoreApplication application(argc, argv);
    // Pages go out as PNG, which Qt writes itself. No image plugin is looked for: none could be
    // loaded under the filter, which maps no code once the helper runs.
    QCoreApplication::setLibraryPaths({});
    return velm::pdf::serveWorker();
}
