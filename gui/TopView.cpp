#include <gui/TopView.h>

#include <algorithm>
#include <cmath>

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>

#include <gui/PlotScale.h>

namespace velmora::gui {

namespace {

// Around the anchors, the room's outline.
constexpr double kRoomMarginM = 0.5;
// Pixels per metre the zoom stays within: a few kilometres to a few millimetres across.
constexpr double kMinScale = 0.05;
constexpr double kMaxScale = 50000.0;

QRectF unite(QRectF const& a, QRectF const& b) {
    if (a.isNull()) {
        return b;
    }
    return QRectF(QPointF(std::min(a.left(), b.left()), std::min(a.top(), b.top())),
                  QPointF(std::max(a.right(), b.right()), std::max(a.bottom(), b.bottom())));
}

}  // namespace

TopView::TopView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("topView"));
    setMinimumSize(260, 220);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setCursor(Qt::OpenHandCursor);
}

void TopView::addPosition(int x_mm, int y_mm, bool valid) {
    addPosition(x_mm, y_mm, 0, valid);
}

void TopView::addPosition(int x_mm, int y_mm, int z_mm, bool valid) {
    addPosition(x_mm, y_mm, z_mm, valid, std::chrono::steady_clock::now());
}

void TopView::addPosition(int x_mm, int y_mm, int z_mm, bool valid,
                          std::chrono::steady_clock::time_point at) {
    Point const point{x_mm / 1000.0, y_mm / 1000.0, z_mm / 1000.0, valid, at};
    std::size_t const count = trail_.size();
    if (count >= 2 && at - trail_[count - 2].at < kTrailSpacing) {
        trail_.back() = point;
    } else {
        trail_.push_back(point);
    }
    dropOldPoints(at);
    if (framing_ == Framing::Follow) {
        frameContents();  // one step: the newest point is the middle
    }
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

void TopView::setAnchors(std::vector<MapAnchor> anchors) {
    anchors_ = std::move(anchors);
    frameContents();
    update();
}

QRectF TopView::room() const {
    if (anchors_.empty()) {
        return {};
    }
    double left = anchors_.front().x_mm, right = left;
    double bottom = anchors_.front().y_mm, top = bottom;
    for (auto const& anchor : anchors_) {
        left = std::min<double>(left, anchor.x_mm);
        right = std::max<double>(right, anchor.x_mm);
        bottom = std::min<double>(bottom, anchor.y_mm);
        top = std::max<double>(top, anchor.y_mm);
    }
    // In metres, y growing upwards: top() of the rectangle is the smallest y.
    return QRectF(QPointF(left / 1000.0 - kRoomMarginM, bottom / 1000.0 - kRoomMarginM),
                  QPointF(right / 1000.0 + kRoomMarginM, top / 1000.0 + kRoomMarginM));
}

void TopView::fit() {
    setFraming(Framing::Fit);
}

void TopView::follow() {
    setFraming(Framing::Follow);
}

void TopView::setFraming(Framing framing) {
    bool const changed = framing_ != framing;
    framing_ = framing;
    frameContents();
    update();
    if (changed) {
        emit framingChanged(framing_);
    }
}

QRectF TopView::plotArea() const {
    return QRectF(rect()).adjusted(36, 24, -12, -28);
}

void TopView::frameContents() {
    QRectF const area = plotArea();
    if (framing_ == Framing::Fixed && scale_ > 0.0) {
        return;
    }
    if (framing_ == Framing::Follow && scale_ > 0.0) {
        if (!trail_.empty()) {
            centre_ = QPointF(trail_.back().x, trail_.back().y);
        }
        return;
    }
    // Fit, and the first framing of any kind: the room and the trail with a margin, at least 2 m
    // across, around the origin while there is nothing to show.
    QRectF bounds = room();
    for (auto const& point : trail_) {
        bounds = unite(bounds, QRectF(point.x, point.y, 0.0, 0.0));
    }
    if (bounds.isNull() && trail_.empty()) {
        bounds = QRectF(-1.0, -1.0, 2.0, 2.0);
    }
    double const span = std::max({bounds.width(), bounds.height(), 2.0}) * 1.2;
    centre_ = bounds.center();
    scale_ = std::clamp(std::min(area.width(), area.height()) / span, kMinScale, kMaxScale);
    if (framing_ == Framing::Follow && !trail_.empty()) {
        centre_ = QPointF(trail_.back().x, trail_.back().y);
    }
}

double TopView::scale() const {
    return scale_;
}

QPointF TopView::toWidget(double x_m, double y_m) const {
    QPointF const middle = plotArea().center();
    return {middle.x() + (x_m - centre_.x()) * scale_, middle.y() - (y_m - centre_.y()) * scale_};
}

QRectF TopView::shownArea() const {
    QRectF const area = plotArea();
    double const half_width = area.width() / 2.0 / scale_;
    double const half_height = area.height() / 2.0 / scale_;
    return QRectF(centre_.x() - half_width, centre_.y() - half_height, 2 * half_width,
                  2 * half_height);
}

void TopView::zoom(double factor, QPointF const& anchor) {
    if (scale_ <= 0.0) {
        frameContents();
    }
    // The point under `anchor` stays where it is.
    QPointF const middle = plotArea().center();
    QPointF const under((anchor.x() - middle.x()) / scale_ + centre_.x(),
                        centre_.y() - (anchor.y() - middle.y()) / scale_);
    scale_ = std::clamp(scale_ * factor, kMinScale, kMaxScale);
    if (framing_ == Framing::Follow) {
        update();
        return;
    }
    centre_ = QPointF(under.x() - (anchor.x() - middle.x()) / scale_,
                      under.y() + (anchor.y() - middle.y()) / scale_);
    setFraming(Framing::Fixed);
}

void TopView::pan(QPointF const& by_pixels) {
    if (scale_ <= 0.0) {
        frameContents();
    }
    centre_ -= QPointF(by_pixels.x() / scale_, -by_pixels.y() / scale_);
    setFraming(Framing::Fixed);
}

void TopView::wheelEvent(QWheelEvent* event) {
    double const steps = event->angleDelta().y() / 120.0;
    if (steps != 0.0) {
        zoom(std::pow(1.25, steps), event->position());
    }
    event->accept();
}

void TopView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragging_ = true;
        drag_from_ = event->localPos();
        setCursor(Qt::ClosedHandCursor);
    }
}

