#include "WindowHarness.h"

#include "JPEGImage.h"

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace uitest {

void WritePicture(const QString& path, const qv::TBitmap& pixels, int quality)
{
    qv::TJPEGImage picture;
    picture.Assign(pixels);
    picture.SetCompressionQuality(quality);
    picture.SaveToFile(QFile::encodeName(path).toStdString());
}

qv::TBitmap Solid(int width, int height, QColor colour)
{
    qv::TBitmap bitmap(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            row[3 * x + 0] = static_cast<std::uint8_t>(colour.blue());
            row[3 * x + 1] = static_cast<std::uint8_t>(colour.green());
            row[3 * x + 2] = static_cast<std::uint8_t>(colour.red());
        }
    }
    return bitmap;
}

void WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

bool Near(QColor actual, QColor expected, int tolerance)
{
    return std::abs(actual.red() - expected.red()) <= tolerance &&
        std::abs(actual.green() - expected.green()) <= tolerance &&
        std::abs(actual.blue() - expected.blue()) <= tolerance;
}

// ---- boxes ----

bool FakeDialogs::AskYesNo(QWidget*, const QString& title, const QString& text)
{
    Calls.push_back({QStringLiteral("yesno"), title, text});
    if (YesNoAnswers.empty())
        return false;
    const bool answer = YesNoAnswers.front();
    YesNoAnswers.pop_front();
    return answer;
}

std::optional<QString> FakeDialogs::InputBox(QWidget*, const QString& title, const QString& prompt, int maxLength)
{
    Calls.push_back({QStringLiteral("input"), title, prompt, maxLength});
    if (InputAnswers.empty() || !InputAnswers.front()) {
        if (!InputAnswers.empty())
            InputAnswers.pop_front();
        return std::nullopt;
    }
    const QString answer = *InputAnswers.front();
    InputAnswers.pop_front();
    return answer;
}

std::optional<QString> FakeDialogs::SaveFileName(QWidget*, const qv::SaveDialogRequest& request)
{
    Calls.push_back({QStringLiteral("save"), request.Title, request.InitialPath});
    if (SaveAnswers.empty() || !SaveAnswers.front()) {
        if (!SaveAnswers.empty())
            SaveAnswers.pop_front();
        return std::nullopt;
    }
    const QString answer = *SaveAnswers.front();
    SaveAnswers.pop_front();
    return answer;
}

int FakeDialogs::Exec(QDialog& dialog)
{
    Calls.push_back({QStringLiteral("exec"), dialog.windowTitle(), QString()});
    if (ExecResults.empty())
        return QDialog::Rejected;
    const int result = ExecResults.front();
    ExecResults.pop_front();
    return result;
}

void FakeDialogs::ShowError(QWidget*, const QString& message)
{
    Calls.push_back({QStringLiteral("error"), QString(), message});
    Errors.push_back(message);
}

bool FakeDialogs::ShowInfoWithAction(QWidget*, const QString& title, const QString& text, const QString&)
{
    Calls.push_back({QStringLiteral("info"), title, text});
    return false;
}

int FakeDialogs::CountOf(const QString& kind) const
{
    int count = 0;
    for (const Call& call : Calls)
        count += call.Kind == kind ? 1 : 0;
    return count;
}

// ---- the window ----

WindowHarness::WindowHarness() : oldCwd_(QDir::currentPath())
{
    if (!dir_.isValid())
        throw std::runtime_error("no temporary folder");
    QDir::setCurrent(dir_.path());
    qv::SetDialogs(&dialogs_);
}

WindowHarness::~WindowHarness()
{
    form_.reset();
    qv::SetDialogs(nullptr);
    QDir::setCurrent(oldCwd_);
}

void WindowHarness::Start()
{
    form_ = std::make_unique<qv::TForm1>();
    form_->show();
    if (!QTest::qWaitForWindowExposed(form_.get()))
        throw std::runtime_error("the window was not shown");
}

namespace {

QListWidgetItem* FindItem(QListWidget* list, const QString& text)
{
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text() == text)
            return list->item(i);
    throw std::runtime_error("no entry " + text.toStdString() + " in " + list->objectName().toStdString());
}

QPoint CentreOf(QListWidget* list, QListWidgetItem* item)
{
    list->scrollToItem(item);
    return list->visualItemRect(item).center();
}

QStringList Texts(QListWidget* list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts.push_back(list->item(i)->text());
    return texts;
}

}  // namespace

void WindowHarness::ClickFile(const QString& name)
{
    QListWidget* list = form_->InputFilesList;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, CentreOf(list, FindItem(list, name)));
}

void WindowHarness::AddFile(const QString& name)
{
    QListWidget* list = form_->InputFilesList;
    const QPoint at = CentreOf(list, FindItem(list, name));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

void WindowHarness::AddFileByEnter(const QString& name)
{
    ClickFile(name);
    QTest::keyClick(form_->InputFilesList, Qt::Key_Return);
}

void WindowHarness::PressEnterInFileList() { QTest::keyClick(form_->InputFilesList, Qt::Key_Return); }

void WindowHarness::ClickEntry(int index)
{
    QListWidget* list = form_->SelectedFilesList;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, CentreOf(list, list->item(index)));
}

void WindowHarness::RemoveEntry(int index)
{
    QListWidget* list = form_->SelectedFilesList;
    const QPoint at = CentreOf(list, list->item(index));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

void WindowHarness::DoubleClickSelectionBlank()
{
    QWidget* viewport = form_->SelectedFilesList->viewport();
    const QPoint at(viewport->width() / 2, viewport->height() - 4);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
}

void WindowHarness::ToggleScaled()
{
    QCheckBox* box = form_->ScaledCheck;
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

void WindowHarness::TypeCaption(const QString& text) { QTest::keyClicks(form_->CaptionEdit, text); }

void WindowHarness::OpenFolder(const QString& entryText)
{
    QListWidget* list = form_->DirectoryListBox;
    const QPoint at = CentreOf(list, FindItem(list, entryText));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

void WindowHarness::Click(QWidget* widget) { QTest::mouseClick(widget, Qt::LeftButton); }

QStringList WindowHarness::Entries() { return Texts(form_->SelectedFilesList); }
QStringList WindowHarness::Files() { return Texts(form_->InputFilesList); }
QStringList WindowHarness::Folders() { return Texts(form_->DirectoryListBox); }

QImage WindowHarness::Displayed()
{
    const QPixmap pixmap = form_->DisplayImage->pixmap();
    return pixmap.isNull() ? QImage() : pixmap.toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace uitest
