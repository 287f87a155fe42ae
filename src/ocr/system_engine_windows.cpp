/*
 * Recognises text in an image by handing a PowerShell script to the system's powershell, which
 * calls the Windows Runtime OCR. The image path travels in an environment variable, and the text
 * comes back on standard output as UTF-8. The usability check looks only at the Windows version
 * and whether powershell is found; a missing OCR language shows up later, as a failed run that
 * becomes an OcrError.
 */
#include <QOperatingSystemVersion>
#include <QProcessEnvironment>

#include "ocr.h"
#include "process.h"
#include "system_engine.h"

namespace snaplark::ocr {

namespace {

// Runs Windows.Media.Ocr on the file named by SL_OCR_FILE and prints one
// line per recognised line. Every error is fatal, so PowerShell exits non-zero.
const QString WINDOWS_SCRIPT = QStringLiteral(R"PS(
$ErrorActionPreference = 'Stop'
[Console]::OutputEncoding = [System.Text.Encoding]::UTF8
Add-Type -AssemblyName System.Runtime.WindowsRuntime
$null = [Windows.Storage.StorageFile, Windows.Storage, ContentType = WindowsRuntime]
$null = [Windows.Media.Ocr.OcrEngine, Windows.Foundation, ContentType = WindowsRuntime]
$null = [Windows.Graphics.Imaging.BitmapDecoder, Windows.Graphics, ContentType = WindowsRuntime]
$asTask = ([System.WindowsRuntimeSystemExtensions].GetMethods() | Where-Object {
    $_.Name -eq 'AsTask' -and $_.GetParameters().Count -eq 1 -and
    $_.GetParameters()[0].ParameterType.Name -eq 'IAsyncOperation`1' })[0]
function Await($operation, [Type]$type) {
    $task = $asTask.MakeGenericMethod($type).Invoke($null, @($operation))
    $null = $task.Wait(-1)
    $task.Result
}
$file = Await ([Windows.Storage.StorageFile]::GetFileFromPathAsync($env:SL_OCR_FILE)) ([Windows.Storage.StorageFile])
$stream = Await ($file.OpenAsync([Windows.Storage.FileAccessMode]::Read)) ([Windows.Storage.Streams.IRandomAccessStream])
$decoder = Await ([Windows.Graphics.Imaging.BitmapDecoder]::CreateAsync($stream)) ([Windows.Graphics.Imaging.BitmapDecoder])
$bitmap = Await ($decoder.GetSoftwareBitmapAsync()) ([Windows.Graphics.Imaging.SoftwareBitmap])
$engine = [Windows.Media.Ocr.OcrEngine]::TryCreateFromUserProfileLanguages()
if ($null -eq $engine) { throw 'Keine OCR-Sprache installiert' }
$result = Await ($engine.RecognizeAsync($bitmap)) ([Windows.Media.Ocr.OcrResult])
foreach ($line in $result.Lines) { [Console]::Out.WriteLine($line.Text) }
)PS");

}  // namespace

bool system_engine_usable()
{
    // Windows 11 also reports major version 10, so it passes.
    if (QOperatingSystemVersion::current().majorVersion() < 10)
        return false;
    return !process::find_program(QStringLiteral("powershell"), QProcessEnvironment::systemEnvironment()).isEmpty();
}

QString run_system_engine(const QString &image_path, std::chrono::milliseconds timeout)
{
    // The program's own environment: PowerShell is part of the system.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The path reaches the script as data, not as script text, so quotes, blanks or '$' in it need
    // no escaping.
    env.insert(QStringLiteral("SL_OCR_FILE"), image_path);
    process::Options options;
    options.environment = env;
    const process::Result result = process::run(
        QStringLiteral("powershell"),
        {QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"), QStringLiteral("-ExecutionPolicy"),
         QStringLiteral("Bypass"), QStringLiteral("-Command"), WINDOWS_SCRIPT},
        static_cast<int>(timeout.count()), options);
    // A powershell that did not start has no output of its own, so the reason comes from
    // result.error.
    if (!result.started())
        throw OcrError(QStringLiteral("Texterkennung von Windows nicht erreichbar: %1").arg(result.error));
    // The script stops at its first error, and PowerShell's message is then on the error stream;
    // at most 300 characters of it go into the exception.
    if (!result.ok())
        throw OcrError(QStringLiteral("Texterkennung von Windows fehlgeschlagen: %1")
                           .arg(QString::fromUtf8(result.errors).trimmed().left(300)));
    return clean(QString::fromUtf8(result.output));
}

}  // namespace snaplark::ocr
