// Takes the README's pictures of the main window (under a real X server):
//   quiltview_screenshot OUTPUT.png            three pictures selected, the second shown scaled
//   quiltview_screenshot --editing OUTPUT.png  a page opened again, an entry moved up, and
//                                              the menu of "Selected Images" open
//   quiltview_screenshot --folder DIR NAME OUTPUT.png [natural]
//                                              every picture of DIR added, NAME shown scaled
//                                              (or at natural size): phone photos, HEIC ones

#include "WindowHarness.h"

#include "Application.h"
#include "FileNames.h"
#include "GeneratePage.h"
#include "JPEGImage.h"
#include "PageFormat.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QTimer>
#include <QtTest/QTest>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// Photo-like scenes: a sky gradient, a sun, hills and a little noise.
qv::TBitmap Scene(int width, int height, double hue)
{
    qv::TBitmap bitmap(width, height);
    unsigned state = 12345;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bitmap.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            const double u = double(x) / width, v = double(y) / height;
            const double hill = 0.62 + 0.08 * std::sin(u * 9 + hue * 3) + 0.05 * std::sin(u * 23);
            double r, g, b;
            if (v < hill) {
                r = 255 * (0.35 + 0.5 * v + 0.2 * hue);
                g = 255 * (0.45 + 0.35 * v);
                b = 255 * (0.95 - 0.3 * v - 0.3 * hue);
                const double dx = u - 0.7 + 0.3 * hue, dy = v - 0.25;
                if (dx * dx + dy * dy < 0.006)
                    r = 255, g = 230, b = 120;
            } else {
                r = 255 * (0.15 + 0.3 * hue);
                g = 255 * (0.45 - 0.2 * (v - hill));
                b = 255 * 0.15;
            }
            state = state * 1103515245u + 12345u;
            const double noise = int((state >> 16) % 17) - 8;
            auto clamp = [](double c) { return static_cast<std::uint8_t>(c < 0 ? 0 : c > 255 ? 255 : c); };
            row[3 * x + 0] = clamp(b + noise);
            row[3 * x + 1] = clamp(g + noise);
            row[3 * x + 2] = clamp(r + noise);
        }
    }
    return bitmap;
}

// The page made in an earlier session: four of the photos with captions, 4 columns.
void MakeEarlierPage(const QString& folder, const char* const names[], const char* const captions[], int count)
{
    std::vector<std::unique_ptr<qv::TJPEGPic>> pictures;
    std::vector<qv::PageEntry> entries;
    for (int i = 0; i < count; ++i) {
        pictures.push_back(std::make_unique<qv::TJPEGPic>());
        pictures.back()->LoadFromFile(qv::NativePath(folder + "/" + names[i]));
        pictures.back()->Caption = captions[i];
        entries.push_back({names[i], pictures.back().get()});
    }
    std::string header = qv::DefaultHeaderText();
    const std::string title = "Insert your title here";
    header.replace(header.find(title), title.size(), "Holiday 2026");
    qv::PageSettings settings;
    settings.Columns = 4;
    settings.Quality = 80;
    qv::GeneratePage(qv::NativePath(folder + "/index.html"), entries, header, qv::SplitLines(qv::DefaultFooterText()),
                     settings);
}

// The window with a page opened again and its third entry moved up, photographed from the
// screen while the menu of "Selected Images" is open over it.
bool TakeEditing(qv::TForm1& form, const QString& pictures, const QString& output)
{
    const char* const names[] = {"IMG_0412.JPG", "IMG_0415.JPG", "IMG_0419.JPG", "IMG_0420.JPG"};
    const char* const captions[] = {"Morning on the hill", "The old bridge", "Evening on the hill", "Home again"};
    MakeEarlierPage(pictures, names, captions, 4);
    form.OpenPage(qv::NativePath(pictures + "/index.html"));
    if (!uitest::WaitForLoader(form) || form.SelectedFilesList->Count() != 4)
        return false;
    form.SelectedFilesList->setCurrentRow(2);  // raises the click, as a user's click does
    form.MoveUp1->trigger();
    form.ScaledCheck->setChecked(true);
    if (!uitest::WaitForLoader(form))
        return false;

    QListWidget* list = form.SelectedFilesList;
    const QPoint at = list->viewport()->mapToGlobal(list->visualItemRect(list->item(1)).center() + QPoint(20, 0));
    bool saved = false;
    QTimer::singleShot(400, [&] {
        QRect area = form.frameGeometry();
        if (form.SelectionPopup->isVisible())
            area = area.united(form.SelectionPopup->frameGeometry());
        const QPixmap screen =
            QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
        saved = screen.save(output);
        form.SelectionPopup->close();
    });
    form.SelectionPopup->exec(at);
    return saved;
}

}  // namespace

