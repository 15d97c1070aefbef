// The drawn forms of the Recorder page's symbols, for themes that lack them: simple line drawings on a 16-unit
// grid, painted at the size asked for, in the colour given (white on a selection, faded when disabled).

#include "app/ui/RecorderStyle.h"

#include "app/ui/Style.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <cmath>

namespace Keyloom::RecorderStyle {

namespace {

// Draws `name`; false when it has no drawing here.
bool drawShape(QPainter& painter, const QString& name, const QColor& colour, qreal size)
{
    const qreal u = Style::beginSymbol(painter, colour, size);
    auto P = [u](qreal x, qreal y) { return QPointF(x * u, y * u); };
    auto R = [u](qreal x, qreal y, qreal w, qreal h) { return QRectF(x * u, y * u, w * u, h * u); };
    auto arrowHead = [&](QPointF tip, qreal angleDegrees) {
        const qreal a = angleDegrees * M_PI / 180.0;
        const qreal l = 3.2 * u;
        painter.drawLine(tip, tip - QPointF(std::cos(a - 0.6) * l, std::sin(a - 0.6) * l));
        painter.drawLine(tip, tip - QPointF(std::cos(a + 0.6) * l, std::sin(a + 0.6) * l));
    };

    if (name.startsWith(QLatin1String("cursorarrow"))) {
        QPainterPath arrow;
        arrow.moveTo(P(4, 2));
        arrow.lineTo(P(4, 13));
        arrow.lineTo(P(6.8, 10.4));
        arrow.lineTo(P(8.8, 14.5));
        arrow.lineTo(P(10.4, 13.7));
        arrow.lineTo(P(8.5, 9.8));
        arrow.lineTo(P(12, 9.6));
        arrow.closeSubpath();
        painter.drawPath(arrow);
        if (name.startsWith(QLatin1String("cursorarrow.motionlines"))) {
            painter.drawLine(P(11.5, 3), P(14.5, 1.8));
            painter.drawLine(P(12.2, 5.6), P(15, 5.6));
        }
    } else if (name == "keyboard") {
        painter.drawRoundedRect(R(1, 4, 14, 8.5), 1.5 * u, 1.5 * u);
        for (qreal x : {3.5, 6.5, 9.5, 12.5}) {
            painter.drawPoint(P(x, 6.8));
        }
        painter.drawLine(P(5, 10), P(11, 10));
    } else if (name == "clock") {
        painter.drawEllipse(R(1.5, 1.5, 13, 13));
        painter.drawLine(P(8, 8), P(8, 4.2));
        painter.drawLine(P(8, 8), P(10.8, 9.6));
    } else if (name == "macwindow") {
        painter.drawRoundedRect(R(1.5, 2.5, 13, 11), 1.5 * u, 1.5 * u);
        painter.drawLine(P(1.5, 5.5), P(14.5, 5.5));
    } else if (name == "viewfinder") {
        for (const auto& [x, y, dx, dy] : {std::tuple{2.0, 2.0, 1, 1}, std::tuple{14.0, 2.0, -1, 1},
                                           std::tuple{2.0, 14.0, 1, -1}, std::tuple{14.0, 14.0, -1, -1}}) {
            painter.drawLine(P(x, y), P(x + dx * 3.5, y));
            painter.drawLine(P(x, y), P(x, y + dy * 3.5));
        }
        painter.drawEllipse(R(5.5, 5.5, 5, 5));
    } else if (name == "arrow.up.forward.app") {
        painter.drawRoundedRect(R(1.5, 1.5, 13, 13), 3 * u, 3 * u);
        painter.drawLine(P(5.5, 10.5), P(10.5, 5.5));
        arrowHead(P(10.5, 5.5), -45);
    } else if (name == "doc.on.clipboard") {
        painter.drawRoundedRect(R(3, 2.5, 10, 12), 1.5 * u, 1.5 * u);
        painter.drawRoundedRect(R(5.5, 1.2, 5, 2.6), 1 * u, 1 * u);
        painter.drawLine(P(5.5, 7.5), P(10.5, 7.5));
        painter.drawLine(P(5.5, 10.5), P(10.5, 10.5));
    } else if (name == "chevron.left.forwardslash.chevron.right") {
        painter.drawPolyline(QPolygonF{P(5, 4.5), P(1.8, 8), P(5, 11.5)});
        painter.drawPolyline(QPolygonF{P(11, 4.5), P(14.2, 8), P(11, 11.5)});
        painter.drawLine(P(9.3, 3.5), P(6.7, 12.5));
    } else if (name == "arrow.triangle.branch") {
        painter.drawLine(P(8, 14.5), P(8, 8));
        painter.drawLine(P(8, 8), P(3.5, 3));
        painter.drawLine(P(8, 8), P(12.5, 3));
        arrowHead(P(3.5, 3), -132);
        arrowHead(P(12.5, 3), -48);
    } else if (name == "repeat" || name == "arrow.triangle.2.circlepath" || name == "arrow.counterclockwise.circle") {
        if (name == "arrow.counterclockwise.circle") {
            painter.drawEllipse(R(1, 1, 14, 14));
            painter.drawArc(R(4.5, 4.5, 7, 7), 100 * 16, 280 * 16);
            arrowHead(P(7.4, 4.55), 180);
        } else {
            painter.drawArc(R(2, 3, 12, 10), 20 * 16, 150 * 16);
            painter.drawArc(R(2, 3, 12, 10), 200 * 16, 150 * 16);
            arrowHead(P(13.6, 6.3), 80);
            arrowHead(P(2.4, 9.7), -100);
        }
    } else if (name == "text.bubble") {
        QPainterPath bubble;
        bubble.addRoundedRect(R(1.5, 2, 13, 9.5), 2.5 * u, 2.5 * u);
        painter.drawPath(bubble);
        painter.drawPolyline(QPolygonF{P(4.5, 11.5), P(4, 14.5), P(7.5, 11.5)});
        painter.drawLine(P(4.5, 5.5), P(11.5, 5.5));
        painter.drawLine(P(4.5, 8), P(9, 8));
    } else if (name == "stop.fill") {
        painter.setBrush(colour);
        painter.drawRoundedRect(R(3.5, 3.5, 9, 9), 1.2 * u, 1.2 * u);
    } else if (name == "pause.fill") {
        painter.setBrush(colour);
        painter.drawRoundedRect(R(3.5, 2.5, 3, 11), 0.8 * u, 0.8 * u);
        painter.drawRoundedRect(R(9.5, 2.5, 3, 11), 0.8 * u, 0.8 * u);
    } else if (name == "arrow.uturn.backward" || name == "arrow.uturn.forward") {
        const bool back = name == "arrow.uturn.backward";
        painter.save();
        if (!back) {
            painter.translate(size, 0);
            painter.scale(-1, 1);
        }
        QPainterPath turn;
        turn.moveTo(P(3, 6));
        turn.lineTo(P(10, 6));
        turn.cubicTo(P(15, 6), P(15, 13.5), P(10, 13.5));
        turn.lineTo(P(6, 13.5));
        painter.drawPath(turn);
        arrowHead(P(3, 6), 180);
        painter.restore();
    } else if (name == "ellipsis.circle") {
        painter.drawEllipse(R(1.5, 1.5, 13, 13));
        painter.setBrush(colour);
        painter.setPen(Qt::NoPen);
        for (qreal x : {4.8, 8.0, 11.2}) {
            painter.drawEllipse(P(x, 8), 1.0 * u, 1.0 * u);
        }
    } else if (name == "plus") {
        painter.drawLine(P(8, 3), P(8, 13));
        painter.drawLine(P(3, 8), P(13, 8));
    } else if (name == "arrow.up" || name == "arrow.down") {
        const bool up = name == "arrow.up";
        painter.drawLine(P(8, 2.5), P(8, 13.5));
        arrowHead(up ? P(8, 2.5) : P(8, 13.5), up ? -90 : 90);
    } else if (name == "slider.horizontal.3") {
        for (const auto& [y, knob] : {std::pair{4.0, 10.5}, std::pair{8.0, 5.0}, std::pair{12.0, 9.0}}) {
            painter.drawLine(P(2, y), P(14, y));
            painter.save();
            painter.setBrush(colour);
            painter.drawEllipse(P(knob, y), 1.5 * u, 1.5 * u);
            painter.restore();
        }
    } else if (name == "trash") {
        painter.drawLine(P(2.5, 4), P(13.5, 4));
        painter.drawPolyline(QPolygonF{P(6, 4), P(6, 2.2), P(10, 2.2), P(10, 4)});
        painter.drawPolyline(QPolygonF{P(4, 4), P(4.8, 14), P(11.2, 14), P(12, 4)});
    } else {
        return false;
    }
    return true;
}

} // namespace

bool hasDrawing(const QString& name)
{
    QPixmap scratch(16, 16);
    QPainter painter(&scratch);
    return drawShape(painter, name, Qt::black, 16);
}

QIcon drawnRecorderSymbol(const QString& name, const QColor& colour)
{
    if (!hasDrawing(name)) {
        return Style::drawnSymbol(name, colour);
    }
    return Style::drawnIcon(drawShape, name, colour);
}

} // namespace Keyloom::RecorderStyle
