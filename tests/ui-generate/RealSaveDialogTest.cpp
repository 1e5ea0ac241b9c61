// The real save dialog as the command shows it: its title and filter, the suffix added
// to a bare name, and the one question before a new file is created.

#include "GenerateCommand.h"
#include "GenerateTestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

TEST(RealSaveDialog, ShowsHtmlDocumentsAddsTheSuffixAndAsksOnceBeforeCreating)
{
    QTemporaryDir pages;
    ASSERT_TRUE(pages.isValid());
    qv::SetDialogs(nullptr);  // the real boxes

    QString title;
    QString filterShown;
    QStringList filterPatterns;
    QStringList questions;
    int dialogsSeen = 0;
    QTimer user;
    user.setInterval(20);
    QObject::connect(&user, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* files = qobject_cast<QFileDialog*>(modal); files && files->isVisible()) {
            ++dialogsSeen;
            title = files->windowTitle();
            if (auto* combo = files->findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
                filterShown = combo->currentText();
            filterPatterns = files->nameFilters();
            // Typed as a name without its suffix, through the dialog's own interface,
            // which native dialogs have too.
            files->setDirectory(pages.path());
            files->selectFile(QStringLiteral("album"));
            QMetaObject::invokeMethod(files, "accept");
        } else if (auto* box = qobject_cast<QMessageBox*>(modal); box && box->isVisible()) {
            questions << box->text();
            box->button(QMessageBox::Yes)->click();
        }
    });
    user.start();

    qv::SaveDialogRequest request = qv::DefaultSaveDialog();
    const std::optional<QString> chosen = qv::AskPagePath(nullptr, request);
    user.stop();

    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, pages.filePath("album.html"));
    EXPECT_EQ(dialogsSeen, 1);
    EXPECT_EQ(title, "Place to put the HTML and pictures");
    EXPECT_EQ(filterShown, "HTML documents (*.html)");
    ASSERT_EQ(filterPatterns.size(), 1);
    EXPECT_TRUE(filterPatterns[0].endsWith("(*.html *.htm)"));
    ASSERT_EQ(questions.size(), 1) << "asked once, by the command, not again by the dialog";
    EXPECT_TRUE(questions[0].contains("album.html"));
    EXPECT_EQ(request.InitialPath, *chosen);
    EXPECT_TRUE(uitest::FilesIn(pages.path()).isEmpty());
}

}  // namespace
