// The titles the windows carry on a real X server, as the window manager reads them
// (xprop): exactly as designed, with nothing added by the toolkit. Run under xvfb-run by
// ctest; prints each title and exits 1 on any difference.

#include "Application.h"
#include "Generate.h"
#include "Main.h"

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

// _NET_WM_NAME as the window manager sees it, e.g. `_NET_WM_NAME(UTF8_STRING) = "Quiltview"`.
QString TitleOnTheServer(QWidget& window)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(window.winId()), QStringLiteral("_NET_WM_NAME")});
    xprop.waitForFinished(10000);
    QString line = QString::fromUtf8(xprop.readAllStandardOutput()).trimmed();
    const int equals = line.indexOf(QLatin1String(" = \""));
    if (equals < 0 || !line.endsWith(QLatin1Char('"')))
        return QStringLiteral("<%1>").arg(line);
    return line.mid(equals + 4).chopped(1);
}

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    qv::SetUpApplication(app);
    QTemporaryDir folder;
    QDir::setCurrent(folder.path());

    qv::TForm1 main;
    qv::TGenerateForm settings(&main);
    QMessageBox confirm(QMessageBox::Question, QStringLiteral("Confirm"), QStringLiteral("Delete? Are you sure?"),
                        QMessageBox::Yes | QMessageBox::No, &main);
    const struct {
        QWidget* window;
        QString expected;
    } windows[] = {
        {&main, QStringLiteral("Quiltview")},
        {&settings, QStringLiteral("Create the HTML Page")},
        {&confirm, QStringLiteral("Confirm")},
    };
    int failures = 0;
    for (const auto& w : windows) {
        w.window->show();
        if (!QTest::qWaitForWindowExposed(w.window, 10000)) {
            std::printf("not shown: %s\n", qPrintable(w.expected));
            ++failures;
            continue;
        }
        const QString title = TitleOnTheServer(*w.window);
        const bool same = title == w.expected;
        std::printf("%s \"%s\" (designed \"%s\")\n", same ? "ok  " : "FAIL", qPrintable(title), qPrintable(w.expected));
        failures += same ? 0 : 1;
    }
    return failures == 0 ? 0 : 1;
}
