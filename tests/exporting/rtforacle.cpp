/*
 * Writes the RTF to a temporary file, has a Python script run unrtf on it and reduce the HTML to
 * bare text, and returns that text or an error.
 */
#include "rtforacle.h"

#include "tests/pythonoracle.h"

#include <QFile>
#include <QTemporaryDir>

namespace rtforacle {

namespace {

// Surrogate references must be joined before html.unescape, which turns a lone one into U+FFFD.
// For example, 55357 and 56832 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
const char *kScript = R"PY(
import html, re, subprocess, sys
result = subprocess.run(['unrtf', '--html', sys.argv[1]], capture_output=True)
if result.returncode != 0:
    sys.stderr.write(result.stderr.decode('utf-8', 'replace'))
    sys.exit(2)
page = result.stdout.decode('utf-8', 'replace')
body = page[page.find('<body'):]
body = re.sub(r'<[^>]*>', ' ', body)
def pair(m):
    high, low = int(m.group(1)), int(m.group(2))
    return chr(0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00))
body = re.sub(r'&#(5[5-6]\d\d\d);&#(5[6-7]\d\d\d);', pair, body)
text = html.unescape(body).replace('\xa0', ' ')
sys.stdout.buffer.write(' '.join(text.split()).encode('utf-8'))
)PY";

} // namespace

Reading unrtf(const QByteArray &rtf)
{
    Reading reading;
    // The directory is removed when this object goes out of scope, so it has to outlive the Python
    // run.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("copy.rtf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(rtf) != rtf.size()) {
        reading.error = QStringLiteral("could not write the document");
        return reading;
    }
    // Flushes buffered bytes to disk before another process opens the file.
    file.close();
    const velm::testing::PythonRun run = velm::testing::runPython(QString::fromUtf8(kScript), {path});
    if (!run.ok) {
        reading.error = run.error;
        return reading;
    }
    reading.ran = true;
    reading.text = QString::fromUtf8(run.output);
    return reading;
}

} // namespace rtforacle
