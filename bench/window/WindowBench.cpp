// quiltview-window-bench: the real main window, offscreen, driven by QTest events on a real
// event loop, while the UI thread is watched for how long it stays busy in one stretch.
//
// 1. Forty photographs of 6000 x 4000 are dropped onto "Selected Images", clicked through
//    with "Scaled" on and off, and the settings dialog is opened: the longest time the UI
//    thread could not answer (a 1 ms timer's longest gap) is the figure.
// 2. Paired rounds on one 24 MP photograph (and a progressive copy of it), each round
//    measuring side by side: the decode floor (the picture's rows decoded and dropped),
//    a click to the picture shown scaled and at natural size (with the view cache off,
//    so each click makes its view), and Generate pressed to the settings dialog shown and
//    to its preview shown. The ratios to the floor of the same round are reported, with
//    the decoders' large blocks kept between pictures and, in the same rounds, with them
//    given back before every step (fresh memory for every picture).
//
// Photographs are made once with the speed table's generator and kept in
// $QUILTVIEW_BENCH_DIR/window (default /tmp/quiltview-speed/window).

#include "Dialogs.h"
#include "DisplayView.h"
#include "Generate.h"
#include "JPEGImage.h"
#include "JpegCodec.h"
#include "LargeBlocks.h"
#include "Main.h"
#include "PictureLoader.h"
#include "SyntheticPhoto.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest/QTest>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>
#include <time.h>

namespace {

using Clock = QElapsedTimer;

double Ms(qint64 nanoseconds) { return static_cast<double>(nanoseconds) / 1e6; }

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The middle half of the values: the quartiles.
std::pair<double, double> MiddleHalf(std::vector<double> values)
{
    if (values.empty())
        return {0, 0};
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return {values[n / 4], values[(3 * n) / 4 == n ? n - 1 : (3 * n) / 4]};
}

// ---- the photographs ----

std::string WorkDir()
{
    if (const char* dir = std::getenv("QUILTVIEW_BENCH_DIR"); dir && *dir)
        return std::string(dir) + "/window";
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/quiltview-speed/window";
}

// The same picture written as a progressive file, coefficient for coefficient (as
// jpegtran -progressive would), with libjpeg's standard progression.
void WriteProgressiveCopy(const std::string& from, const std::string& to)
{
    FILE* in = std::fopen(from.c_str(), "rb");
    const std::string temporary = to + ".part";
    FILE* out = std::fopen(temporary.c_str(), "wb");
    if (!in || !out) {
        std::fprintf(stderr, "cannot open %s or %s\n", from.c_str(), temporary.c_str());
        std::exit(1);
    }
    jpeg_decompress_struct source{};
    jpeg_compress_struct target{};
    jpeg_error_mgr sourceErrors{}, targetErrors{};
    source.err = jpeg_std_error(&sourceErrors);
    target.err = jpeg_std_error(&targetErrors);
    jpeg_create_decompress(&source);
    jpeg_create_compress(&target);
    jpeg_stdio_src(&source, in);
    jpeg_read_header(&source, TRUE);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&source);
    jpeg_copy_critical_parameters(&source, &target);
    jpeg_simple_progression(&target);
    jpeg_stdio_dest(&target, out);
    jpeg_write_coefficients(&target, coefficients);
    jpeg_finish_compress(&target);
    jpeg_finish_decompress(&source);
    jpeg_destroy_compress(&target);
    jpeg_destroy_decompress(&source);
    std::fclose(in);
    std::fclose(out);
    std::filesystem::rename(temporary, to);
}

struct Photos {
    std::string Folder;
    std::vector<std::string> Names;  // photo01.jpg ...
    std::string Progressive;         // the first photograph, progressive
};

Photos MakePhotos(int count)
{
    Photos photos;
    photos.Folder = WorkDir();
    std::filesystem::create_directories(photos.Folder);
    std::vector<qvbench::PhotoPlan> missing;
    for (int i = 0; i < count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "photo%02d.jpg", i + 1);
        photos.Names.push_back(name);
        if (!std::filesystem::exists(photos.Folder + "/" + name))
            missing.push_back({name, 6000, 4000, qvbench::LargePhotoPlan().Seed + static_cast<std::uint64_t>(i)});
    }
    if (!missing.empty()) {
        std::fprintf(stderr, "making %zu photographs of 6000 x 4000 in %s ...\n", missing.size(),
                     photos.Folder.c_str());
        std::atomic<std::size_t> next{0};
        std::vector<std::thread> workers;
        for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
            workers.emplace_back([&] {
                for (std::size_t i; (i = next++) < missing.size();)
                    qvbench::WriteSyntheticPhoto(missing[i], photos.Folder + "/" + missing[i].Name);
            });
        for (std::thread& w : workers)
            w.join();
    }
    photos.Progressive = "progressive.jpg";
    if (!std::filesystem::exists(photos.Folder + "/" + photos.Progressive))
        WriteProgressiveCopy(photos.Folder + "/" + photos.Names.front(), photos.Folder + "/" + photos.Progressive);
    return photos;
}

