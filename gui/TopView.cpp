#include "gui/TopView.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "gui/PlotScale.h"

namespace velmora::gui {

TopView::TopView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("topView"));
    setMinimumSize(260, 220);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void TopView::addPosition(int x_mm, int y_mm, bool valid) {
    addPosition(x_mm, y_mm, valid, std::chrono::steady_clock::now());
}

void TopView::addPosition(int x_mm, int y_mm, bool valid,
                          std::chrono::steady_clock::time_point at) {
    Point const point{x_mm / 1000.0, y_mm / 1000.0, valid, at};
    std::size_t const count = trail_.size();
    if (count >= 2 && at - trail_[count - 2].at < kTrailSpacing) {
        trail_.back() = point;
    } else {
        trail_.push_back(point);
    }
    dropOldPoints(at);
    update();
}

void TopView::setTrailSpan(std::chrono::milliseconds span) {
    trail_span_ = span;
    dropOldPoints(std::chrono::steady_clock::now());
    update();
}

void TopView::dropOldPoints(std::chrono::steady_clock::time_point now) {
    // The latest point stays whatever its age: it is where the tracker was last seen.
    while (trail_.size() > 1 &&
           (now - trail_.front().at > trail_span_ || trail_.size() > kMostPoints)) {
        trail_.pop_front();
    }
}

void TopView::clear() {
    trail_.clear();
    update();
}

void TopView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(0xfb, 0xfb, 0xf8));

    // The area shown: the trail's bounds with a margin, at least 2 m wide, around the origin
    // while nothing has arrived.
    double min_x = -1.0, max_x = 1.0, min_y = -1.0, max_y = 1.0;
    if (!trail_.empty()) {
        min_x = max_x = trail_.front().x;
        min_y = max_y = trail_.front().y;
        for (auto const& point : trail_) {
            min_x = std::min(min_x, point.x);
            max_x = std::max(max_x, point.x);
            min_y = std::min(min_y, point.y);
            max_y = std::max(max_y, point.y);
        }
    }
    double const span = std::max({max_x - min_x, max_y - min_y, 2.0}) * 1.2;
    double const centre_x = (min_x + max_x) / 2.0;
    double const centre_y = (min_y + max_y) / 2.0;
    QRectF const area = QRectF(rect()).adjusted(36, 24, -12, -28);
    double const scale = std::min(area.width(), area.height()) / span;
    auto const place = [&](double x, double y) {
        return QPointF(area.center().x() + (x - centre_x) * scale,
                       area.center().y() - (y - centre_y) * scale);
    };

    double const step = roundGridStep(span);
    double const left = centre_x - area.width() / 2.0 / scale;
    double const right = centre_x + area.width() / 2.0 / scale;
    double const bottom = centre_y - area.height() / 2.0 / scale;
    double const top = centre_y + area.height() / 2.0 / scale;
    painter.setPen(QPen(QColor(0xdd, 0xdd, 0xdd), 1));
    for (double x = std::ceil(left / step) * step; x <= right; x += step) {
        painter.drawLine(place(x, bottom), place(x, top));
        painter.setPen(QColor(0x88, 0x88, 0x88));
        painter.drawText(place(x, bottom) + QPointF(-10, 16),
                         QStringLiteral("%1").arg(x, 0, 'g', 4));
        painter.setPen(QPen(QColor(0xdd, 0xdd, 0xdd), 1));
    }
    for (double y = std::ceil(bottom / step) * step; y <= top; y += step) {
        painter.drawLine(place(left, y), place(right, y));
        painter.setPen(QColor(0x88, 0x88, 0x88));
        painter.drawText(place(left, y) + QPointF(-32, 4), QStringLiteral("%1").arg(y, 0, 'g', 4));
        painter.setPen(QPen(QColor(0xdd, 0xdd, 0xdd), 1));
    }
    painter.setPen(QPen(QColor(0x77, 0x77, 0x77), 1.5));
    if (left < 0 && right > 0) {
        painter.drawLine(place(0, bottom), place(0, top));
    }
    if (bottom < 0 && top > 0) {
        painter.drawLine(place(left, 0), place(right, 0));
    }
    painter.setPen(QColor(0x55, 0x55, 0x55));
    painter.drawText(rect().adjusted(8, 4, -8, -4), Qt::AlignTop | Qt::AlignRight,
                     tr("x, y in metres"));

    if (trail_.empty()) {
        painter.drawText(rect().adjusted(40, 4, -8, -4), Qt::AlignTop | Qt::AlignLeft,
                         tr("No position yet"));
        return;
    }
    QPainterPath path;
    path.moveTo(place(trail_.front().x, trail_.front().y));
    for (auto const& point : trail_) {
        path.lineTo(place(point.x, point.y));
    }
    painter.setPen(QPen(QColor(0x1f, 0x77, 0xb4, 120), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    auto const& last = trail_.back();
    painter.setPen(QPen(QColor(0xd6, 0x27, 0x28), 2));
    painter.setBrush(last.valid ? QBrush(QColor(0xd6, 0x27, 0x28)) : QBrush(Qt::NoBrush));
    painter.drawEllipse(place(last.x, last.y), 7, 7);
    painter.setPen(QColor(0x22, 0x22, 0x22));
    painter.drawText(rect().adjusted(40, 4, -8, -4), Qt::AlignTop | Qt::AlignLeft,
                     tr("(%1, %2) m%3")
                         .arg(last.x, 0, 'f', 3)
                         .arg(last.y, 0, 'f', 3)
                         .arg(last.valid ? QString() : tr(", not valid")));
}

}  // namespace velmora::gui
