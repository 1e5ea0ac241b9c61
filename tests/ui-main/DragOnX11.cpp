// An entry of "Selected Images" dragged with the mouse on a real X server, where the
// toolkit's own drag runs (the offscreen platform has none): pressed on the first entry,
// moved over the lower half of the third and released there, it goes after the third
// and stays selected. Run under xvfb-run by ctest; exits 1 on any difference.

#include "WindowHarness.h"

#include "Application.h"

#include <QApplication>
#include <QTimer>
#include <QtTest/QTest>

#include <cstdio>

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    qv::SetUpApplication(app);

    uitest::WindowHarness h;
    const QStringList names = {"a.jpg", "b.jpg", "c.jpg", "d.jpg"};
    for (const QString& name : names)
        uitest::WritePicture(h.File(name), uitest::Solid(20, 20, Qt::red));
    h.Start();
    h.Activate();
    for (const QString& name : names)
        h.AddFile(name);
    h.Form().SelectedFilesList->SetItemIndex(3);

    QListWidget* list = h.Form().SelectedFilesList;
    QWidget* viewport = list->viewport();
    const QPoint from = list->visualItemRect(list->item(0)).center();
    const QRect third = list->visualItemRect(list->item(2));
    const QPoint to(third.center().x(), third.bottom() - 2);
    // The drag runs an event loop of its own once the pointer has moved far enough, so
    // each later step of the hand comes from a timer of its own.
    constexpr int steps = 10;
    for (int step = 1; step <= steps + 1; ++step)
        QTimer::singleShot(40 * step, [=] {
            if (step <= steps)
                QTest::mouseMove(viewport, from + (to - from) * step / steps);
            else
                QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
        });
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    QTest::qWait(40 * (steps + 1) + 500);
    h.WaitForLoader();

    const QStringList expected = {"b.jpg", "c.jpg", "a.jpg", "d.jpg"};
    const bool ok = h.Entries() == expected && h.Form().SelectedFilesList->ItemIndex() == 2 &&
        h.Form().SelectedFilesList->Entries().Name(2) == "a.jpg" && h.Boxes().Errors.isEmpty();
    std::printf("entries %s, selected %d: %s\n", qPrintable(h.Entries().join(", ")),
                h.Form().SelectedFilesList->ItemIndex(), ok ? "as expected" : "expected b, c, a, d with a selected");
    return ok ? 0 : 1;
}