// A folder of the user's own photos, all added, one of them shown.
int TakeFolder(const QString& folder, const QString& shown, const QString& output, bool natural)
{
    QDir::setCurrent(folder);
    qv::TForm1 form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    form.AddAllImages1->trigger();
    if (!uitest::WaitForLoader(form))
        return 1;
    for (int i = 0; i < form.SelectedFilesList->count(); ++i)
        if (form.SelectedFilesList->item(i)->text() == shown)
            form.SelectedFilesList->setCurrentRow(i);
    form.ScaledCheck->setChecked(!natural);
    if (!uitest::WaitForLoader(form))
        return 1;
    QTest::qWait(300);
    return form.grab().save(output) ? 0 : 1;
}

int main(int argc, char** argv)
{
    if (argc >= 5 && std::strcmp(argv[1], "--folder") == 0) {
        QApplication app(argc, argv);
        qv::SetUpApplication(app);
        QApplication::setApplicationDisplayName(QStringLiteral("Quiltview"));
        const QString output = QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[4]));
        return TakeFolder(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), output, argc >= 6);
    }
    const bool editing = argc == 3 && std::strcmp(argv[1], "--editing") == 0;
    if (argc != 2 && !editing) {
        std::fprintf(stderr, "usage: %s [--editing] OUTPUT.png\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    qv::SetUpApplication(app);
    QApplication::setApplicationDisplayName(QStringLiteral("Quiltview"));
    const QString output = QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[argc - 1]));

    // A folder with a name a user would have, removed again at the end.
    const QString top = QDir::temp().filePath(QStringLiteral("Pictures"));
    if (QFileInfo::exists(top)) {
        std::fprintf(stderr, "%s is in the way\n", qPrintable(top));
        return 1;
    }
    const QString pictures = top + QStringLiteral("/Holiday 2026");
    QDir().mkpath(pictures);
    struct Cleanup {
        QString path;
        ~Cleanup() { QDir(path).removeRecursively(); }
    } cleanup{top};
    const char* names[] = {"IMG_0412.JPG", "IMG_0415.JPG", "IMG_0419.JPG", "IMG_0420.JPG", "IMG_0423.JPG"};
    for (int i = 0; i < 5; ++i)
        uitest::WritePicture(pictures + "/" + names[i], Scene(640, 480, i / 4.0), 90);
    QDir::setCurrent(pictures);

    qv::TForm1 form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form))
        return 1;
    if (editing) {
        const bool saved = TakeEditing(form, pictures, output);
        QDir::setCurrent(QDir::tempPath());
        if (!saved)
            std::fprintf(stderr, "cannot take %s\n", qPrintable(output));
        return saved ? 0 : 1;
    }
    for (const char* name : {names[0], names[2], names[3]}) {
        for (int i = 0; i < form.InputFilesList->count(); ++i)
            if (form.InputFilesList->item(i)->text() == name)
                form.InputFilesList->setCurrentRow(i);
        form.InputFilesListDblClick();
    }
    form.SelectedFilesList->setCurrentRow(1);  // raises the click, as a user's click does
    form.ScaledCheck->setChecked(true);
    form.CaptionEdit->setText(QStringLiteral("Evening on the hill"));
    QTest::qWait(300);
    const bool saved = form.grab().save(output);
    QDir::setCurrent(QDir::tempPath());
    if (!saved) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(output));
        return 1;
    }
    return 0;
}
