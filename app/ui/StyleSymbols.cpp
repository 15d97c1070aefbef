// The one registry of drawn symbols: simple line drawings on a 16-unit grid, painted at the size asked for in the
// colour given. Names follow the system vocabulary the views use ("record.circle", "text.bubble" …).

#include "app/ui/Style.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <array>
#include <cmath>

namespace Keyloom::Style {

namespace {

// A painter set up on the 16-unit grid of one symbol.
struct Grid
{
    QPainter& painter;
    QColor colour;
    qreal u;
    qreal size;

    QPointF p(qreal x, qreal y) const { return {x * u, y * u}; }
    QRectF r(qreal x, qreal y, qreal w, qreal h) const { return {x * u, y * u, w * u, h * u}; }
    void line(qreal x1, qreal y1, qreal x2, qreal y2) { painter.drawLine(p(x1, y1), p(x2, y2)); }
    void rect(qreal x, qreal y, qreal w, qreal h, qreal radius)
    {
        painter.drawRoundedRect(r(x, y, w, h), radius * u, radius * u);
    }
    void ring() { painter.drawEllipse(r(1.5, 1.5, 13, 13)); }
    void polyline(std::initializer_list<QPointF> points) { painter.drawPolyline(QPolygonF(points)); }
    // The closed outline through `corners`.
    void outline(std::initializer_list<QPointF> corners)
    {
        QPainterPath path;
        path.moveTo(*corners.begin());
        for (auto corner = corners.begin() + 1; corner != corners.end(); ++corner) {
            path.lineTo(*corner);
        }
        path.closeSubpath();
        painter.drawPath(path);
    }
    // Filled in the symbol's colour without an outline.
    void solid()
    {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
    }
    void dot(qreal x, qreal y, qreal radius) { painter.drawEllipse(p(x, y), radius * u, radius * u); }
    void arrowHead(QPointF tip, qreal angleDegrees)
    {
        const qreal a = angleDegrees * M_PI / 180.0;
        const qreal l = 3.2 * u;
        painter.drawLine(tip, tip - QPointF(std::cos(a - 0.6) * l, std::sin(a - 0.6) * l));
        painter.drawLine(tip, tip - QPointF(std::cos(a + 0.6) * l, std::sin(a + 0.6) * l));
    }
    QPainterPath triangle(qreal left, qreal top, qreal width, qreal height) const
    {
        QPainterPath path;
        path.moveTo(p(left, top));
        path.lineTo(p(left + width, top + height / 2));
        path.lineTo(p(left, top + height));
        path.closeSubpath();
        return path;
    }
};

using Drawing = void (*)(Grid&);

void cursor(Grid& g, bool motion)
{
    g.outline({g.p(4, 2), g.p(4, 13), g.p(6.8, 10.4), g.p(8.8, 14.5), g.p(10.4, 13.7), g.p(8.5, 9.8), g.p(12, 9.6)});
    if (motion) {
        g.line(11.5, 3, 14.5, 1.8);
        g.line(12.2, 5.6, 15, 5.6);
    }
}

void circling(Grid& g)
{
    g.painter.drawArc(g.r(2, 3, 12, 10), 20 * 16, 150 * 16);
    g.painter.drawArc(g.r(2, 3, 12, 10), 200 * 16, 150 * 16);
    g.arrowHead(g.p(13.6, 6.3), 80);
    g.arrowHead(g.p(2.4, 9.7), -100);
}

void uturn(Grid& g, bool back)
{
    g.painter.save();
    if (!back) {
        g.painter.translate(g.size, 0);
        g.painter.scale(-1, 1);
    }
    QPainterPath turn;
    turn.moveTo(g.p(3, 6));
    turn.lineTo(g.p(10, 6));
    turn.cubicTo(g.p(15, 6), g.p(15, 13.5), g.p(10, 13.5));
    turn.lineTo(g.p(6, 13.5));
    g.painter.drawPath(turn);
    g.arrowHead(g.p(3, 6), 180);
    g.painter.restore();
}

void lock(Grid& g, qreal x, qreal y, qreal w)
{
    g.painter.drawArc(g.r(x + w * 0.2, y, w * 0.6, w * 0.7), 0, 180 * 16);
    g.line(x + w * 0.2, y + w * 0.35, x + w * 0.2, y + w * 0.55);
    g.line(x + w * 0.8, y + w * 0.35, x + w * 0.8, y + w * 0.55);
    g.painter.setBrush(g.colour);
    g.rect(x, y + w * 0.55, w, w * 0.6, 0.8);
    g.painter.setBrush(Qt::NoBrush);
}

void recordCircle(Grid& g, bool filled)
{
    if (filled) {
        // A filled ring with its centre cut out, so the dot reads on any background.
        g.painter.setBrush(g.colour);
        g.ring();
        g.painter.save();
        g.painter.setCompositionMode(QPainter::CompositionMode_Clear);
        g.painter.setPen(Qt::NoPen);
        g.painter.setBrush(Qt::black);
        g.painter.drawEllipse(g.r(4, 4, 8, 8));
        g.painter.restore();
    } else {
        g.ring();
    }
    g.solid();
    g.painter.drawEllipse(g.r(5, 5, 6, 6));
}

const std::array<std::pair<const char*, Drawing>, 50> registry{{
    // Transport and state.
    {"record.circle", [](Grid& g) { recordCircle(g, false); }},
    {"record.circle.fill", [](Grid& g) { recordCircle(g, true); }},
    {"play.circle",
     [](Grid& g) {
         g.ring();
         g.solid();
         g.painter.drawPath(g.triangle(6.2, 4.8, 5.4, 6.4));
     }},
    {"play.fill",
     [](Grid& g) {
         g.solid();
         g.painter.drawPath(g.triangle(4, 2.5, 10, 11));
     }},
    {"pause.circle",
     [](Grid& g) {
         g.ring();
         g.solid();
         g.painter.drawRoundedRect(g.r(5.5, 5, 1.8, 6), 0.6 * g.u, 0.6 * g.u);
         g.painter.drawRoundedRect(g.r(8.7, 5, 1.8, 6), 0.6 * g.u, 0.6 * g.u);
     }},
    {"pause.fill",
     [](Grid& g) {
         g.painter.setBrush(g.colour);
         g.rect(3.5, 2.5, 3, 11, 0.8);
         g.rect(9.5, 2.5, 3, 11, 0.8);
     }},
    {"stop.fill",
     [](Grid& g) {
         g.painter.setBrush(g.colour);
         g.rect(3.5, 3.5, 9, 9, 1.2);
     }},
    {"circle.fill",
     [](Grid& g) {
         g.solid();
         g.painter.drawEllipse(g.r(4, 4, 8, 8));
     }},
    // Documents and pages.
    {"doc.badge.plus",
     [](Grid& g) {
         g.rect(3, 1.5, 9, 13, 1);
         g.line(7.5, 5.5, 7.5, 10.5);
         g.line(5, 8, 10, 8);
     }},
    {"doc.text",
     [](Grid& g) {
         g.outline({g.p(3, 1.5), g.p(9.5, 1.5), g.p(13, 5), g.p(13, 14.5), g.p(3, 14.5)});
         g.line(5.5, 7.5, 10.5, 7.5);
         g.line(5.5, 10, 10.5, 10);
         g.line(5.5, 12.5, 9, 12.5);
     }},
    {"folder",
     [](Grid& g) {
         g.outline({g.p(1.5, 4), g.p(6, 4), g.p(7.5, 5.5), g.p(14.5, 5.5), g.p(14.5, 13), g.p(1.5, 13)});
     }},
    {"square.and.arrow.down",
     [](Grid& g) {
         g.rect(2, 7, 12, 7.5, 1);
         g.line(8, 1.5, 8, 10);
         g.line(5, 7, 8, 10);
         g.line(11, 7, 8, 10);
     }},
    {"square.and.arrow.up",
     [](Grid& g) {
         g.polyline({g.p(5, 7), g.p(2.5, 7), g.p(2.5, 14.5), g.p(13.5, 14.5), g.p(13.5, 7), g.p(11, 7)});
         g.line(8, 1.5, 8, 10);
         g.line(5, 4.5, 8, 1.5);
         g.line(11, 4.5, 8, 1.5);
     }},
    {"sidebar.right",
     [](Grid& g) {
         g.rect(1.5, 2.5, 13, 11, 1.5);
         g.line(10, 2.5, 10, 13.5);
         g.line(11.8, 5, 12.8, 5);
         g.line(11.8, 7, 12.8, 7);
     }},
    {"square.stack.3d.up",
     [](Grid& g) {
         for (int layer = 0; layer < 3; ++layer) {
             const qreal y = 2 + layer * 3.5;
             g.outline({g.p(8, y), g.p(14, y + 2.5), g.p(8, y + 5), g.p(2, y + 2.5)});
         }
     }},
    {"calendar.badge.clock",
     [](Grid& g) {
         g.rect(1.5, 2.5, 11, 11, 1);
         g.line(1.5, 5.5, 12.5, 5.5);
         // The clock badge cuts its own space out of the calendar.
         const QRectF badge = g.r(8.5, 8.5, 6.5, 6.5);
         g.painter.save();
         g.painter.setCompositionMode(QPainter::CompositionMode_Clear);
         g.painter.setBrush(Qt::black);
         g.painter.drawEllipse(badge.adjusted(-g.u, -g.u, g.u, g.u));
         g.painter.restore();
         g.painter.drawEllipse(badge);
         g.line(11.75, 10, 11.75, 11.75);
     }},
    {"calendar",
     [](Grid& g) {
         g.rect(1.5, 2.5, 13, 12, 1.2);
         g.line(1.5, 6, 14.5, 6);
         g.line(5, 1.2, 5, 3.5);
         g.line(11, 1.2, 11, 3.5);
         g.solid();
         for (int row = 0; row < 2; ++row) {
             for (int column = 0; column < 3; ++column) {
                 g.dot(4.5 + column * 3.5, 8.8 + row * 3, 0.8);
             }
         }
     }},
    {"gearshape",
     [](Grid& g) {
         const QPointF centre = g.p(8, 8);
         for (int tooth = 0; tooth < 8; ++tooth) {
             const double angle = tooth * M_PI / 4;
             g.painter.drawLine(centre + QPointF(std::cos(angle) * 4.5 * g.u, std::sin(angle) * 4.5 * g.u),
                                centre + QPointF(std::cos(angle) * 6.5 * g.u, std::sin(angle) * 6.5 * g.u));
         }
         g.painter.drawEllipse(centre, 4.5 * g.u, 4.5 * g.u);
         g.painter.drawEllipse(centre, 1.8 * g.u, 1.8 * g.u);
     }},
    {"book",
     [](Grid& g) {
         QPainterPath path;
         path.moveTo(g.p(8, 4));
         path.cubicTo(g.p(6, 2.5), g.p(3, 2.5), g.p(1.5, 3.5));
         path.lineTo(g.p(1.5, 13));
         path.cubicTo(g.p(3, 12), g.p(6, 12), g.p(8, 13.5));
         path.cubicTo(g.p(10, 12), g.p(13, 12), g.p(14.5, 13));
         path.lineTo(g.p(14.5, 3.5));
         path.cubicTo(g.p(13, 2.5), g.p(10, 2.5), g.p(8, 4));
         path.lineTo(g.p(8, 13.5));
         g.painter.drawPath(path);
     }},
    // Step kinds.
    {"cursorarrow", [](Grid& g) { cursor(g, false); }},
    {"cursorarrow.motionlines", [](Grid& g) { cursor(g, true); }},
    {"cursorarrow.motionlines.click", [](Grid& g) { cursor(g, true); }},
    {"keyboard",
     [](Grid& g) {
         g.rect(1, 4, 14, 8.5, 1.5);
         for (qreal x : {3.5, 6.5, 9.5, 12.5}) {
             g.painter.drawPoint(g.p(x, 6.8));
         }
         g.line(5, 10, 11, 10);
     }},
    {"clock",
     [](Grid& g) {
         g.ring();
         g.line(8, 8, 8, 4.2);
         g.line(8, 8, 10.8, 9.6);
     }},
    {"macwindow",
     [](Grid& g) {
         g.rect(1.5, 2.5, 13, 11, 1.5);
         g.line(1.5, 5.5, 14.5, 5.5);
     }},
    {"viewfinder",
     [](Grid& g) {
         for (const auto& corner :
              {std::array<qreal, 4>{2, 2, 1, 1}, {14, 2, -1, 1}, {2, 14, 1, -1}, {14, 14, -1, -1}}) {
             g.line(corner[0], corner[1], corner[0] + 3.5 * corner[2], corner[1]);
             g.line(corner[0], corner[1], corner[0], corner[1] + 3.5 * corner[3]);
         }
         g.painter.drawEllipse(g.r(5.5, 5.5, 5, 5));
     }},
    {"arrow.up.forward.app",
     [](Grid& g) {
         g.rect(1.5, 1.5, 13, 13, 3);
         g.line(5.5, 10.5, 10.5, 5.5);
         g.arrowHead(g.p(10.5, 5.5), -45);
     }},
    {"doc.on.clipboard",
     [](Grid& g) {
         g.rect(3, 2.5, 10, 12, 1.5);
         g.rect(5.5, 1.2, 5, 2.6, 1);
         g.line(5.5, 7.5, 10.5, 7.5);
         g.line(5.5, 10.5, 10.5, 10.5);
     }},
    {"chevron.left.forwardslash.chevron.right",
     [](Grid& g) {
         g.polyline({g.p(5, 4.5), g.p(1.8, 8), g.p(5, 11.5)});
         g.polyline({g.p(11, 4.5), g.p(14.2, 8), g.p(11, 11.5)});
         g.line(9.3, 3.5, 6.7, 12.5);
     }},
    {"arrow.triangle.branch",
     [](Grid& g) {
         g.line(8, 14.5, 8, 8);
         g.line(8, 8, 3.5, 3);
         g.line(8, 8, 12.5, 3);
         g.arrowHead(g.p(3.5, 3), -132);
         g.arrowHead(g.p(12.5, 3), -48);
     }},
    {"repeat", circling},
    {"arrow.triangle.2.circlepath", circling},
    {"arrow.counterclockwise.circle",
     [](Grid& g) {
         g.painter.drawEllipse(g.r(1, 1, 14, 14));
         g.painter.drawArc(g.r(4.5, 4.5, 7, 7), 100 * 16, 280 * 16);
         g.arrowHead(g.p(7.4, 4.55), 180);
     }},
    {"text.bubble",
     [](Grid& g) {
         g.rect(1.5, 2, 13, 9.5, 2.5);
         g.polyline({g.p(4.5, 11.5), g.p(4, 14.5), g.p(7.5, 11.5)});
         g.line(4.5, 5.5, 11.5, 5.5);
         g.line(4.5, 8, 9, 8);
     }},
    // Editing.
    {"arrow.uturn.backward", [](Grid& g) { uturn(g, true); }},
    {"arrow.uturn.forward", [](Grid& g) { uturn(g, false); }},
    {"ellipsis.circle",
     [](Grid& g) {
         g.ring();
         g.solid();
         for (qreal x : {4.8, 8.0, 11.2}) {
             g.dot(x, 8, 1.0);
         }
     }},
    {"plus",
     [](Grid& g) {
         g.line(8, 3, 8, 13);
         g.line(3, 8, 13, 8);
     }},
    {"xmark",
     [](Grid& g) {
         g.line(4, 4, 12, 12);
         g.line(12, 4, 4, 12);
     }},
    {"arrow.up",
     [](Grid& g) {
         g.line(8, 2.5, 8, 13.5);
         g.arrowHead(g.p(8, 2.5), -90);
     }},
    {"arrow.down",
     [](Grid& g) {
         g.line(8, 2.5, 8, 13.5);
         g.arrowHead(g.p(8, 13.5), 90);
     }},
    {"slider.horizontal.3",
     [](Grid& g) {
         for (const auto& [y, knob] : {std::pair{4.0, 10.5}, std::pair{8.0, 5.0}, std::pair{12.0, 9.0}}) {
             g.line(2, y, 14, y);
             g.painter.save();
             g.painter.setBrush(g.colour);
             g.dot(knob, y, 1.5);
             g.painter.restore();
         }
     }},
    {"trash",
     [](Grid& g) {
         g.line(2.5, 4, 13.5, 4);
         g.polyline({g.p(6, 4), g.p(6, 2.2), g.p(10, 2.2), g.p(10, 4)});
         g.polyline({g.p(4, 4), g.p(4.8, 14), g.p(11.2, 14), g.p(12, 4)});
     }},
    // Settings, guide and schedules.
    {"checkmark.circle.fill",
     [](Grid& g) {
         g.painter.setBrush(g.colour);
         g.ring();
         // The tick is cut out of the disc, so it shows whatever is behind.
         g.painter.save();
         g.painter.setCompositionMode(QPainter::CompositionMode_Clear);
         g.painter.setPen(QPen(Qt::black, 1.6 * g.u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
         g.polyline({g.p(5, 8.2), g.p(7.2, 10.4), g.p(11, 5.8)});
         g.painter.restore();
     }},
    {"circle.dashed",
     [](Grid& g) {
         QPen dashed = symbolPen(g.colour, g.u);
         dashed.setCapStyle(Qt::FlatCap);
         dashed.setDashPattern({2.2, 1.6});
         g.painter.setPen(dashed);
         g.ring();
     }},
    {"lock.fill", [](Grid& g) { lock(g, 3.5, 1.5, 9); }},
    {"lock.shield",
     [](Grid& g) {
         QPainterPath shield;
         shield.moveTo(g.p(8, 1.2));
         shield.lineTo(g.p(14, 3.5));
         shield.cubicTo(g.p(14, 9.5), g.p(11.5, 13), g.p(8, 14.8));
         shield.cubicTo(g.p(4.5, 13), g.p(2, 9.5), g.p(2, 3.5));
         shield.closeSubpath();
         g.painter.drawPath(shield);
         g.painter.setPen(QPen(g.colour, 1.1 * g.u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
         lock(g, 5.5, 4.5, 5);
     }},
    {"desktopcomputer",
     [](Grid& g) {
         g.rect(1.5, 2, 13, 9, 1);
         g.line(8, 11, 8, 13.5);
         g.line(5, 14, 11, 14);
     }},
    {"display.2",
     [](Grid& g) {
         g.rect(1.5, 2, 8.5, 6.5, 0.8);
         g.rect(6, 6.5, 8.5, 6.5, 0.8);
         g.line(10.25, 13, 10.25, 14.5);
         g.line(8, 14.5, 12.5, 14.5);
     }},
    {"externaldrive",
     [](Grid& g) {
         g.rect(1.5, 4.5, 13, 7.5, 1.5);
         g.line(1.5, 9, 14.5, 9);
         g.solid();
         g.dot(11.8, 10.5, 0.7);
     }},
}};

const QHash<QString, Drawing>& drawings()
{
    static const QHash<QString, Drawing> table = [] {
        QHash<QString, Drawing> result;
        for (const auto& [name, draw] : registry) {
            result.insert(QString::fromLatin1(name), draw);
        }
        return result;
    }();
    return table;
}

} // namespace

QPen symbolPen(const QColor& colour, qreal unit)
{
    return QPen(colour, 1.4 * unit, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

bool drawSymbol(QPainter& painter, const QString& name, const QColor& colour, qreal size)
{
    const qreal unit = size / 16.0;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(symbolPen(colour, unit));
    painter.setBrush(Qt::NoBrush);
    Grid grid{painter, colour, unit, size};
    const auto found = drawings().constFind(name);
    const bool known = found != drawings().constEnd();
    if (known) {
        (*found)(grid);
    } else {
        grid.rect(1.5, 1.5, 13, 13, 3);
    }
    painter.restore();
    return known;
}

QStringList symbolNames()
{
    QStringList names = drawings().keys();
    names.sort();
    return names;
}

} // namespace Keyloom::Style
