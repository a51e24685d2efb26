/*
 * Draws a polar plot that is rebuilt from a bounded trail of points on each repaint. Adding or
 * clearing points changes the trail and asks Qt for a repaint; turning metres and radians into
 * pixels is left to paintEvent(). The ring step and the scale come from the farthest point still
 * in the trail, so the plot also zooms in again once a far point has dropped out.
 */
#include <gui/PolarView.h>

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include <gui/PlotScale.h>

namespace velmora::gui {

PolarView::PolarView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("polarView"));
    setMinimumSize(240, 240);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// The trail holds at most kTrail points: the 151st pushes out the oldest. update() schedules a
// repaint instead of painting here, so several points added in one burst may share one repaint.
void PolarView::addPoint(float distance, float angle) {
    trail_.push_back({distance, angle});
    if (trail_.size() > kTrail) {
        trail_.pop_front();
    }
    update();
}

void PolarView::clear() {
    trail_.clear();
    update();
}

void PolarView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(0xfb, 0xfb, 0xf8));

    // Starting at 1 keeps the span above zero, as roundGridStep() needs, even with an empty trail
    // or distances of 0.
    double max_distance = 1.0;
    for (auto const& point : trail_) {
        max_distance = std::max(max_distance, static_cast<double>(point.distance));
    }
    double const step = roundGridStep(max_distance * 1.1, 4);
    // Rounds the span up to whole steps, so that the last ring is the edge of the plot. With a
    // farthest point of 1 m the span is 1.1, the step 0.5 and the outer ring 1.5.
    double const outer = std::ceil(max_distance * 1.1 / step) * step;
    QPointF const centre(width() / 2.0, height() / 2.0);
    double const radius = std::min(width(), height()) / 2.0 - 34.0;
    double const scale = radius / outer;
    // Angle 0 up, positive clockwise.
    auto const place = [&](double distance, double angle) {
        return QPointF(centre.x() + distance * scale * std::sin(angle),
                       centre.y() - distance * scale * std::cos(angle));
    };

    painter.setPen(QPen(QColor(0xcc, 0xcc, 0xcc), 1));
    for (int degrees = 0; degrees < 360; degrees += 30) {
        painter.drawLine(centre, place(outer, degrees * M_PI / 180.0));
    }
    painter.setPen(QPen(QColor(0x99, 0x99, 0x99), 1));
    // The half step of slack keeps the outer ring when repeated adding leaves `ring` slightly
    // above `outer`.
    for (double ring = step; ring <= outer + step / 2; ring += step) {
        painter.drawEllipse(centre, ring * scale, ring * scale);
        painter.drawText(place(ring, M_PI * 0.75) + QPointF(4, 12),
                         QStringLiteral("%1 m").arg(ring));
    }
    // Angle labels just outside the outer ring, centred on their spoke.
    for (int degrees : {0, 90, -90, 180}) {
        QPointF const at = place(outer + 16.0 / scale, degrees * M_PI / 180.0);
        QString const text = QStringLiteral("%1°").arg(degrees);
        painter.drawText(QRectF(at.x() - 24, at.y() - 8, 48, 16), Qt::AlignCenter, text);
    }

    painter.setBrush(QColor(0x33, 0x33, 0x33));
    painter.setPen(Qt::NoPen);
    painter.drawRect(QRectF(centre.x() - 5, centre.y() - 5, 10, 10));

    if (trail_.empty()) {
        painter.setPen(QColor(0x66, 0x66, 0x66));
        painter.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignTop | Qt::AlignLeft,
                         tr("No position yet"));
        return;
    }
    QPainterPath path;
    path.moveTo(place(trail_.front().distance, trail_.front().angle));
    for (auto const& point : trail_) {
        path.lineTo(place(point.distance, point.angle));
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0x1f, 0x77, 0xb4, 120), 2));
    painter.drawPath(path);
    auto const& last = trail_.back();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xd6, 0x27, 0x28));
    painter.drawEllipse(place(last.distance, last.angle), 7, 7);
    painter.setPen(QColor(0x22, 0x22, 0x22));
    painter.drawText(
        rect().adjusted(8, 8, -8, -8), Qt::AlignTop | Qt::AlignLeft,
        tr("%1 m, %2°").arg(last.distance, 0, 'f', 3).arg(last.angle * 180.0 / M_PI, 0, 'f', 1));
}

}  // namespace velmora::gui
