/*
 * Plays the user for dialog tests and prepares the files they compare. The fake boxes log each
 * question, save request, error or info message, and take scripted answers from the front of a
 * queue where one exists. Modal dialogs are really shown, then driven by a callback or a click,
 * with key events available for typing. Fixtures flow from a seeded bitmap through the JPEG
 * encoder to disk, and from there into a selection or an expected thumbnail.
 */
#include "UiSupport.h"

#include "Thumbnail.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include <stdexcept>

namespace uitest {

bool FakeDialogs::AskYesNo(QWidget*, const QString& title, const QString& text)
{
    Questions << title + "|" + text;
    if (YesNoAnswers.empty())
        return true;
    const bool answer = YesNoAnswers.front();
    YesNoAnswers.pop_front();
    return answer;
}

std::optional<QString> FakeDialogs::InputBox(QWidget*, const QString&, const QString&, int) { return std::nullopt; }

std::optional<QString> FakeDialogs::SaveFileName(QWidget*, const qv::SaveDialogRequest& request)
{
    SaveRequests.push_back(request);
    if (SaveAnswers.empty())
        return std::nullopt;
    // Moved out before pop_front, which destroys the element.
    const std::optional<QString> answer = std::move(SaveAnswers.front());
    SaveAnswers.pop_front();
    return answer;
}

// No modal loop runs here, so the action or the click must finish its work before it returns. An
// exception from ShowAndActivate passes straight to the caller.
int FakeDialogs::Exec(QDialog& dialog)
{
    ++Shown;
    // Clears the result of an earlier showing, so a dialog that is merely hidden counts as
    // cancelled.
    dialog.setResult(QDialog::Rejected);
    ShowAndActivate(dialog);
    if (DialogAction) {
        DialogAction(dialog);
    } else if (auto* ok = dialog.findChild<QPushButton*>(QStringLiteral("BitBtn1"))) {
        QTest::mouseClick(ok, Qt::LeftButton);
    }
    // Still open if the click was refused or the action left it so; reject() then makes the result
    // Rejected.
    if (dialog.isVisible())
        dialog.reject();
    return dialog.result();
}

void FakeDialogs::ShowError(QWidget*, const QString& message)
{
    Errors << message;
    ErrorThreads.push_back(QThread::currentThread());
}

bool FakeDialogs::ShowInfoWithAction(QWidget*, const QString& title, const QString& text, const QString&)
{
    Infos << title + "|" + text;
    return ChooseInfoAction;
}

Bytes ReadFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    const QByteArray data = file.readAll();
    return Bytes(data.begin(), data.end());
}

std::string ReadText(const QString& path)
{
    const Bytes bytes = ReadFile(path);
    return std::string(bytes.begin(), bytes.end());
}

void WriteFile(const QString& path, const Bytes& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
}

QStringList FilesIn(const QString& folder)
{
    // Hidden and system files are listed too, so a stray one shows up in a comparison.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

qv::TBitmap Pattern(int width, int height, unsigned seed)
{
    qv::TBitmap bitmap(width, height);
    // Unsigned arithmetic wraps, so a seed gives the same noise on each run.
    unsigned noise = seed * 2654435761u + 1;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            noise = noise * 1103515245u + 12345u;
            const int n = static_cast<int>((noise >> 16) & 15);
            // max() avoids dividing by zero at width 1. The sum wraps at 256: width 256, x 255,
            // seed 1 gives 255 + 40 + n, stored as 39 + n for n up to 15.
            row[3 * x + 0] = static_cast<std::uint8_t>((x * 255 / std::max(1, width - 1) + seed * 40 + n) & 255);
            row[3 * x + 1] = static_cast<std::uint8_t>((y * 255 / std::max(1, height - 1) + seed * 90 + n) & 255);
            // Squares of 8 pixels: (8, 0) gives 200 + n, (8, 8) gives 40 + n. The peak of 215
            // needs no mask.
            row[3 * x + 2] = static_cast<std::uint8_t>(((x / 8 + y / 8) % 2 ? 200 : 40) + n);
        }
    }
    return bitmap;
}

void WriteJpeg(const QString& path, int width, int height, unsigned seed)
{
    qv::TJPEGImage image;
    image.Assign(Pattern(width, height, seed));
    image.SetCompressionQuality(90);
    image.Compress();
    image.SaveToFile(path.toStdString());
}

void Selection::Add(const QString& folder, const QString& name, const std::string& caption)
{
    auto picture = std::make_unique<qv::TJPEGPic>();
    picture->LoadFromFile(QDir(folder).filePath(name).toStdString());
    picture->Caption = caption;
    // The entry borrows the pointer, so it is taken before the move empties `picture`. The object
    // stays put when the vector grows, but the entry is valid only while Pictures holds it.
    Entries.push_back({name.toStdString(), picture.get()});
    Pictures.push_back(std::move(picture));
}

Bytes ExpectedThumbnail(const QString& picturePath, int quality)
{
    qv::TJPEGImage picture;
    picture.LoadFromFile(picturePath.toStdString());
    qv::TBitmap source;
    qv::TBitmap thumb;
    qv::TJPEGImage thumbPicture;
    qv::MakeThumbnail(picture, source, thumb, thumbPicture);
    qv::EncodeThumbnail(thumbPicture, quality);
    return thumbPicture.EncodedBytes();
}

void Key(QWidget* widget, int key, const QString& text)
{
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    // Delivered synchronously to this widget, whether or not it has the focus.
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &release);
}

void Type(QWidget* widget, const QString& text)
{
    for (const QChar c : text) {
        // Qt key codes for Latin letters and digits equal the uppercase character: 'a' gives 0x41,
        // Qt::Key_A, while the event text keeps the 'a'.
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
    if (!QTest::qWaitForWindowActive(&dialog, 2000))
        throw std::runtime_error("the dialog did not become active");
}

}  // namespace uitest
