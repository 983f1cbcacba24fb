#pragma once

#include "store/core/library.h"

#include <QString>
#include <QStringList>
#include <memory>

// Builds libraries of realistic notes for benchmarks: notes of varied length with headings,
// paragraphs, bullet lists and checklists, a forest of tags, notebooks in stacks, pinned and
// trashed notes and times spread over a few years. The same options always give the same library.
namespace velm::bench {

struct GeneratorOptions {
    int notes = 10000;
    int stacks = 4;
    int notebooks = 24; // a quarter of them outside any stack
    int tags = 80;      // a forest up to three levels deep
    quint32 seed = 20240101;
};

struct GeneratedLibrary {
    QString path;
    std::unique_ptr<store::Library> library;
    QStringList stackIds;
    QStringList notebookIds; // the default notebook first
    QStringList tagIds;      // top-level tags first
    QStringList noteIds;
    // The notebook and tag that hold the most notes, for scope benchmarks.
    QString busiestNotebookId;
    QString busiestTagId;
};

// Creates the library at path (which must not exist yet) and fills it.
GeneratedLibrary generateLibrary(const QString &path, const GeneratorOptions &options);

// Where a benchmark keeps a generated file: VELMORA_BENCH_DIR when set, so that libraries that take
// minutes to make survive between runs, else a temporary folder of the process.
QString benchFilePath(const QString &name);

// Copies every file below from, hidden ones included, to the same place below to; throws when one
// can't be copied. A benchmark's saved library is copied so each run starts from the same files.
void copyFolder(const QString &from, const QString &to);

// The default library of the given size, made once per process, at benchFilePath.
GeneratedLibrary &cachedLibrary(int notes);
// Closes the cached libraries; call it before the application object goes, as Qt's SQL
// connections want.
void releaseCachedLibraries();

// 20,000 tasks over the library's notes (a tenth in the Trash, a quarter completed, one in twenty
// without its block), each with an absolute reminder within the next two weeks and three delivery
// generations spread over the last 400 days, the current one still scheduled. Added once.
constexpr int benchTaskCount = 20000;
void addTasks(GeneratedLibrary &generated);
// The path of the cached library of that size with its tasks added, closed again so that it can be
// copied.
QString cachedLibraryWithTasks(int notes);

// A random document of the kind the generator stores, as JSON, for benchmarks of preparation.
QJsonObject generateDocument(quint32 seed, int paragraphs);

} // namespace velm::bench
