// Adding and showing pictures while the work runs elsewhere: entries come in the order
// asked for whatever order the loading finishes in, a file that fails is reported in its
// turn and adds nothing, Cancel drops the adds not finished, the window goes on working
// meanwhile, only the latest click is shown, and what the box shows is byte for byte what
// the whole decoded picture gives.
//
// The loader's work is held back here and run by the test, one piece at a time in the
// order a case chooses, except in the last suite, where the real thread pool runs it.

#include "WindowHarness.h"

#include "Dialogs.h"
#include "FileNames.h"
#include "GeneratePage.h"
#include "JPEGImage.h"
#include "Kernels.h"
#include "PictureLoader.h"
#include "Resample.h"
#include "TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

using uitest::WindowHarness;

// Takes the loader's work instead of its thread pool; the test runs each piece when it
// chooses, on its own thread, as a worker would.
class HeldWork {
public:
    explicit HeldWork(qv::PictureLoader& loader) : loader_(loader)
    {
        loader_.SetRunner([this](std::function<void()> work, int priority) {
            pieces_.push_back(Piece{std::move(work), priority, false});
        });
    }
    ~HeldWork() { loader_.SetRunner(nullptr); }
    HeldWork(const HeldWork&) = delete;
    HeldWork& operator=(const HeldWork&) = delete;

    int Count() const { return static_cast<int>(pieces_.size()); }
    int Priority(int piece) const { return pieces_.at(static_cast<std::size_t>(piece)).Priority; }

    // Runs piece `piece` (numbered in the order the loader handed them over), then lets
    // the window take what it sent back.
    void Run(int piece)
    {
        Piece& p = pieces_.at(static_cast<std::size_t>(piece));
        ASSERT_FALSE(p.Done) << "piece " << piece << " ran already";
        p.Done = true;
        p.Work();
        QCoreApplication::processEvents();
    }
    void RunAll()
    {
        for (int i = 0; i < Count(); ++i)
            if (!pieces_[static_cast<std::size_t>(i)].Done)
                Run(i);
    }

private:
    struct Piece {
        std::function<void()> Work;
        int Priority;
        bool Done;
    };
    qv::PictureLoader& loader_;
    std::vector<Piece> pieces_;
};

const QColor Colours[] = {QColor(220, 40, 40),  QColor(40, 180, 60),  QColor(40, 60, 210),
                          QColor(230, 220, 40), QColor(200, 40, 200), QColor(40, 200, 200)};

constexpr int PictureWidth = 64, PictureHeight = 48;

QString NameOf(int i) { return QString("p%1.jpg").arg(i); }

void WritePictures(WindowHarness& h, int count)
{
    for (int i = 0; i < count; ++i)
        uitest::WritePicture(h.File(NameOf(i)), uitest::Solid(PictureWidth, PictureHeight, Colours[i]));
}

QStringList Names(std::initializer_list<int> indexes)
{
    QStringList names;
    for (int i : indexes)
        names << NameOf(i);
    return names;
}

// Drops files onto "Selected Images" as a file manager does; nothing is waited for.
void Drop(WindowHarness& h, const QStringList& names)
{
    QList<QUrl> urls;
    for (const QString& name : names)
        urls << QUrl::fromLocalFile(h.File(name));
    QMimeData data;
    data.setUrls(urls);
    QWidget* target = h.Form().SelectedFilesList->viewport();
    const QPointF at(target->width() / 2, target->height() / 2);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

// Mouse actions that do not wait for the loader.
void ClickRow(WindowHarness& h, int row)
{
    QListWidget* list = h.Form().SelectedFilesList;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
}

void DoubleClickRow(WindowHarness& h, int row)
{
    QListWidget* list = h.Form().SelectedFilesList;
    const QPoint at = list->visualItemRect(list->item(row)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

void ClickScaled(WindowHarness& h)
{
    QCheckBox* box = h.Form().ScaledCheck;
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2));
}

// What the box shows: "" for nothing, "p3" for picture 3 at natural size, "p3 scaled".
std::string Shown(WindowHarness& h)
{
    const QImage shown = h.Displayed();
    if (shown.isNull())
        return "";
    const bool scaled = shown.size() == QSize(185, 185);
    if (!scaled && shown.size() != QSize(PictureWidth, PictureHeight))
        return "a picture of another size";
    for (int i = 0; i < 6; ++i)
        if (uitest::Near(shown.pixelColor(shown.width() / 2, shown.height() / 2), Colours[i]))
            return "p" + std::to_string(i) + (scaled ? " scaled" : "");
    return "a picture of another colour";
}

// ---- order ----

struct OrderCase {
    const char* Name;
    std::vector<int> Finishing;  // the order the five loads finish in
};

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.Name; }

class FinishingOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(FinishingOrder, EntriesComeInTheOrderTheFilesWereDropped)
{
    WindowHarness h;
    WritePictures(h, 5);
    h.Start();
    qv::TForm1& form = h.Form();
    HeldWork work(form.Loader());
    Drop(h, Names({3, 0, 4, 1, 2}));
    ASSERT_EQ(work.Count(), 5);
    const std::vector<int> dropped = {3, 0, 4, 1, 2};

    EXPECT_TRUE(form.AddingPanel->isVisible());
    EXPECT_EQ(form.AddingLabel->text(), "Adding 1 of 5");
    std::set<int> finished;
    std::size_t handedOut = 0;
    for (int piece : GetParam().Finishing) {
        SCOPED_TRACE("after load " + std::to_string(piece) + " finished");
        work.Run(piece);
        finished.insert(piece);
        while (handedOut < dropped.size() && finished.count(static_cast<int>(handedOut)))
            ++handedOut;
        QStringList expected;
        for (std::size_t i = 0; i < handedOut; ++i)
            expected << NameOf(dropped[i]);
        EXPECT_EQ(h.Entries(), expected);
        // The box shows the last picture added, at natural size.
        EXPECT_EQ(Shown(h), handedOut ? "p" + std::to_string(dropped[handedOut - 1]) : "");
        if (handedOut < dropped.size()) {
            EXPECT_TRUE(form.AddingPanel->isVisible());
            EXPECT_EQ(form.AddingLabel->text(), QString("Adding %1 of 5").arg(handedOut + 1));
            EXPECT_EQ(form.AddingBar->value(), static_cast<int>(handedOut));
        }
    }
    EXPECT_FALSE(form.AddingPanel->isVisible());
    EXPECT_TRUE(form.Loader().Idle());
    EXPECT_EQ(form.SelectedFilesList->ItemIndex(), 4) << "the last added, which the box shows";
    EXPECT_TRUE(form.ScaledCheck->isEnabled());
    EXPECT_TRUE(form.GenerateButton->isEnabled());
    EXPECT_TRUE(h.Boxes().Errors.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Loading, FinishingOrder,
                         testing::Values(OrderCase{"AsAsked", {0, 1, 2, 3, 4}}, OrderCase{"Reversed", {4, 3, 2, 1, 0}},
                                         OrderCase{"Shuffled", {2, 0, 4, 1, 3}},
                                         OrderCase{"FirstLast", {1, 2, 3, 4, 0}}),
                         [](const testing::TestParamInfo<OrderCase>& c) { return std::string(c.param.Name); });

// ---- failures ----

// A stream whose scan is followed by a second scan header where its end should be: its
// rows (and so its top-left corner) decode, and decoding it whole fails at the end.
qvtest::Bytes FailingAtTheEnd(const qvtest::Bytes& stream)
{
    const long sos = qvtest::FindMarker(stream, 0xDA);
    const std::size_t sosLength = (std::size_t{stream.at(sos + 2)} << 8) | stream.at(sos + 3);
    const auto scanStart = stream.begin() + sos + 2 + static_cast<long>(sosLength);
    qvtest::Bytes damaged(stream.begin(), scanStart + (stream.end() - scanStart) * 3 / 4);
    damaged.insert(damaged.end(), stream.begin() + sos, scanStart);
    damaged.insert(damaged.end(), {0x00, 0x00, 0xFF, 0xD9});
    return damaged;
}

TEST(AddingMany, AFileThatFailsIsReportedInItsTurnAndAddsNothing)
{
    WindowHarness h;
    WritePictures(h, 3);
    uitest::WriteBytes(h.File("notes.jpg"), "just some notes, not a picture\n");
    uitest::WriteBytes(h.File("empty.jpg"), QByteArray());
    uitest::WriteFile(h.File("damaged.jpg"), FailingAtTheEnd(qvtest::MakeJpeg(400, 300, 5)));
    qv::TJPEGPic damaged;
    damaged.LoadFromFile(qv::NativePath(h.File("damaged.jpg")));
    qv::TBitmap whole;
    const std::string damagedError = qvtest::ErrorOf([&] { damaged.DecodeTo(whole); });
    ASSERT_FALSE(damagedError.empty());
    h.Start();
    qv::TForm1& form = h.Form();
    HeldWork work(form.Loader());

    const std::string folder = qv::NativePath(h.Dir());
    for (const char* name : {"p0.jpg", "notes.jpg", "p1.jpg", "empty.jpg", "gone.jpg", "damaged.jpg", "p2.jpg"})
        form.AddFile(folder, name);
    ASSERT_EQ(work.Count(), 7);

    // Everything after the first waits for it, failures too.
    for (int piece = 6; piece >= 1; --piece)
        work.Run(piece);
    EXPECT_TRUE(h.Entries().isEmpty());
    EXPECT_TRUE(h.Boxes().Errors.isEmpty());
    EXPECT_EQ(form.AddingLabel->text(), "Adding 1 of 7");

    work.Run(0);
    EXPECT_EQ(h.Entries(), Names({0, 1, 2}));
    EXPECT_EQ(h.Boxes().Errors,
              (QStringList{"notes.jpg: not a JPEG file (JPEG error #52)", "JPEG error #41.",
                           "Cannot open file " + h.Dir() + "/gone.jpg.",
                           qv::ErrorBoxText(QString::fromStdString(damagedError))}));
    EXPECT_EQ(Shown(h), "p2");
    EXPECT_FALSE(form.AddingPanel->isVisible());
    EXPECT_TRUE(form.Loader().Idle());
}

TEST(AddingMany, NothingFailingFirstLeavesTheButtonsDisabled)
{
    WindowHarness h;
    uitest::WriteBytes(h.File("notes.jpg"), "not a picture");
    uitest::WriteBytes(h.File("empty.jpg"), QByteArray());
    h.Start();
    qv::TForm1& form = h.Form();
    HeldWork work(form.Loader());
    Drop(h, {"notes.jpg", "empty.jpg"});
    work.Run(1);
    work.Run(0);
    EXPECT_TRUE(h.Entries().isEmpty());
    EXPECT_EQ(h.Boxes().Errors, (QStringList{"notes.jpg: not a JPEG file (JPEG error #52)", "JPEG error #41."}));
    EXPECT_FALSE(form.ScaledCheck->isEnabled());
    EXPECT_FALSE(form.GenerateButton->isEnabled());
    EXPECT_EQ(Shown(h), "");
}

// The same name twice: the second load is wasted, and nothing is added twice.
TEST(AddingMany, TheSameNameAskedForTwiceWhileLoadingComesInOnce)
{
    WindowHarness h;
    WritePictures(h, 2);
    h.Start();
    qv::TForm1& form = h.Form();
    HeldWork work(form.Loader());
    const std::string folder = qv::NativePath(h.Dir());
    form.AddFile(folder, "p0.jpg");
    form.AddFile(folder, "p1.jpg");
    form.AddFile(folder, "P0.JPG");  // no such file, but its name is taken by the time it comes
    work.RunAll();
    EXPECT_EQ(h.Entries(), Names({0, 1}));
    EXPECT_EQ(h.Boxes().Errors, QStringList{"Cannot open file " + h.Dir() + "/P0.JPG."})
        << "a file that does not load is reported, as a double-click after the first would";
}

// ---- cancel, and the window while adds are pending ----

TEST(AddingMany, CancelDropsTheAddsNotHandedOutAndTheWindowWorksMeanwhile)
{
    WindowHarness h;
    WritePictures(h, 6);
    h.Start();
    qv::TForm1& form = h.Form();
    HeldWork work(form.Loader());
    Drop(h, Names({0, 1, 2, 3, 4, 5}));
    work.Run(0);
    work.Run(1);
    work.Run(3);  // finished, but waits for 2
    EXPECT_EQ(h.Entries(), Names({0, 1}));
    EXPECT_EQ(form.AddingLabel->text(), "Adding 3 of 6");

    // Removing an entry, selecting and typing a caption all work while loads are pending.
    DoubleClickRow(h, 0);
    EXPECT_EQ(h.Entries(), Names({1}));
    EXPECT_EQ(form.SelectedFilesList->ItemIndex(), 0);
    EXPECT_EQ(Shown(h), "p1");
    QTest::keyClicks(form.CaptionEdit, "kept");
    EXPECT_EQ(form.SelectedFilesList->Picture(0).Caption, "kept");

    QTest::mouseClick(form.AddingCancelButton, Qt::LeftButton);
    EXPECT_FALSE(form.AddingPanel->isVisible());
    for (int piece : {2, 4, 5})
        work.Run(piece);
    EXPECT_EQ(h.Entries(), Names({1}));
    EXPECT_TRUE(form.Loader().Idle());
    EXPECT_TRUE(h.Boxes().Errors.isEmpty());

    // Adding again after a cancel starts afresh.
    form.AddFile(qv::NativePath(h.Dir()), "p3.jpg");
    work.Run(work.Count() - 1);
    EXPECT_EQ(h.Entries(), Names({1, 3}));
    EXPECT_EQ(form.SelectedFilesList->Picture(0).Caption, "kept");
}

// ---- a page's pictures, all or nothing ----

// A page of pictures 1 to 3 beside them, with captions "c1" to "c3".
QString MakePageOf123(WindowHarness& h)
{
    std::vector<std::unique_ptr<qv::TJPEGPic>> pictures;
    std::vector<qv::PageEntry> entries;
    for (int i = 1; i <= 3; ++i) {
        pictures.push_back(std::make_unique<qv::TJPEGPic>());
        pictures.back()->LoadFromFile(qv::NativePath(h.File(NameOf(i))));
        pictures.back()->Caption = "c" + std::to_string(i);
        entries.push_back({NameOf(i).toStdString(), pictures.back().get()});
    }
    qv::GeneratePage(qv::NativePath(h.File("page.html")), entries, "<HTML>\r\n<BODY>\r\n", {"</BODY>", "</HTML>"},
                     qv::PageSettings{});
    return h.File("page.html");
}

struct GroupCase {
    const char* Name;
    std::vector<int> Finishing;  // pieces: 0 a picture dropped before, 1 to 3 the page's
    bool SecondMissing;
    QStringList Entries;  // at the end
    QStringList Errors;
};

void PrintTo(const GroupCase& c, std::ostream* os) { *os << c.Name; }

class PageGroup : public testing::TestWithParam<GroupCase> {};

// The page's pictures load like any others, after the adds asked for before, but the
// window changes only once all of them are in; the first that fails is reported in its
// turn and the rest are dropped.
TEST_P(PageGroup, ThePageReplacesTheSelectionOnlyOnceAllItsPicturesAreIn)
{
    const GroupCase& c = GetParam();
    WindowHarness h;
    WritePictures(h, 4);
    const QString page = MakePageOf123(h);
    if (c.SecondMissing)
        QFile::remove(h.File(NameOf(2)));
    h.Start();
    qv::TForm1& form = h.Form();
    HeldWork work(form.Loader());
    Drop(h, Names({0}));
    form.OpenPage(qv::NativePath(page));
    ASSERT_EQ(work.Count(), 4);
    EXPECT_EQ(form.AddingLabel->text(), "Adding 1 of 4");

    bool droppedIn = false;
    for (std::size_t i = 0; i + 1 < c.Finishing.size(); ++i) {
        work.Run(c.Finishing[i]);
        droppedIn = droppedIn || c.Finishing[i] == 0;
        EXPECT_TRUE(form.Opening());
        EXPECT_EQ(h.Entries(), droppedIn ? Names({0}) : QStringList());
        EXPECT_TRUE(h.Boxes().Errors.isEmpty());
    }
    work.Run(c.Finishing.back());
    work.RunAll();  // what the failure dropped ends without a word

    EXPECT_FALSE(form.Opening());
    EXPECT_EQ(h.Entries(), c.Entries);
    QStringList errors;
    for (const QString& error : c.Errors)
        errors << error.arg(h.Dir());
    EXPECT_EQ(h.Boxes().Errors, errors);
    EXPECT_TRUE(form.Loader().Idle());
    EXPECT_FALSE(form.AddingPanel->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Loading, PageGroup,
    testing::Values(
        GroupCase{"InOrder", {0, 1, 2, 3}, false, Names({1, 2, 3}), {}},
        GroupCase{"PageFirstThenTheDroppedOne", {3, 1, 2, 0}, false, Names({1, 2, 3}), {}},
        GroupCase{
            "AMissingPictureAfterTheOthersFinished", {3, 1, 0, 2}, true, Names({0}), {"Cannot open file %1/p2.jpg."}},
        GroupCase{"AMissingPictureFirst", {2, 0, 1}, true, Names({0}), {"Cannot open file %1/p2.jpg."}}),
    [](const testing::TestParamInfo<GroupCase>& c) { return std::string(c.param.Name); });

TEST(PageGroup, CancelDropsTheOpenWithoutAWord)
{
    WindowHarness h;
    WritePictures(h, 4);
    const QString page = MakePageOf123(h);
    h.Start();
    qv::TForm1& form = h.Form();
    HeldWork work(form.Loader());
    Drop(h, Names({0}));
    work.Run(0);
    h.Boxes().AskAnswers = {1};  // let the picture added go
    form.OpenPage(qv::NativePath(page));
    work.Run(1);
    ASSERT_TRUE(form.AddingPanel->isVisible());
    QTest::mouseClick(form.AddingCancelButton, Qt::LeftButton);
    EXPECT_FALSE(form.Opening());
    work.RunAll();
    EXPECT_EQ(h.Entries(), Names({0}));
    EXPECT_TRUE(h.Boxes().Errors.isEmpty());
    EXPECT_TRUE(form.Loader().Idle());
}

TEST(AddingMany, ASingleAddShowsItsProgressOnlyOnceItTakesAWhile)
{
    WindowHarness h;
    WritePictures(h, 1);
    h.Start();
    qv::TForm1& form = h.Form();
    HeldWork work(form.Loader());
    form.AddFile(qv::NativePath(h.Dir()), "p0.jpg");
    EXPECT_FALSE(form.AddingPanel->isVisible()) << "most single adds are over before it could be read";
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.AddingPanel->isVisible(); }, 5000));
    EXPECT_EQ(form.AddingLabel->text(), "Adding 1 of 1");
    work.Run(0);
    EXPECT_FALSE(form.AddingPanel->isVisible());
}

