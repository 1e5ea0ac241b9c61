#pragma once
// What the window tests share beyond the boxes: key presses, dialogs brought up as the
// modal loop would, pictures and files named by Qt paths, colours compared loosely.

#include "Bitmap.h"
#include "Files.h"

#include <QByteArray>
#include <QColor>
#include <QString>
#include <QStringList>

class QDialog;
class QWidget;

namespace qv {
class TForm1;
class TGenerateForm;
}  // namespace qv

namespace uitest {

using Bytes = qvtest::Bytes;

// Sends a key press and release to the widget.
void Key(QWidget* widget, int key, const QString& text = QString());
// Types the characters one by one.
void Type(QWidget* widget, const QString& text);
// Shows a dialog as the modal loop would and waits until it has the focus.
void ShowAndActivate(QDialog& dialog);

// Runs the event loop until the main window's loader is idle (every add handed out, the
// view asked for shown), waking on its BecameIdle signal; false when that took longer
// than `timeoutMs`.
bool WaitForLoader(qv::TForm1& form, int timeoutMs = 30000);
// The same for the settings dialog's preview (PreviewSettled).
bool WaitForPreview(qv::TGenerateForm& form, int timeoutMs = 30000);

// Files by the paths the windows use (the file system's bytes of the QString).
Bytes ReadFile(const QString& path);
std::string ReadText(const QString& path);
void WriteFile(const QString& path, const Bytes& bytes);
void WriteBytes(const QString& path, const QByteArray& bytes);
// The plain files of a folder (hidden ones too), sorted by name.
QStringList FilesIn(const QString& folder);

// Encodes `pixels` with our own encoder and writes the file.
void WritePicture(const QString& path, const qv::TBitmap& pixels, int quality = 100);
// A JPEG file of qvtest::MakePattern(width, height, seed) written by our encoder at quality 90.
void WriteJpeg(const QString& path, int width, int height, unsigned seed);
qv::TBitmap Solid(int width, int height, QColor colour);

// Whether two colours are within `tolerance` on every channel (JPEG moves them a little).
bool Near(QColor actual, QColor expected, int tolerance = 12);

}  // namespace uitest
