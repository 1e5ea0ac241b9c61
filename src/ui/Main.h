#pragma once
// The main window: folder and file lists to browse pictures, the selection list with a
// caption box, the 185 x 185 display box with its "Scaled" switch, the pop-up menu that
// deletes or renames files, the panel with the HTML text above and below the photos,
// and the Generate button.
//
// The class and control names are the window's fixed names, which tests and documents
// use; what each stands for:
//   TForm1 / Form1      the main window                 DisplayImage      the 185 x 185 display box
//   InputFilesList      the folder's JPEG files          DirectoryListBox  the folder list above it
//   SelectedFilesList   "Selected Images", the list      CaptionEdit       the caption of the selected entry
//                       control of SelectionList         ScaledCheck       "Scaled"
//   Label1              "Caption:"                      Label2            "Selected Images"
//   Label3, Label4      "Above the photos:", "Below the photos:" (in MemoPanel)
//   MemoPanel           the panel with the two HTML editors; Panel2 marks where the table goes
//   PrelimMemo          the HTML above the photos        EndMemo           the HTML below them
//   FileListPopup       the file list's menu: DeleteImage1 "Delete Image", RenameImage1 "Rename Image",
//                       AddAllImages1 "Add All Images"
//   SelectionPopup      the menu of "Selected Images": OpenPage1 "Open page...", MoveUp1 "Move Up",
//                       MoveDown1 "Move Down", SortByName1 "Sort by Name", SortByDate1 "Sort by Date Taken",
//                       CaptionsFromPhotos1 "Captions from Photos"
//   SaveDialog1         the settings of the page's save dialog
//   GenerateButton, ViewHTMLButton, MemoOKButton   "Generate", "View HTML", "OK"
//
// Pictures are loaded, checked and made into the box's views by the window's
// PictureLoader on worker threads; the handlers only ask for them and place them.
//
// The selection with its captions and the two HTML texts are the user's work: a page
// read back (Open page) or generated holds them, and the window asks before it lets go
// of work that no page holds yet (closing, opening another page).

#include "Dialogs.h"
#include "FolderList.h"
#include "PageReader.h"
#include "PictureLoader.h"
#include "Selection.h"
#include "SelectionList.h"
#include "ThumbnailCache.h"
#include "Trash.h"

#include <QTimer>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QFrame;
class QImage;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace qv {

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // The controls, in the order they are declared; each widget's objectName is its name.
    QLabel* DisplayImage;
    TFileListBox* InputFilesList;
    QPushButton* GenerateButton;
    SaveDialogRequest SaveDialog1;
    QCheckBox* ScaledCheck;
    QLabel* Label1;
    QLineEdit* CaptionEdit;
    TSelectionListBox* SelectedFilesList;
    QMenu* FileListPopup;
    QAction* DeleteImage1;
    QAction* RenameImage1;
    QAction* AddAllImages1;
    QMenu* SelectionPopup;
    QAction* OpenPage1;
    QAction* MoveUp1;
    QAction* MoveDown1;
    QAction* SortByName1;
    QAction* SortByDate1;
    QAction* CaptionsFromPhotos1;
    TDirectoryListBox* DirectoryListBox;
    QLabel* Label2;
    QFrame* MemoPanel;
    QPlainTextEdit* PrelimMemo;
    QPlainTextEdit* EndMemo;
    QLabel* Label3;
    QLabel* Label4;
    QLabel* Panel2;
    QPushButton* ViewHTMLButton;
    QPushButton* MemoOKButton;

    // Shown while pictures are being added: "Adding k of n", a bar and a button that
    // cancels the adds not finished yet. Below the caption box, under MemoPanel.
    QFrame* AddingPanel;
    QLabel* AddingLabel;
    QProgressBar* AddingBar;
    QPushButton* AddingCancelButton;

    // The size of the display box.
    static constexpr int DisplaySize = 185;

    // The views the box has shown, under their memory budget.
    const PictureCache& Cache() const { return loader_->Cache(); }
    // Where pictures are loaded and the box's views made.
    PictureLoader& Loader() { return *loader_; }

    // Adds a file as a double-click in the file list does, from any folder: the folder
    // and the bare name as the file system spells them (bytes, not always UTF-8). The
    // entry comes once the picture has loaded and decoded, after those asked for before.
    void AddFile(const std::string& folder, const std::string& name);
    void AddFile(const QString& folder, const QString& name);

    // Reads a page written by Quiltview back into the window, as "Open page..." does once
    // a page is chosen: the selection, captions, HTML texts, settings and the path the
    // save dialog offers. The pictures come from the page's folder; the window changes
    // only once every one has loaded. A page or picture that cannot be read is reported
    // and nothing changes.
    void OpenPage(const std::string& path);
    // Whether an open is waiting for its pictures.
    bool Opening() const { return opening_.has_value(); }

