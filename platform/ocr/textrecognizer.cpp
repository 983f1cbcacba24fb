#include "platform/ocr/textrecognizer.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QLoggingCategory>
#include <QPainter>
#include <QTemporaryFile>

#include <tesseract/baseapi.h>

#include <omp.h>

#include <cstdio>
#include <mutex>

namespace velm::jobs {

namespace {

const QLoggingCategory &jobsLog()
{
    static const QLoggingCategory category("velm.jobs");
    return category;
}

constexpr int smallestSide = 64;
constexpr int largestSide = 4096;

// Tesseract writes its diagnostics with its own printf to stderr, or to the file its global
// "debug_file" names, which it opens once and keeps. They go to a private file instead, and what
// a call added is read back after it and logged, so that nothing reaches the terminal or the log
// unmarked.
class Diagnostics {
public:
    static Diagnostics &instance()
    {
        static Diagnostics diagnostics;
        return diagnostics;
    }

    // Points the engine's diagnostics at the private file; every new engine is told, because the
    // setting is read through an engine.
    void direct(tesseract::TessBaseAPI &api)
    {
        std::lock_guard lock(m_mutex);
        if (!m_path.isEmpty())
            api.SetVariable("debug_file", m_path.constData());
    }

    // Logs what Tesseract wrote since the last call.
    void drain()
    {
        std::lock_guard lock(m_mutex);
        if (m_path.isEmpty())
            return;
        // Tesseract's stream is buffered and not ours to name: flushing every stream reaches it.
        std::fflush(nullptr);
        if (!m_file.seek(m_offset))
            return;
        const QByteArray added = m_file.readAll();
        m_offset += added.size();
        for (const QByteArray &line : added.split('\n')) {
            const QByteArray trimmed = line.trimmed();
            if (!trimmed.isEmpty())
                qCDebug(jobsLog).noquote() << "Tesseract:" << QString::fromUtf8(trimmed);
        }
    }

private:
    Diagnostics()
        : m_file(QDir::tempPath() + QStringLiteral("/velmora-ocr-XXXXXX.log"))
    {
        if (m_file.open())
            m_path = QFile::encodeName(m_file.fileName());
    }

    std::mutex m_mutex;
    QTemporaryFile m_file;
    QByteArray m_path;
    qint64 m_offset = 0;
};

// The Tesseract names a UI language may go by: its ISO 639-2 codes (Tesseract mostly uses the
// terminology code, "deu", but a few data files carry the bibliographic one, "chi_sim") and
// ISO 639-3.
QStringList codesOf(const QString &uiLanguage)
{
    const QLocale::Language language = QLocale(uiLanguage).language();
    if (language == QLocale::AnyLanguage || language == QLocale::C)
        return {};
    QStringList codes;
    for (const QLocale::LanguageCodeTypes type :
         {QLocale::LanguageCodeTypes(QLocale::ISO639Part2T), QLocale::LanguageCodeTypes(QLocale::ISO639Part2B),
          QLocale::LanguageCodeTypes(QLocale::ISO639Part3)}) {
        const QString code = QLocale::languageToCode(language, type);
        if (!code.isEmpty() && !codes.contains(code))
            codes.append(code);
    }
    return codes;
}

class TesseractRecognizer final : public TextRecognizer {
public:
    bool available() override
    {
        makeEngine();
        return m_engine != nullptr;
    }