// ---- watching the UI thread ----

qint64 ThreadCpuNanoseconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<qint64>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A 1 ms timer on the UI thread. Between two of its ticks the thread was kept from
// answering: the CPU time it spent then is how long it was busy (the figure judged);
// the wall time between the ticks adds the time the system gave the CPU to others (the
// workers, other programs), shown beside it.
class BusyWatch : public QObject {
public:
    BusyWatch()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const qint64 now = clock_.nsecsElapsed();
            const qint64 cpu = ThreadCpuNanoseconds();
            if (cpu - lastCpu_ > longestBusy_) {
                longestBusy_ = cpu - lastCpu_;
                busyWhere_ = phase_;
            }
            if (now - last_ > longestGap_) {
                longestGap_ = now - last_;
                gapWhere_ = phase_;
            }
            last_ = now;
            lastCpu_ = cpu;
        });
    }
    void Start()
    {
        clock_.start();
        last_ = 0;
        lastCpu_ = ThreadCpuNanoseconds();
        longestBusy_ = longestGap_ = 0;
        timer_.start();
    }
    void Stop() { timer_.stop(); }
    void Phase(const char* phase) { phase_ = phase; }
    double LongestBusyMs() const { return Ms(longestBusy_); }
    const char* BusyWhere() const { return busyWhere_; }
    double LongestGapMs() const { return Ms(longestGap_); }
    const char* GapWhere() const { return gapWhere_; }

private:
    QTimer timer_;
    Clock clock_;
    qint64 last_ = 0;
    qint64 lastCpu_ = 0;
    qint64 longestBusy_ = 0;
    qint64 longestGap_ = 0;
    const char* phase_ = "";
    const char* busyWhere_ = "";
    const char* gapWhere_ = "";
};

// Runs the event loop until `done` holds (looked at every 2 ms, without blocking).
bool RunUntil(const std::function<bool()>& done, int timeoutMs = 120000)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(2);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return done();
}

// Records when a widget, or any widget inside it, last painted.
class PaintClock : public QObject {
public:
    PaintClock(QWidget* widget, const Clock& clock) : clock_(clock)
    {
        widget->installEventFilter(this);
        for (QWidget* child : widget->findChildren<QWidget*>())
            child->installEventFilter(this);
    }
    // The first paint since the last Reset, or -1.
    qint64 First() const { return first_; }
    void Reset() { first_ = -1; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && first_ < 0)
            first_ = clock_.nsecsElapsed();
        return false;
    }

private:
    const Clock& clock_;
    qint64 first_ = -1;
};

// The boxes of the Generate command: the save dialog answers a page in a scratch folder,
// questions are answered Yes, and the settings dialog is shown for real until its preview
// is there, then cancelled (nothing is written).
class BenchDialogs final : public qv::IDialogs {
public:
    explicit BenchDialogs(const Clock& clock) : clock_(clock) {}

    QString PagePath;
    qint64 DialogPainted = -1;
    qint64 PreviewDone = -1;
    int ErrorCount = 0;

    bool AskYesNo(QWidget*, const QString&, const QString&) override { return true; }
    std::optional<QString> InputBox(QWidget*, const QString&, const QString&, const QString&, int) override
    {
        return std::nullopt;
    }
    std::optional<QString> SaveFileName(QWidget*, const qv::SaveDialogRequest&) override { return PagePath; }
    int Exec(QDialog& dialog) override
    {
        auto& form = static_cast<qv::TGenerateForm&>(dialog);
        PaintClock painted(&dialog, clock_);
        PreviewDone = -1;
        QMetaObject::Connection settled = QObject::connect(&form, &qv::TGenerateForm::PreviewSettled, [&] {
            if (PreviewDone < 0)
                PreviewDone = clock_.nsecsElapsed();
        });
        dialog.setWindowModality(Qt::ApplicationModal);
        dialog.show();
        RunUntil([&] { return painted.First() >= 0 && !form.PreviewBusy(); });
        DialogPainted = painted.First();
        if (PreviewDone < 0)
            PreviewDone = clock_.nsecsElapsed();
        QObject::disconnect(settled);
        dialog.reject();
        return QDialog::Rejected;
    }
    void ShowError(QWidget*, const QString& message) override
    {
        ++ErrorCount;
        std::fprintf(stderr, "error box: %s\n", message.toUtf8().constData());
    }
    bool ShowInfoWithAction(QWidget*, const QString&, const QString&, const QString&) override { return false; }

private:
    const Clock& clock_;
};

