/*
 * Paints the icons as shapes on a 16 by 16 grid instead of loading images. Each public function
 * passes a painting lambda to Draw, some starting from the shared page or folder shape, and keeps
 * the result in a local static, so it is painted once, at the first call. QPixmap needs the
 * application object, so no icon may be requested before that exists.
 */
#include "Icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <functional>

namespace qv {

namespace {

constexpr int Size = 16;

// Runs `paint` once per scale, so it must give the same picture each time. It always works in
// 16-unit coordinates: at scale 2, x = 13.5 lands on pixel 27 of 32.
QIcon Draw(const std::function<void(QPainter&)>& paint)
{
    // Drawn at twice the size as well, so that scaled screens get a sharp picture.
    QIcon icon;
    for (int scale : {1, 2}) {
        QPixmap pixmap(Size * scale, Size * scale);
        // A new pixmap's pixels are undefined until filled.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(scale, scale);
        paint(painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

// Half coordinates centre the 1-wide pen on whole pixels: the edge at 2.5 covers 2 to 3. The pen
// and brush stay set for the caller.
void Page(QPainter& p)
{
    p.setPen(QPen(QColor(90, 90, 90), 1));
    p.setBrush(Qt::white);
    QPainterPath outline;
    outline.moveTo(2.5, 0.5);
    outline.lineTo(10.5, 0.5);
    outline.lineTo(13.5, 3.5);
    outline.lineTo(13.5, 15.5);
    outline.lineTo(2.5, 15.5);
    outline.closeSubpath();
    p.drawPath(outline);
}

void Folder(QPainter& p, bool open)
{
    p.setPen(QPen(QColor(150, 110, 20), 1));
    p.setBrush(QColor(240, 200, 90));
    p.drawRect(QRectF(1.5, 4.5, 13, 9));
    p.drawRect(QRectF(1.5, 2.5, 5, 2));
    if (open) {
        p.setBrush(QColor(250, 225, 140));
        QPolygonF flap;
        flap << QPointF(3.5, 7.5) << QPointF(15.5, 7.5) << QPointF(13.5, 13.5) << QPointF(1.5, 13.5);
        p.drawPolygon(flap);
    }
}

}  // namespace

QIcon OpenFolderIcon()
{
    static const QIcon icon = Draw([](QPainter& p) { Folder(p, true); });
    return icon;
}

QIcon ClosedFolderIcon()
{
    static const QIcon icon = Draw([](QPainter& p) { Folder(p, false); });
    return icon;
}

QIcon FileIcon()
{
    static const QIcon icon = Draw([](QPainter& p) {
        Page(p);
        // a small landscape: sky and a hill
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(120, 170, 230));
        // Without a pen the areas meet exactly: 6 + 4 = 10, where the hill starts.
        p.drawRect(QRectF(4, 6, 8, 4));
        p.setBrush(QColor(80, 160, 70));
        p.drawRect(QRectF(4, 10, 8, 3));
    });
    return icon;
}

QIcon GenerateIcon()
{
    static const QIcon icon = Draw([](QPainter& p) {
        Page(p);
        p.setPen(Qt::NoPen);
        const QColor colours[] = {QColor(200, 60, 50), QColor(60, 140, 60), QColor(50, 90, 190), QColor(220, 160, 40)};
        int i = 0;
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 2; ++col) {
                p.setBrush(colours[i++]);
                // The last cell starts at 8.5, 9.5 and ends at 12, 13.5, inside the outline.
                p.drawRect(QRectF(4 + col * 4.5, 4 + row * 5.5, 3.5, 4));
            }
    });
    return icon;
}

QIcon ViewHtmlIcon()
{
    static const QIcon icon = Draw([](QPainter& p) {
        Page(p);
        p.setPen(QPen(QColor(30, 80, 170), 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        // The brackets mirror each other about x = 8, the page's middle.
        p.drawPolyline(QPolygonF() << QPointF(7, 5) << QPointF(4.5, 8) << QPointF(7, 11));
        p.drawPolyline(QPolygonF() << QPointF(9, 5) << QPointF(11.5, 8) << QPointF(9, 11));
    });
    return icon;
}

QIcon OkIcon()
{
    static const QIcon icon = Draw([](QPainter& p) {
        p.setPen(QPen(QColor(20, 140, 40), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // The round caps add 1.3 units, so the right end reaches 14.8, still within 16.
        p.drawPolyline(QPolygonF() << QPointF(2.5, 8.5) << QPointF(6.5, 12.5) << QPointF(13.5, 3.5));
    });
    return icon;
}

}  // namespace qv
