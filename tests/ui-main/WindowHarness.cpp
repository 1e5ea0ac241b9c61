/*
 * Drives a real main window with synthetic mouse and key events and reads its lists and picture
 * back as plain values. Constructing the harness moves the process into a scratch folder, and
 * Start() must come next because every action and state getter dereferences the form it creates.
 * Actions look a row up, turn it into a viewport point and click there, and those that can change
 * the picture then block until the loader is idle. The working folder and XDG_DATA_HOME are
 * process-wide, so two harnesses alive together would disturb each other.
 */
#include "WindowHarness.h"

#include "JPEGImage.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPixmap>
#include <QTimer>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

namespace uitest {

// A modal box keeps trigger() inside a nested event loop, so the action has to run from a timer
// that this loop still serves. The action must close the box, or a blocking trigger never returns.
void WhenBoxOpens(const std::function<void(QWidget*)>& action, const std::function<void()>& trigger)
{
    bool done = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* box = QApplication::activePopupWidget();
        if (!box)
            box = QApplication::activeModalWidget();
        if (!box || done)
            return;
        // Set before the action runs, since the action may spin the event loop itself and must not
        // be started twice.
        done = true;
        poll.stop();
        action(box);
    });
    poll.start();
    trigger();
    EXPECT_TRUE(done) << "no box opened";
}

const QString& TrashHome()
{
    static const QTemporaryDir home;
    // The static initialiser runs once per process, so later harnesses share the same trash
    // folder.
    static const QString path = [] {
        ::setenv("XDG_DATA_HOME", QFile::encodeName(home.path()).constData(), 1);
        return home.path();
    }();
    return path;
}

// ---- the window ----

WindowHarness::WindowHarness() : oldCwd_(QDir::currentPath())
{
    TrashHome();
    if (!dir_.isValid())
        throw std::runtime_error("no temporary folder");
    QDir::setCurrent(dir_.path());
}

WindowHarness::~WindowHarness()
{
    // The window goes first, while its scratch folder is still current. The working folder is
    // restored before dir_ is destroyed, so the process does not sit in a folder being deleted.
    form_.reset();
    QDir::setCurrent(oldCwd_);
}

void WindowHarness::Start()
{
    form_ = std::make_unique<qv::TForm1>();
    form_->show();
    if (!QTest::qWaitForWindowExposed(form_.get()))
        throw std::runtime_error("the window was not shown");
}

void WindowHarness::Activate()
{
    form_->activateWindow();
    if (!QTest::qWaitForWindowActive(form_.get()))
        throw std::runtime_error("the window did not become active");
}

namespace {

// Matches the whole text exactly and returns the first of equal rows; a missing row throws instead
// of yielding null.
QListWidgetItem* FindItem(QListWidget* list, const QString& text)
{
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->text() == text)
            return list->item(i);
    throw std::runtime_error("no entry " + text.toStdString() + " in " + list->objectName().toStdString());
}

QPoint CentreOf(QListWidget* list, QListWidgetItem* item)
{
    // Scrolling comes first because visualItemRect() is relative to the viewport, and an
    // off-screen row would give a point that no click can reach.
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
    WaitForLoader();
}

void WindowHarness::AddFileByEnter(const QString& name)
{
    ClickFile(name);
    QTest::keyClick(form_->InputFilesList, Qt::Key_Return);
    WaitForLoader();
}

void WindowHarness::PressEnterInFileList()
{
    QTest::keyClick(form_->InputFilesList, Qt::Key_Return);
    WaitForLoader();
}

void WindowHarness::ClickEntry(int index)
{
    // The index must lie between 0 and count() - 1, as there is no lookup that throws here.
    QListWidget* list = form_->SelectedFilesList;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, CentreOf(list, list->item(index)));
    WaitForLoader();
}

void WindowHarness::RemoveEntry(int index)
{
    QListWidget* list = form_->SelectedFilesList;
    const QPoint at = CentreOf(list, list->item(index));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    WaitForLoader();
}

void WindowHarness::DoubleClickSelectionBlank()
{
    QWidget* viewport = form_->SelectedFilesList->viewport();
    // Four pixels above the bottom edge, so a 200 by 100 viewport gives (100, 96). This is blank
    // only while the rows end above that point.
    const QPoint at(viewport->width() / 2, viewport->height() - 4);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, at);
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, at);
    WaitForLoader();
}

void WindowHarness::ToggleScaled()
{
    QCheckBox* box = form_->ScaledCheck;
    // Aims near the left edge, because a check box reacts on its indicator and label, not across
    // its full width.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
    WaitForLoader();
}

void WindowHarness::WaitForLoader() { EXPECT_TRUE(uitest::WaitForLoader(*form_)) << "the loader did not finish"; }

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
    // One fixed pixel format lets tests compare images directly; no picture gives a null QImage.
    return pixmap.isNull() ? QImage() : pixmap.toImage().convertToFormat(QImage::Format_RGB32);
}

}  // namespace uitest