// ---- the latest click ----

struct ClickCase {
    const char* Name;
    std::vector<int> Finishing;  // the order the views of the three clicks finish in
};

void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.Name; }

class LatestClick : public testing::TestWithParam<ClickCase> {};

TEST_P(LatestClick, OnlyTheLastClickedEntryIsShown)
{
    WindowHarness h;
    WritePictures(h, 3);
    h.Start();
    qv::TForm1& form = h.Form();
    HeldWork work(form.Loader());
    Drop(h, Names({0, 1, 2}));
    work.RunAll();
    ASSERT_EQ(h.Entries(), Names({0, 1, 2}));
    ASSERT_EQ(Shown(h), "p2");
    const int adds = work.Count();

    // Ticking "Scaled" selects and shows the first entry; then two more clicks, each
    // before the view of the one before is ready.
    ClickScaled(h);
    ClickRow(h, 1);
    ClickRow(h, 2);
    ASSERT_EQ(work.Count(), adds + 3);
    EXPECT_GT(work.Priority(adds), work.Priority(0)) << "a view goes ahead of adds waiting";
    // The caption box follows the selection at once.
    EXPECT_EQ(form.SelectedFilesList->ItemIndex(), 2);
    EXPECT_TRUE(form.CaptionEdit->isEnabled());

    bool lastDone = false;
    for (int view : GetParam().Finishing) {
        SCOPED_TRACE("after the view of click " + std::to_string(view) + " finished");
        work.Run(adds + view);
        lastDone = lastDone || view == 2;
        EXPECT_EQ(Shown(h), lastDone ? "p2 scaled" : "p2");
    }
    EXPECT_TRUE(form.Loader().Idle());
    EXPECT_TRUE(h.Boxes().Errors.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Showing, LatestClick,
                         testing::Values(ClickCase{"InOrder", {0, 1, 2}}, ClickCase{"NewestFirst", {2, 1, 0}},
                                         ClickCase{"NewestInTheMiddle", {1, 2, 0}}),
                         [](const testing::TestParamInfo<ClickCase>& c) { return std::string(c.param.Name); });

TEST(LatestClick, AnAddHandedOutAfterAClickIsWhatTheBoxShows)
{
    WindowHarness h;
    WritePictures(h, 3);
    h.Start();
    qv::TForm1& form = h.Form();
    HeldWork work(form.Loader());
    Drop(h, Names({0, 1}));
    work.RunAll();
    ClickScaled(h);  // the view of entry 1, the one on show, scaled, is asked for
    Drop(h, Names({2}));
    const int view = work.Count() - 2, add = work.Count() - 1;
    work.Run(add);
    EXPECT_EQ(form.SelectedFilesList->ItemIndex(), 2) << "the new entry is the one on show";
    work.Run(view);
    EXPECT_EQ(Shown(h), "p1") << "the click came before the add: its view is not wanted any more";
    work.RunAll();
    EXPECT_EQ(Shown(h), "p2 scaled");
    // Selecting the entry again asks for its view again.
    ClickRow(h, 1);
    ClickRow(h, 0);
    work.RunAll();
    EXPECT_EQ(Shown(h), "p0 scaled");
    EXPECT_TRUE(form.Loader().Idle());
}

// A click made while adds run comes after them, as it would have when each add held the
// window until it was done: the entry clicked keeps the box.
TEST(LatestClick, AnEntryShownWhileAddsArePendingKeepsTheBox)
{
    WindowHarness h;
    WritePictures(h, 4);
    h.Start();
    qv::TForm1& form = h.Form();
    HeldWork work(form.Loader());
    Drop(h, Names({0, 1, 2}));
    work.Run(0);
    work.Run(1);
    EXPECT_EQ(Shown(h), "p1");
    ClickRow(h, 0);
    EXPECT_EQ(Shown(h), "p0");
    work.Run(2);
    EXPECT_EQ(h.Entries(), Names({0, 1, 2}));
    EXPECT_EQ(Shown(h), "p0");
    EXPECT_EQ(form.SelectedFilesList->ItemIndex(), 0);
    // An add asked for after the click selects and shows its entry.
    Drop(h, Names({3}));
    work.RunAll();
    EXPECT_EQ(Shown(h), "p3");
    EXPECT_EQ(form.SelectedFilesList->ItemIndex(), 3);
}

TEST(LatestClick, RemovingTheEntryWhoseViewIsOnItsWayShowsTheNextOne)
{
    WindowHarness h;
    WritePictures(h, 3);
    h.Start();
    qv::TForm1& form = h.Form();
    HeldWork work(form.Loader());
    Drop(h, Names({0, 1, 2}));
    work.RunAll();
    ClickScaled(h);  // entry 0, scaled, on its way
    const int first = work.Count() - 1;
    DoubleClickRow(h, 0);  // removed: entry 1 takes its place and is asked for
    ASSERT_EQ(h.Entries(), Names({1, 2}));
    work.Run(first);
    EXPECT_EQ(Shown(h), "p2");
    work.RunAll();
    EXPECT_EQ(Shown(h), "p1 scaled");
    EXPECT_EQ(form.Cache().Views(), 3u) << "the corners of 1 and 2 and the scaled 1; nothing of 0";
}

// ---- the box's pixels ----

struct Kind {
    const char* Name;
    int Width, Height;
    std::vector<std::string> CjpegArgs;
};

const Kind Kinds[] = {
    {"4:2:0", 517, 389, {"-sample", "2x2"}}, {"4:2:2", 403, 259, {"-sample", "2x1"}},
    {"4:4:4", 389, 211, {"-sample", "1x1"}}, {"progressive", 471, 353, {"-progressive"}},
    {"grayscale", 299, 207, {"-grayscale"}}, {"restart markers", 413, 287, {"-restart", "1"}},
    {"narrower than the box", 97, 403, {}},  {"smaller than the box", 53, 41, {}},
};

// Compares what the box shows with a bitmap, pixel by pixel.
int Differing(const QImage& shown, const qv::TBitmap& expected)
{
    if (shown.width() != expected.Width() || shown.height() != expected.Height())
        return -1;
    int differing = 0;
    for (int y = 0; y < expected.Height(); ++y)
        for (int x = 0; x < expected.Width(); ++x) {
            const std::uint8_t* p = expected.ScanLine(y) + 3 * x;
            differing += shown.pixelColor(x, y) != QColor(p[2], p[1], p[0]) ? 1 : 0;
        }
    return differing;
}

class ShownBytes : public testing::TestWithParam<const char*> {};

TEST_P(ShownBytes, AreTheWholeDecodingsAtNaturalSizeAndScaled)
{
    QV_REQUIRE_REFERENCE_TOOLS();
    // With a budget of 0 nothing is kept, so every showing is made anew on a worker.
    const qvtest::ScopedEnv budget("QUILTVIEW_CACHE_MB", GetParam());
    WindowHarness h;
    qvtest::TempDir scratch;
    for (std::size_t i = 0; i < std::size(Kinds); ++i) {
        const Kind& k = Kinds[i];
        const std::string made = qvtest::MakeJpegWithCjpeg(scratch, "k" + std::to_string(i),
                                                           qvtest::MakePattern(k.Width, k.Height, 30 + i), k.CjpegArgs);
        uitest::WriteFile(h.File(QString("k%1.jpg").arg(i)), qvtest::ReadBytes(made));
    }
    h.Start();
    for (std::size_t i = 0; i < std::size(Kinds); ++i) {
        SCOPED_TRACE(Kinds[i].Name);
        const QString name = QString("k%1.jpg").arg(i);
        qv::TJPEGPic picture;
        picture.LoadFromFile(qv::NativePath(h.File(name)));
        qv::TBitmap whole;
        picture.DecodeTo(whole);
        qv::TBitmap corner(std::min(whole.Width(), 185), std::min(whole.Height(), 185));
        for (int y = 0; y < corner.Height(); ++y)
            std::copy_n(whole.ScanLine(y), 3 * corner.Width(), corner.ScanLine(y));
        qv::TBitmap scaled(185, 185);
        qv::ResampleBitmap(whole, scaled, qv::HermiteKernel, 3.0f);

        h.AddFile(name);
        EXPECT_EQ(Differing(h.Displayed(), corner), 0) << "just added";
        const int row = static_cast<int>(i);
        h.ClickEntry(row);
        EXPECT_EQ(Differing(h.Displayed(), corner), 0) << "clicked";
        h.ToggleScaled();
        EXPECT_EQ(Differing(h.Displayed(), scaled), 0) << "scaled";
        h.ClickEntry(row);
        EXPECT_EQ(Differing(h.Displayed(), scaled), 0) << "scaled again";
        h.ToggleScaled();
        EXPECT_EQ(Differing(h.Displayed(), corner), 0) << "natural size again";
    }
    EXPECT_TRUE(h.Boxes().Errors.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Budgets, ShownBytes, testing::Values("0", "512"),
                         [](const testing::TestParamInfo<const char*>& c) {
                             return std::string("CacheMiB") + c.param;
                         });

}  // namespace