void TopView::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_) {
        pan(event->localPos() - drag_from_);
        drag_from_ = event->localPos();
    }
}

void TopView::mouseReleaseEvent(QMouseEvent* /*event*/) {
    dragging_ = false;
    setCursor(Qt::OpenHandCursor);
}

void TopView::paintEvent(QPaintEvent* /*event*/) {
    frameContents();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(0xfb, 0xfb, 0xf8));
    drawGrid(painter);
    drawRoomAndAnchors(painter);
    drawTrail(painter);

    if (trail_.empty()) {
        painter.setPen(QColor(0x55, 0x55, 0x55));
        painter.drawText(plotArea(), Qt::AlignCenter, tr("No position yet"));
    }
}

void TopView::drawGrid(QPainter& painter) const {
    QRectF const shown = shownArea();
    double const step = roundGridStep(std::max(shown.width(), shown.height()));
    double const left = shown.left();
    double const right = shown.right();
    double const bottom = shown.top();
    double const top = shown.bottom();
    QPen const grid_pen(QColor(0xdd, 0xdd, 0xdd), 1);
    QColor const label_colour(0x88, 0x88, 0x88);
    for (double x = std::ceil(left / step) * step; x <= right; x += step) {
        painter.setPen(grid_pen);
        painter.drawLine(toWidget(x, bottom), toWidget(x, top));
        painter.setPen(label_colour);
        painter.drawText(toWidget(x, bottom) + QPointF(-10, 16),
                         QStringLiteral("%1").arg(std::abs(x) < step / 2 ? 0.0 : x, 0, 'g', 4));
    }
    for (double y = std::ceil(bottom / step) * step; y <= top; y += step) {
        painter.setPen(grid_pen);
        painter.drawLine(toWidget(left, y), toWidget(right, y));
        painter.setPen(label_colour);
        painter.drawText(toWidget(left, y) + QPointF(-32, 4),
                         QStringLiteral("%1").arg(std::abs(y) < step / 2 ? 0.0 : y, 0, 'g', 4));
    }
    painter.setPen(QPen(QColor(0x77, 0x77, 0x77), 1.5));
    if (left < 0 && right > 0) {
        painter.drawLine(toWidget(0, bottom), toWidget(0, top));
    }
    if (bottom < 0 && top > 0) {
        painter.drawLine(toWidget(left, 0), toWidget(right, 0));
    }
}

void TopView::drawRoomAndAnchors(QPainter& painter) const {
    if (anchors_.empty()) {
        return;
    }
    QRectF const outline = room();
    painter.setPen(QPen(QColor(0x6b, 0x4f, 0x2a), 1.5, Qt::DashLine));
    painter.setBrush(QColor(0xf3, 0xec, 0xdc, 90));
    painter.drawRect(QRectF(toWidget(outline.left(), outline.bottom()),
                            toWidget(outline.right(), outline.top())));
    for (auto const& anchor : anchors_) {
        QPointF const at = toWidget(anchor.x_mm / 1000.0, anchor.y_mm / 1000.0);
        QPolygonF triangle;
        triangle << at + QPointF(0, -8) << at + QPointF(7, 5) << at + QPointF(-7, 5);
        painter.setPen(QPen(QColor(0x2c, 0x7f, 0x3a), 1.5));
        painter.setBrush(QColor(0x4c, 0xaf, 0x50));
        painter.drawPolygon(triangle);
        painter.setPen(QColor(0x1b, 0x4d, 0x23));
        // Named on the side with room for the name.
        double const name_width = painter.fontMetrics().horizontalAdvance(anchor.name);
        bool const room_right = at.x() + 9 + name_width < width();
        painter.drawText(at + QPointF(room_right ? 9 : -9 - name_width, -6), anchor.name);
    }
}

void TopView::drawTrail(QPainter& painter) const {
    if (trail_.empty()) {
        return;
    }
    QPainterPath path;
    path.moveTo(toWidget(trail_.front().x, trail_.front().y));
    for (auto const& point : trail_) {
        path.lineTo(toWidget(point.x, point.y));
    }
    painter.setPen(QPen(QColor(0x1f, 0x77, 0xb4, 120), 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    auto const& last = trail_.back();
    painter.setPen(QPen(QColor(0xd6, 0x27, 0x28), 2));
    painter.setBrush(last.valid ? QBrush(QColor(0xd6, 0x27, 0x28)) : QBrush(Qt::NoBrush));
    painter.drawEllipse(toWidget(last.x, last.y), 7, 7);
    // The height beside the marker: the map shows x and y by where the marker is.
    QString const height = last.valid ? tr("z %1 m").arg(last.z, 0, 'f', 2) : tr("not valid");
    painter.setPen(QColor(0x22, 0x22, 0x22));
    painter.drawText(toWidget(last.x, last.y) + QPointF(10, 4), height);
}

}  // namespace velmora::gui
