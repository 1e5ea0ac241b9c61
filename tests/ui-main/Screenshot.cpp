// Takes the README's picture of the main window: three pictures selected, the second
// shown scaled. Usage: quiltview_screenshot OUTPUT.png (under a real X server).

#include "WindowHarness.h"

#include "Application.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QtTest/QTest>

#include <cmath>
#include <cstdio>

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

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    qv::SetUpApplication(app);
    QApplication::setApplicationDisplayName(QStringLiteral("Quiltview"));
    const QString output = QDir::current().absoluteFilePath(QString::fromLocal8Bit(argv[1]));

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
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
