#pragma once

#include <QString>
#include <stdexcept>

namespace velm::store {

// The store's one exception. Callers branch on the code; the message is a fixed English
// sentence, or for databaseFailure the technical text of what failed.
class StoreError : public std::runtime_error {
public:
    static constexpr int notFound = 0;
    static constexpr int unsupportedSchema = 1;
    static constexpr int invalidContent = 2;
    static constexpr int invalidInput = 3;
    static constexpr int alreadyExists = 4;
    static constexpr int defaultNotebookStays = 5;
    // 6 is not used.
    static constexpr int changedMeanwhile = 7;
    static constexpr int notInTrash = 8;
    static constexpr int inTrash = 9;
    static constexpr int newerVersion = 10;
    static constexpr int tagNesting = 11;
    static constexpr int databaseFailure = 12;

    StoreError(int code, QString message);

    int code() const noexcept { return m_code; }
    const QString &message() const noexcept { return m_message; }

private:
    QString m_message;
    int m_code;
};

// Sentences that several of the library's operations refuse with.
inline const QString noSuchNote = QStringLiteral("No such note.");
inline const QString fileTooLarge = QStringLiteral("The file is larger than 250 MB.");

} // namespace velm::store