    QString recognize(const QImage &image) override
    {
        if (image.isNull())
            return {};
        makeEngine();
        if (!m_engine)
            return {};
        QImage page = pageForRecognition(image).convertToFormat(QImage::Format_RGB888);
        m_engine->SetImage(page.constBits(), page.width(), page.height(), 3, int(page.bytesPerLine()));
        // The picture's own resolution, as the engine would read it from the file; without one
        // the engine estimates it from the text.
        const int dpi = qRound(image.dotsPerMeterX() * 0.0254);
        if (dpi >= 70 && dpi <= 2400)
            m_engine->SetSourceResolution(dpi);
        const int result = m_engine->Recognize(nullptr);
        Diagnostics::instance().drain();
        if (result != 0) {
            m_engine->Clear();
            throw RecognitionError(unsigned(result));
        }
        const std::unique_ptr<char[]> text(m_engine->GetUTF8Text());
        m_engine->Clear();
        Diagnostics::instance().drain();
        if (!text)
            throw RecognitionError(unsigned(-1));
        QStringList lines;
        for (const QString &line : QString::fromUtf8(text.get()).split(QLatin1Char('\n'))) {
            if (!line.trimmed().isEmpty())
                lines.append(line);
        }
        return lines.join(QLatin1Char('\n'));
    }

    int maxImageDimension() override { return largestSide; }

private:
    void makeEngine()
    {
        if (m_tried)
            return;
        m_tried = true;
        // Recognition is background work: one core, at the calling thread's priority. Left to
        // itself, Tesseract starts a thread for every core, and on a busy machine those threads
        // spin against each other and take ten times as long.
        static std::once_flag oneCore;
        std::call_once(oneCore, [] { omp_set_max_active_levels(0); });
        auto engine = std::make_unique<tesseract::TessBaseAPI>();
        Diagnostics::instance().direct(*engine);
        // English is tried first: where the UI language is English, that is the only start.
        // Even a failed start lets the engine list the installed languages.
        bool started = engine->Init(nullptr, "eng") == 0;
        Diagnostics::instance().drain();
        std::vector<std::string> names;
        engine->GetAvailableLanguagesAsVector(&names);
        QStringList installed;
        for (const std::string &name : names)
            installed.append(QString::fromStdString(name));
        const QString language = chooseRecognitionLanguage(installed, QLocale().uiLanguages());
        if (language.isEmpty())
            return;
        if (language != QLatin1String("eng") || !started) {
            started = engine->Init(nullptr, language.toUtf8().constData()) == 0;
            Diagnostics::instance().drain();
        }
        if (!started) {
            qCWarning(jobsLog).noquote() << "Text recognition can't start for the language" << language;
            return;
        }
        // Pictures are read whole, with the engine finding the blocks, as its command line does.
        engine->SetPageSegMode(tesseract::PSM_AUTO);
        m_engine = std::move(engine);
    }

    std::unique_ptr<tesseract::TessBaseAPI> m_engine;
    bool m_tried = false;
};

} // namespace

RecognitionError::RecognitionError(unsigned failedCode)
    : std::runtime_error("recognition failed: " + QByteArray::number(failedCode, 16).toStdString())
    , code(failedCode)
{
}

TextRecognizer::~TextRecognizer() = default;

std::unique_ptr<TextRecognizer> makeTextRecognizer()
{
    return std::make_unique<TesseractRecognizer>();
}

QImage pageForRecognition(const QImage &image)
{
    if (image.isNull())
        return {};
    QImage page(std::max(image.width(), smallestSide), std::max(image.height(), smallestSide),
                QImage::Format_ARGB32_Premultiplied);
    page.setDotsPerMeterX(image.dotsPerMeterX());
    page.setDotsPerMeterY(image.dotsPerMeterY());
    page.fill(Qt::white);
    QPainter painter(&page);
    painter.drawImage(0, 0, image);
    painter.end();
    return page;
}

QString chooseRecognitionLanguage(const QStringList &installed, const QStringList &uiLanguages)
{
    for (const QString &uiLanguage : uiLanguages) {
        const QStringList codes = codesOf(uiLanguage);
        for (const QString &code : codes) {
            if (installed.contains(code))
                return code;
        }
        for (const QString &code : codes) {
            for (const QString &name : installed) {
                if (name.startsWith(code + QLatin1Char('_')))
                    return name;
            }
        }
    }
    if (installed.contains(QLatin1String("eng")))
        return QStringLiteral("eng");
    for (const QString &name : installed) {
        if (name != QLatin1String("osd"))
            return name;
    }
    return {};
}

} // namespace velm::jobs