    // Whether the selection, a caption or an HTML text has changed since the last page
    // was generated or read back (or, before either, since the window opened).
    bool HasUnsavedChanges() const;

    // The thumbnails kept between runs (null when turned off).
    ThumbnailCache* Thumbnails() const { return thumbnails_.get(); }

    // How "Delete Image" moves a file to the desktop's trash; tests put in a file system
    // without a trash, or a trash that fails.
    std::function<TrashOutcome(const std::string&)> TrashFile = MoveToTrash;

    // The window's designed size, which is also its least.
    static constexpr int DesignedWidth = 536, DesignedHeight = 348;

public slots:
    void InputFilesListDblClick();
    void InputFilesListKeyPress(QChar key);
    void SelectedFilesListClick();
    void ScaledCheckClick();
    void SelectedFilesListDblClick();
    void CaptionEditChange();
    void DeleteImage1Click();
    void RenameImage1Click();
    void ViewHTMLButtonClick();
    void MemoOKButtonClick();
    void GenerateButtonClick();
    void AddAllImages1Click();
    void OpenPage1Click();
    void MoveUp1Click();
    void MoveDown1Click();
    void SortByName1Click();
    void SortByDate1Click();
    // Fills each empty caption with the description its photo carries (CaptionFromPhoto).
    void CaptionsFromPhotos1Click();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    // What the user's work is made of, to tell whether it has changed.
    struct Document {
        std::vector<std::string> Names;
        std::vector<const TJPEGPic*> Pictures;
        std::vector<std::string> Captions;
        QString Header;
        QString Footer;
        bool operator==(const Document&) const = default;
    };
    struct PendingOpen {
        std::uint64_t Group = 0;
        std::string Path;
        OpenedPage Page;
    };

    void FormCreate();
    void FormDestroy();
    void BuildControls();
    void ConnectEvents();
    // Puts every control at its designed place, moved and grown by its share of the room
    // the window has beyond its designed size.
    void PlaceControls();
    // Runs a handler with the error box around it, then keeps the caption box enabled
    // exactly while an entry of the selection list is selected.
    void Handle(const std::function<void()>& handler);
    // Shows the selected entry (the first when none is) as the user asked for it.
    void ShowSelected();
    // Shows entry `index` in the box and its caption in the caption box.
    void ShowEntry(int index);
    void ShowCaption(const TJPEGPic& record);
    void ShowImage(const QImage& image);
    void ClearDisplay();
    void OpenFolder(const QString& folder);
    void AddDroppedFiles(const QList<QByteArray>& paths);
    void AddFiles(const std::vector<std::string>& names);
    void MoveEntry(int from, int to);
    void SortEntries(SelectionOrder order);
    void UpdateSelectionCommands();

    Document CurrentDocument() const;
    // Runs the Generate command; true when it wrote the page.
    bool Generate();
    // When the work has unsaved changes, asks whether to generate the page first, let
    // the changes go, or stop; true to go on. The questions say before what, with
    // pictures to generate a page of and without.
    bool ConfirmLettingGo(const QString& generateFirst, const QString& withoutPictures);
    void PageLoaded(std::uint64_t group, const std::vector<std::shared_ptr<TJPEGPic>>& pictures);
    void PageFailed(std::uint64_t group, const std::exception_ptr& error);

    // What the loader hands back.
    void PictureAdded(const std::string& name, const std::shared_ptr<TJPEGPic>& picture, const QImage& naturalSize,
                      std::uint64_t askedAt);
    void PictureFailed(const std::exception_ptr& error);
    void ShowAddProgress();
    void CancelAdds();

    // The page's document: the pictures chosen, in order, with their captions.
    // SelectedFilesList shows it.
    Selection SelectionList;
    std::unique_ptr<PictureLoader> loader_;
    int handling_ = 0;  // handlers running, one inside another's box
    // Counts what the user has put into the box (an entry shown, the box cleared); an add
    // carries the count of when it was asked for.
    std::uint64_t shownByUser_ = 0;
    // A single add shows its progress only when it takes long enough to be noticed.
    QTimer addingDelay_;

    std::unique_ptr<ThumbnailCache> thumbnails_;
    // The work as the last page generated or read back holds it.
    Document saved_;
    // The quality of the page the selection was read back from, which the settings dialog
    // then starts at instead of 100; it follows the quality of each page generated since.
    std::optional<int> pageQuality_;
    std::optional<PendingOpen> opening_;
    std::uint64_t openings_ = 0;
};

// The main window, created at start-up and destroyed when the program ends.
extern TForm1* Form1;

}  // namespace qv
