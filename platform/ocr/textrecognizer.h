#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>

// Text recognition in pictures for the background jobs. The interface lets the jobs take any
// recognizer (tests hand in fakes); makeTextRecognizer gives the one over Tesseract.
namespace velm::jobs {

// A recognition call that failed; the message is "recognition failed: " and the failing call's
// code as unsigned lower-case hexadecimal.
struct RecognitionError : std::runtime_error {
    explicit RecognitionError(unsigned code);
    unsigned code = 0;
};

class TextRecognizer {
public:
    virtual ~TextRecognizer();
    // Whether an engine exists for some installed language.
    virtual bool available() = 0;
    // The recognised lines joined with a line feed; empty for a null image or without an engine.
    virtual QString recognize(const QImage &image) = 0;
    // The largest width or height the engine takes.
    virtual int maxImageDimension() = 0;
};

// Tesseract, with one engine per recognizer made on the first call of available or recognize and
// never made again: a language installed later is seen by a new recognizer. Used by one thread at
// a time.
std::unique_ptr<TextRecognizer> makeTextRecognizer();

// The picture as the engine reads it: drawn over white (transparent parts read as paper), and
// at least 64 pixels wide and high, the source in the top-left corner of a white page, because
// the engine finds no lines in smaller pictures.
QImage pageForRecognition(const QImage &image);

// The language to recognise, from the installed ones (Tesseract's names such as "eng" or
// "chi_sim"): the first that matches a UI language, else "eng", else any but the orientation
// data "osd"; empty when there is none.
QString chooseRecognitionLanguage(const QStringList &installed, const QStringList &uiLanguages);

} // namespace velm::jobs
