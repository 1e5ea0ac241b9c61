/*
 * Drives widgets from tests, waits for background work to settle, and passes files named by Qt
 * paths to the byte helpers of qvtest. Keys are delivered directly to a widget, so their handlers
 * have run when the call returns. Both waits go through WaitUntil, which keeps the event loop
 * turning until a condition holds or time runs out.
 */
#include "UiSupport.h"

#include "Generate.h"
#include "Main.h"
#include "Pictures.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <stdexcept>

namespace uitest {

namespace {

std::string Native(const QString& path) { return QFile::encodeName(path).toStdString(); }

}  // namespace

void Key(QWidget* widget, int key, const QString& text)
{
    // sendEvent delivers at once and does not take ownership, so the events can live on the stack.
    // The widget gets them whether or not it has the focus.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &release);
}

void Type(QWidget* widget, const QString& text)
{
    for (const QChar c : text) {
        // Qt's key codes for letters are those of the capitals: 'a' becomes 0x41, Qt::Key_A. The
        // text passed on below keeps the case as typed.
        int key = c.toUpper().unicode();
        if (c == QLatin1Char('+'))
            key = Qt::Key_Plus;
        else if (c == QLatin1Char('-'))
            key = Qt::Key_Minus;
        else if (c == QLatin1Char('.'))
            key = Qt::Key_Period;
        Key(widget, key, QString(c));
    }
}

void ShowAndActivate(QDialog& dialog)
{
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    dialog.activateWindow();
    // Keyboard focus depends on the window being active, so going on without it would make later
    // key tests fail for an unclear reason.
    if (!QTest::qWaitForWindowActive(&dialog, 2000))
        throw std::runtime_error("the dialog did not become active");
}

namespace {

template <class Object, class Signal>
bool WaitUntil(Object* object, Signal signal, const std::function<bool()>& done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        // The spy is connected before the condition is tested again, so a signal sent between the
        // loop's test and the wait is not missed.
        QSignalSpy spy(object, signal);
        if (done())
            return true;
        // A signal alone does not end the wait, as the condition may still be false: after one at
        // 200 ms of 30000, the loop waits again with about 29800 left. On timeout the condition
        // gets a last look.
        if (!spy.wait(static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))) && deadline.hasExpired())
            return done();
    }
    return true;
}

}  // namespace

bool WaitForLoader(qv::TForm1& form, int timeoutMs)
{
    qv::PictureLoader& loader = form.Loader();
    return WaitUntil(
        &loader, &qv::PictureLoader::BecameIdle, [&] { return loader.Idle(); }, timeoutMs);
}

bool WaitForPreview(qv::TGenerateForm& form, int timeoutMs)
{
    return WaitUntil(
        &form, &qv::TGenerateForm::PreviewSettled, [&] { return !form.PreviewBusy(); }, timeoutMs);
}

Bytes ReadFile(const QString& path) { return qvtest::ReadBytes(Native(path)); }

std::string ReadText(const QString& path) { return qvtest::ReadText(Native(path)); }

void WriteFile(const QString& path, const Bytes& bytes) { qvtest::WriteBytes(Native(path), bytes); }

void WriteBytes(const QString& path, const QByteArray& bytes)
{
    qvtest::WriteBytes(Native(path), Bytes(bytes.begin(), bytes.end()));
}

QStringList FilesIn(const QString& folder)
{
    // QDir leaves hidden files out unless asked, and a test that expects an exact list should see
    // a stray one. The order is case-sensitive, so "Thumba.jpg" comes before "a.jpg".
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

void WritePicture(const QString& path, const qv::TBitmap& pixels, int quality)
{
    qvtest::WriteBytes(Native(path), qvtest::OwnJpeg(pixels, quality));
}

void WriteJpeg(const QString& path, int width, int height, unsigned seed)
{
    qvtest::WriteBytes(Native(path), qvtest::MakeJpeg(width, height, seed, 90));
}

qv::TBitmap Solid(int width, int height, QColor colour)
{
    qv::TBitmap bitmap(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            // Rows are stored blue, green, red.
            row[3 * x + 0] = static_cast<std::uint8_t>(colour.blue());
            row[3 * x + 1] = static_cast<std::uint8_t>(colour.green());
            row[3 * x + 2] = static_cast<std::uint8_t>(colour.red());
        }
    }
    return bitmap;
}

bool Near(QColor actual, QColor expected, int tolerance)
{
    // The limit is inclusive and applies per channel: with a tolerance of 12, 200 matches 212 but
    // not 213.
    return std::abs(actual.red() - expected.red()) <= tolerance &&
        std::abs(actual.green() - expected.green()) <= tolerance &&
        std::abs(actual.blue() - expected.blue()) <= tolerance;
}

}  // namespace uitest