// ---- driving the window ----

class Window {
public:
    explicit Window(const Clock& clock)
    {
        // As at start-up: the main window, then the settings dialog, hidden.
        form_ = std::make_unique<qv::TForm1>();
        qv::GenerateForm = new qv::TGenerateForm(form_.get());
        form_->show();
        if (!QTest::qWaitForWindowExposed(form_.get()))
            std::fprintf(stderr, "the window was not exposed\n");
        display_ = std::make_unique<PaintClock>(form_->DisplayImage, clock);
    }

    qv::TForm1& Form() { return *form_; }
    PaintClock& Display() { return *display_; }

    void Drop(const std::string& folder, const std::vector<std::string>& names)
    {
        QList<QUrl> urls;
        for (const std::string& name : names)
            urls << QUrl::fromLocalFile(QString::fromStdString(folder + "/" + name));
        QMimeData data;
        data.setUrls(urls);
        QWidget* target = form_->SelectedFilesList->viewport();
        const QPointF at(target->width() / 2, target->height() / 2);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
    }
    void ClickRow(int row)
    {
        QListWidget* list = form_->SelectedFilesList;
        list->scrollToItem(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
    }
    void SetScaled(bool on)
    {
        if (form_->ScaledCheck->isChecked() != on)
            QTest::mouseClick(form_->ScaledCheck, Qt::LeftButton, {}, QPoint(8, form_->ScaledCheck->height() / 2));
    }
    bool Settle()
    {
        return RunUntil([this] { return form_->Loader().Idle(); });
    }

private:
    std::unique_ptr<qv::TForm1> form_;
    std::unique_ptr<PaintClock> display_;
};

// The rows of a picture decoded and dropped, as the floor of the speed table.
class DropRows final : public qv::JpegRowSink {
public:
    int Begin(int, int) override { return 1; }
    void Rows(const std::uint8_t* const*, int) override {}
};

// Wall and CPU time of one piece of work on the calling thread.
struct Timing {
    double Wall = 0;
    double Cpu = 0;
};

Timing Time(const std::function<void()>& work)
{
    Clock clock;
    const qint64 cpu = ThreadCpuNanoseconds();
    clock.start();
    work();
    return {static_cast<double>(clock.nsecsElapsed()) / 1e9, static_cast<double>(ThreadCpuNanoseconds() - cpu) / 1e9};
}

Timing Floor(const qv::TJPEGPic& picture)
{
    return Time([&] {
        DropRows rows;
        picture.DecodeRows(rows);
    });
}

struct Options {
    int Photos = 40;
    int Rounds = 9;
};

Options ParseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--photos" && i + 1 < argc)
            options.Photos = std::max(2, std::atoi(argv[++i]));
        else if (arg == "--rounds" && i + 1 < argc)
            options.Rounds = std::max(1, std::atoi(argv[++i]));
        else {
            std::printf("usage: quiltview-window-bench [--photos N] [--rounds N]\n"
                        "  --photos N   photographs of 6000 x 4000 dropped at once (40)\n"
                        "  --rounds N   paired rounds of floor, clicks and Generate (9)\n");
            std::exit(arg == "--help" ? 0 : 2);
        }
    }
    return options;
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Quiltview"));
    const Options options = ParseOptions(argc, argv);
    const Photos photos = MakePhotos(options.Photos);

    Clock clock;
    clock.start();
    QTemporaryDir pages;
    BenchDialogs dialogs(clock);
    dialogs.PagePath = pages.filePath(QStringLiteral("album.html"));
    qv::SetDialogs(&dialogs);

    // ---- 1. the longest busy stretch ----
    BusyWatch watch;
    double firstEntry = 0, allAdded = 0;
    {
        Window window(clock);
        qv::TForm1& form = window.Form();
        const int count = static_cast<int>(photos.Names.size());
        watch.Start();
        watch.Phase("dropping and adding");
        const qint64 dropped = clock.nsecsElapsed();
        window.Drop(photos.Folder, photos.Names);
        // While the photographs come in, the user clicks the newest entry and types.
        QTimer meddle;
        meddle.setInterval(150);
        QObject::connect(&meddle, &QTimer::timeout, [&] {
            const int entries = form.SelectedFilesList->count();
            if (entries > 0) {
                window.ClickRow(entries - 1);
                QTest::keyClicks(form.CaptionEdit, QStringLiteral("x"));
            }
        });
        meddle.start();
        RunUntil([&] { return form.SelectedFilesList->count() > 0; });
        firstEntry = Ms(clock.nsecsElapsed() - dropped) / 1000;
        RunUntil([&] { return form.SelectedFilesList->count() == count && !form.Loader().Adding(); });
        allAdded = Ms(clock.nsecsElapsed() - dropped) / 1000;
        meddle.stop();
        window.Settle();

        watch.Phase("clicking through, scaled");
        window.SetScaled(true);
        window.Settle();
        for (int row = 0; row < count; ++row) {
            window.ClickRow(row);
            window.Settle();
        }
        watch.Phase("clicking through, natural size");
        window.SetScaled(false);
        window.Settle();
        for (int row = count - 1; row >= 0; --row) {
            window.ClickRow(row);
            window.Settle();
        }
        watch.Phase("opening the settings dialog");
        QTest::mouseClick(form.GenerateButton, Qt::LeftButton);
        watch.Phase("after");
        window.Settle();
        watch.Stop();
        if (form.SelectedFilesList->count() != count)
            std::fprintf(stderr, "only %d of %d photographs were added\n", form.SelectedFilesList->count(), count);
    }

    // ---- 2. paired rounds ----
    // No view is kept, so that every click makes its view.
    qputenv("QUILTVIEW_CACHE_MB", "0");
    Window window(clock);
    qv::TForm1& form = window.Form();
    form.AddFile(photos.Folder, photos.Names[1]);  // something else to click first
    form.AddFile(photos.Folder, photos.Names[0]);
    form.AddFile(photos.Folder, photos.Progressive);
    window.Settle();

    qv::TJPEGPic baseline, progressive;
    baseline.LoadFromFile(photos.Folder + "/" + photos.Names[0]);
    progressive.LoadFromFile(photos.Folder + "/" + photos.Progressive);

    // Click from the other entry to `row` and time it until the box has painted the view.
    const auto clickToShown = [&](int row, bool scaled) {
        window.SetScaled(scaled);
        window.ClickRow(0);
        window.Settle();
        QCoreApplication::processEvents();
        window.Display().Reset();
        const qint64 start = clock.nsecsElapsed();
        window.ClickRow(row);
        window.Settle();
        RunUntil([&] { return window.Display().First() >= 0; });
        return static_cast<double>(window.Display().First() - start) / 1e9;
    };

    // The scaled view alone, on a thread of its own as the loader's workers make it: what
    // the window adds to it is the rest of click-to-shown.
    const auto viewAlone = [&] {
        Timing timing;
        std::thread worker([&] {
            timing = Time([&] { qv::ScaledView(baseline, qv::TForm1::DisplaySize, qv::TForm1::DisplaySize); });
        });
        worker.join();
        return timing;
    };

    // Each round runs twice, the order turned round every round: with the decoders' large
    // blocks kept between pictures, as the window runs, and with every spare block given
    // back before each timed step, so that each maps its memory afresh as it did before
    // the blocks were kept.
    struct Series {
        std::vector<double> floorBase, floorProg, scaledRatio, naturalRatio, progRatio, dialogMs, previewRatio;
        std::vector<double> scaledSeconds, naturalSeconds, progSeconds, previewSeconds, aloneRatio, aloneCpuRatio;
    };
    Series kept, fresh;
    const auto runRound = [&](Series& series, bool freshMemory) {
        const auto step = [&] {
            if (freshMemory)
                qv::ReleaseSpareBlocks();
        };
        step();
        const Timing floorBefore = Floor(baseline);
        step();
        const Timing alone = viewAlone();
        step();
        const double scaled = clickToShown(1, true);
        step();
        const double natural = clickToShown(1, false);
        step();
        const double floorP = Floor(progressive).Wall;
        step();
        const double naturalP = clickToShown(2, false);

        // Generate: the first entry (photo 2, 24 MP as well) is the preview's picture.
        step();
        const qint64 pressed = clock.nsecsElapsed();
        QTest::mouseClick(form.GenerateButton, Qt::LeftButton);
        window.Settle();
        const double toDialog = Ms(dialogs.DialogPainted - pressed);
        const double toPreview = static_cast<double>(dialogs.PreviewDone - pressed) / 1e9;
        // The floor before and after the round: the speed of a core drifts.
        step();
        const Timing floorAfter = Floor(baseline);
        const double floor = (floorBefore.Wall + floorAfter.Wall) / 2;
        const double floorCpu = (floorBefore.Cpu + floorAfter.Cpu) / 2;

        series.floorBase.push_back(floor);
        series.floorProg.push_back(floorP);
        series.scaledSeconds.push_back(scaled);
        series.naturalSeconds.push_back(natural);
        series.progSeconds.push_back(naturalP);
        series.previewSeconds.push_back(toPreview);
        series.aloneRatio.push_back(alone.Wall / floor);
        series.aloneCpuRatio.push_back(alone.Cpu / floorCpu);
        series.scaledRatio.push_back(scaled / floor);
        series.naturalRatio.push_back(natural / floor);
        series.progRatio.push_back(naturalP / floorP);
        series.dialogMs.push_back(toDialog);
        series.previewRatio.push_back(toPreview / floor);
    };
    for (int round = 0; round < options.Rounds; ++round) {
        const bool freshFirst = round % 2 == 1;
        runRound(freshFirst ? fresh : kept, freshFirst);
        runRound(freshFirst ? kept : fresh, !freshFirst);
    }
    qv::SetDialogs(nullptr);

    const auto row = [](const char* what, const std::vector<double>& values, const char* target) {
        const auto [low, high] = MiddleHalf(values);
        std::printf("  %-52s %8.3f   %7.3f-%-7.3f  %s\n", what, Median(values), low, high, target);
    };
    double load[3] = {0, 0, 0};
    const bool haveLoad = getloadavg(load, 3) == 3;
    std::printf("quiltview-window-bench: the main window offscreen, %d photographs of 6000 x 4000 (%s)\n",
                options.Photos, photos.Folder.c_str());
    if (haveLoad)
        std::printf("load average at the end %.2f (1 min), %u cores%s\n", load[0], std::thread::hardware_concurrency(),
                    load[0] > 0.5 ? ": a busy machine, wall times say little" : "");
    std::printf("\nWhile %d photographs were dropped, clicked through scaled and at natural size, and the\n"
                "settings dialog opened:\n",
                options.Photos);
    std::printf("  longest busy stretch of the UI thread (its CPU time)   %7.1f ms  (%s)   target <= 50 ms\n",
                watch.LongestBusyMs(), watch.BusyWhere());
    std::printf("  longest time the UI thread did not answer (wall time)  %7.1f ms  (%s)\n", watch.LongestGapMs(),
                watch.GapWhere());
    std::printf("  first entry in after %.2f s, all %d in after %.2f s\n", firstEntry, options.Photos, allAdded);

    const auto table = [&](const Series& series) {
        row("decode floor, baseline (s)", series.floorBase, "");
        row("decode floor, progressive copy (s)", series.floorProg, "");
        row("click to shown, Scaled (s)", series.scaledSeconds, "");
        row("click to shown, natural size (s)", series.naturalSeconds, "");
        row("click to shown, natural size, progressive (s)", series.progSeconds, "");
        row("Generate pressed to the preview shown (s)", series.previewSeconds, "");
        row("the scaled view alone, on a thread / decode floor", series.aloneRatio, "");
        row("  the same in CPU time (steady on a busy machine)", series.aloneCpuRatio, "");
        row("click to shown, Scaled / decode floor", series.scaledRatio, "<= 1.20");
        row("click to shown, natural size / decode floor", series.naturalRatio, "<= 0.25");
        row("click to shown, natural size, progressive / its floor", series.progRatio, "<= 1.00");
        row("Generate pressed to the dialog shown (ms)", series.dialogMs, "<= 50");
        row("Generate pressed to the preview shown / decode floor", series.previewRatio, "<= 1.30");
    };
    std::printf("\n%d paired rounds on one photograph of 6000 x 4000 (median, middle half, target),\n"
                "large blocks kept between pictures (as the window runs):\n",
                options.Rounds);
    table(kept);
    std::printf("\nThe same rounds, every spare block given back before each step (fresh memory each time,\n"
                "as before blocks were kept; floors included):\n");
    table(fresh);
    if (dialogs.ErrorCount > 0)
        std::printf("\n%d error boxes were shown (see above)\n", dialogs.ErrorCount);
    return dialogs.ErrorCount > 0 ? 1 : 0;
}
