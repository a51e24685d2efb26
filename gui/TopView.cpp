/*
 * Keeps the raw and filtered positions as metres in two time-bounded queues and paints them over a
 * cached picture of grid, room, anchors and zones. New points pass through addToTrail(), which
 * merges and drops points, then updateAfterAdding(), which lets frameContents() settle the view
 * before choosing how much to repaint. The view is the pair centre_ and scale_; a scale_ of zero
 * means nothing has been framed yet. Drawing and repaint rectangles both go through toWidget(), so
 * a rectangle computed before the view moved is worthless afterwards.
 */
#include <gui/TopView.h>

#include <algorithm>
#include <cmath>

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QWheelEvent>

#include <tracking/SiteFile.h>

#include <gui/PlotScale.h>

namespace velmora::gui {

namespace {

// Around the anchors, the room's outline.
constexpr double kRoomMarginM = 0.5;
// Pixels per metre the zoom stays within: a few kilometres to a few millimetres across.
constexpr double kMinScale = 0.05;
constexpr double kMaxScale = 50000.0;
// "Fit" keeps its view while the fitted scale is at most this much closer.
constexpr double kFitSlack = 1.5;

// An anchor named by its label is shown as the stream's table and the messages write labels
// ("A01" as "0xa01"); any other name as typed.
QString shownAnchorName(QString const& name) {
    // The trimmed copy serves the parse alone: a name that is no label comes back with its spaces
    // as typed.
    auto const label = tracking::parseAnchorLabel(name.trimmed().toStdString());
    return label ? QString::fromStdString(tracking::anchorLabelText(*label)) : name;
}

// The widget area around points, with `pad` pixels about them (QRectF's own union skips the
// zero-sized rectangles of single points).
class PointExtent {
public:
    // The first point sets both corners. Starting from the default (0, 0) would stretch the extent
    // to the widget's top left corner.
    void add(QPointF const& point) {
        if (!any_) {
            low_ = high_ = point;
            any_ = true;
            return;
        }
        low_ = QPointF(std::min(low_.x(), point.x()), std::min(low_.y(), point.y()));
        high_ = QPointF(std::max(high_.x(), point.x()), std::max(high_.y(), point.y()));
    }
    // A single point with a pad of 3 gives a 6 by 6 pixel box. Without points the result is a null
    // rectangle, which QRectF::united() ignores.
    QRectF padded(double pad) const {
        return any_ ? QRectF(low_ - QPointF(pad, pad), high_ + QPointF(pad, pad)) : QRectF();
    }

private:
    bool any_ = false;
    QPointF low_;
    QPointF high_;
};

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
    // Less the margins of plotArea(), the minimum size leaves a plot of 212 by 168 pixels.
    setMinimumSize(260, 220);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setCursor(Qt::OpenHandCursor);
    // Every repaint covers its area with the background picture: nothing beneath need be drawn.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

// Without a height z is stored as 0, so a valid position is labelled "z 0.00 m".
void TopView::addPosition(int x_mm, int y_mm, bool valid) {
    addPosition(x_mm, y_mm, 0, valid);
}

// The steady clock keeps a point's age right when the system time is changed.
void TopView::addPosition(int x_mm, int y_mm, int z_mm, bool valid) {
    addPosition(x_mm, y_mm, z_mm, valid, std::chrono::steady_clock::now());
}

void TopView::addPosition(int x_mm, int y_mm, int z_mm, bool valid,
                          std::chrono::steady_clock::time_point at) {
    // Turned before it is stored, so a later change of frame_ cannot be applied to trail_;
    // setFrame() empties it for that reason.
    tracking::Vec3 const site = frame_.toSite(
        {static_cast<double>(x_mm), static_cast<double>(y_mm), static_cast<double>(z_mm)});
    // Taken before the trail changes: addToTrail() may overwrite the last point, and its old
    // marker and label must still be erased.
    QRectF const before = markerArea(trail_);
    std::size_t from = 0;
    QRectF const dropped = addToTrail(
        trail_, Point{site.x / 1000.0, site.y / 1000.0, site.z / 1000.0, valid, at}, from);
    updateAfterAdding(trail_, from, before, dropped);
}

// Already in the site's frame, so toSite() is not applied. Points are collected while the track is
// hidden too, which lets setTrackShown() bring up the recent line at once.
void TopView::addTrackPoint(double x_mm, double y_mm, std::chrono::steady_clock::time_point at) {
    QRectF const before = markerArea(track_);
    std::size_t from = 0;
    QRectF const dropped =
        addToTrail(track_, Point{x_mm / 1000.0, y_mm / 1000.0, 0.0, true, at}, from);
    if (track_shown_) {
        updateAfterAdding(track_, from, before, dropped);
    }
}

QRectF TopView::addToTrail(std::deque<Point>& points, Point const& point,
                           std::size_t& changed_from) {
    std::size_t const count = points.size();
    // The age is measured from the point before the last, which stays put, not from the last,
    // which would be replaced for ever by a fast stream. Positions at 0, 20, 40 and 60 ms leave 0,
    // 40 and 60: the third replaces the second (40 < 50), the fourth is appended (60 >= 50).
    if (count >= 2 && point.at - points[count - 2].at < kTrailSpacing) {
        points.back() = point;
        changed_from = count - 1;
    } else {
        points.push_back(point);
        changed_from = count;
    }
    std::size_t const before_dropping = points.size();
    QRectF const dropped = dropOldPoints(points, point.at);
    std::size_t const gone = before_dropping - points.size();
    // Dropping from the front shifts the indices: a change at 600 with 2 points gone is now at
    // 598.
    changed_from = changed_from > gone ? changed_from - gone : 0;
    return dropped;
}

// Used by both drawTrail() and markerArea(), so the repainted area fits the text that is drawn.
QString TopView::heightText(Point const& point) {
    return point.valid ? tr("z %1 m").arg(point.z, 0, 'f', 2) : tr("not valid");
}

// Null while there are no points or no view yet; updateAfterAdding() takes a null area from before
// as a reason to repaint the whole map.
QRectF TopView::markerArea(std::deque<Point> const& points) const {
    if (points.empty() || scale_ <= 0.0) {
        return {};
    }
    QPointF const at = toWidget(points.back().x, points.back().y);
    // boundingRect() is relative to the text's baseline start, hence the same (10, 4) offset as in
    // drawTrail(). Change both together, or remains of old labels stay on the map.
    QRectF const text = QRectF(fontMetrics().boundingRect(heightText(points.back())))
                            .translated(at + QPointF(10, 4));
    return QRectF(at - QPointF(10, 10), at + QPointF(10, 10)).united(text);
}

void TopView::updateAfterAdding(std::deque<Point> const& points, std::size_t from,
                                QRectF const& before, QRectF const& dropped_area) {
    QPointF const centre = centre_;
    double const scale = scale_;
    // Must come before any rectangle is computed for the new points. In Follow a new position
    // normally moves centre_, so the whole map is repainted; in Fit the view often stays and the
    // small area below is enough.
    frameContents();
    if (scale_ != scale || centre_ != centre || points.size() < 2 || before.isNull()) {
        update();  // the view moved, or the first point replaces "No position yet"
        return;
    }
    // The segments from the point before the first changed one, with the pen's width around.
    PointExtent segments;
    // The line to the first changed point starts at its predecessor, so with `from` at 7 of 8
    // points the area covers points 6 and 7.
    for (std::size_t i = from > 0 ? from - 1 : 0; i < points.size(); ++i) {
        segments.add(toWidget(points[i].x, points[i].y));
    }
    QRectF const changed =
        segments.padded(3).united(before).united(markerArea(points)).united(dropped_area);
    // Rounded outwards with a pixel to spare, as antialiased edges spill into neighbouring pixels.
    update(changed.toAlignedRect().adjusted(-1, -1, 1, 1));
}

// An empty trail gives (0, 0), which is also a real place; pointCount() tells the two apart.
QPointF TopView::latestPosition() const {
    return trail_.empty() ? QPointF() : QPointF(trail_.back().x, trail_.back().y);
}

QPointF TopView::latestTrackPoint() const {
    return track_.empty() ? QPointF() : QPointF(track_.back().x, track_.back().y);
}

void TopView::setTrackShown(bool shown) {
    track_shown_ = shown;
    update();
}

void TopView::setFrame(tracking::SiteFrame const& frame) {
    frame_ = frame;
    trail_.clear();
    track_.clear();
    // Before frameContents(), as it sets refit_, without which Fit could keep the old view.
    // Framing here rather than at the next paint makes scale() and toWidget() right as soon as the
    // setter returns.
    redrawAll();
    frameContents();
}

void TopView::setZones(std::vector<tracking::Zone> zones) {
    zones_ = std::move(zones);
    redrawAll();
    frameContents();
}

void TopView::setTrailSpan(std::chrono::milliseconds span) {
    trail_span_ = span;
    // The returned areas are not needed because the whole map is repainted below. A longer span
    // does not bring back points already dropped.
    dropOldPoints(trail_, std::chrono::steady_clock::now());
    dropOldPoints(track_, std::chrono::steady_clock::now());
    refit_ = true;
    update();
}

// Looks at the front alone, so it relies on points arriving in time order. With a span of 30 s and
// `now` at 40 s, points from before 10 s go. The areas are in pixels of the view before any
// reframing.
QRectF TopView::dropOldPoints(std::deque<Point>& points,
                              std::chrono::steady_clock::time_point now) {
    // The latest point stays whatever its age: it is where the tracker was last seen.
    PointExtent area;
    bool dropped = false;
    while (points.size() > 1 &&
           (now - points.front().at > trail_span_ || points.size() > kMostPoints)) {
        area.add(toWidget(points.front().x, points.front().y));
        points.pop_front();
        dropped = true;
    }
    if (dropped) {
        // The segment to the new first point goes too.
        area.add(toWidget(points.front().x, points.front().y));
    }
    return area.padded(3);
}

// Anchors, zones and the frame stay, so the background picture need not be marked stale.
void TopView::clear() {
    trail_.clear();
    track_.clear();
    refit_ = true;
    update();
}

// Keeps the order of anchors_, which drawRoomAndAnchors() relies on to pair names with places.
// anchors_ itself stays in device millimetres, so a new frame takes effect without touching it.
std::vector<QPointF> TopView::siteAnchors() const {
    std::vector<QPointF> points;
    points.reserve(anchors_.size());
    for (auto const& anchor : anchors_) {
        tracking::Vec3 const site =
            frame_.toSite({static_cast<double>(anchor.x_mm), static_cast<double>(anchor.y_mm),
                           static_cast<double>(anchor.z_mm)});
        points.emplace_back(site.x / 1000.0, site.y / 1000.0);
    }
    return points;
}

void TopView::setAnchors(std::vector<MapAnchor> anchors) {
    anchors_ = std::move(anchors);
    redrawAll();
    frameContents();
}

QRectF TopView::room() const {
    std::vector<QPointF> const anchors = siteAnchors();
    if (anchors.empty()) {
        return {};
    }
    // Starts from the first anchor rather than 0, which would pull the origin into the room.
    // Anchors at (0, 0) and (4, 3) give x from -0.5 to 4.5 and y from -0.5 to 3.5; a single anchor
    // gives a square of 1 m.
    double left = anchors.front().x(), right = left;
    double bottom = anchors.front().y(), top = bottom;
    for (QPointF const& anchor : anchors) {
        left = std::min(left, anchor.x());
        right = std::max(right, anchor.x());
        bottom = std::min(bottom, anchor.y());
        top = std::max(top, anchor.y());
    }
    // In metres, y growing upwards: top() of the rectangle is the smallest y.
    return QRectF(QPointF(left - kRoomMarginM, bottom - kRoomMarginM),
                  QPointF(right + kRoomMarginM, top + kRoomMarginM));
}

void TopView::fit() {
    setFraming(Framing::Fit);
}

void TopView::follow() {
    setFraming(Framing::Follow);
}

// refit_ makes choosing Fit again recentre a view that is already Fit. The signal comes last, when
// the view is settled, and only on a change, so a drag that calls pan() many times announces Fixed
// once.
void TopView::setFraming(Framing framing) {
    bool const changed = framing_ != framing;
    framing_ = framing;
    refit_ = true;
    frameContents();
    update();
    if (changed) {
        emit framingChanged(framing_);
    }
}

// The margins hold the axis labels, y on the left and x below. A widget of 420 by 360 leaves 372
// by 308 pixels.
QRectF TopView::plotArea() const {
    return QRectF(rect()).adjusted(36, 24, -12, -28);
}

void TopView::frameContents() {
    QRectF const area = plotArea();
    // Fixed and Follow return early only once a scale exists; the first call falls through to
    // compute one.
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
    for (auto const& zone : zones_) {
        for (auto const& corner : zone.corners_mm) {
            bounds = unite(bounds, QRectF(corner.x / 1000.0, corner.y / 1000.0, 0.0, 0.0));
        }
    }
    if (bounds.isNull() && trail_.empty()) {
        bounds = QRectF(-1.0, -1.0, 2.0, 2.0);
    }
    // A room of 5 by 3 m gives a span of 6 m; in a plot of 372 by 308 pixels the scale is 308 / 6,
    // about 51 pixels per metre. The clamp also keeps scale_ above zero for later divisions.
    double const span = std::max({bounds.width(), bounds.height(), 2.0}) * 1.2;
    double const fitted =
        std::clamp(std::min(area.width(), area.height()) / span, kMinScale, kMaxScale);
    // While everything stays well inside a view not much wider than needed, the view stays: the
    // map does not shift with each position, and a position repaints only where it changed.
    double const margin = span * 0.04;
    // With a fitted scale of 51.3, a current scale from 34.2 to 51.3 may stay if the contents keep
    // 4% of the span clear of the edges. The test of scale_ stands before shownArea(), which
    // divides by it.
    bool const keep = !refit_ && framing_ == Framing::Fit && scale_ > 0.0 && scale_ <= fitted &&
                      scale_ * kFitSlack >= fitted &&
                      shownArea().contains(bounds.adjusted(-margin, -margin, margin, margin));
    // Cleared only here, so a request made in Follow or Fixed waits until Fit is framed again.
    refit_ = false;
    if (keep) {
        return;
    }
    centre_ = bounds.center();
    scale_ = fitted;
    if (framing_ == Framing::Follow && !trail_.empty()) {
        centre_ = QPointF(trail_.back().x, trail_.back().y);
    }
}

double TopView::scale() const {
    return scale_;
}

// Widget y grows downwards, site y upwards, hence the minus. At 50 pixels per metre, a point 1 m
// right of and 1 m above centre_ lands 50 pixels right of and 50 above the middle.
QPointF TopView::toWidget(double x_m, double y_m) const {
    QPointF const middle = plotArea().center();
    return {middle.x() + (x_m - centre_.x()) * scale_, middle.y() - (y_m - centre_.y()) * scale_};
}

// Needs a scale_ above zero. As in room(), top() is the smallest y.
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
    // Must be computed with the old scale. With centre x at 2 m, 50 pixels per metre and the
    // pointer 100 pixels right of the middle, it lies over 4 m. A factor of 1.25 gives 62.5, and
    // the centre becomes 4 - 100 / 62.5 = 2.4 m, which keeps 4 m under the pointer.
    QPointF const under((anchor.x() - middle.x()) / scale_ + centre_.x(),
                        centre_.y() - (anchor.y() - middle.y()) / scale_);
    scale_ = std::clamp(scale_ * factor, kMinScale, kMaxScale);
    // Following, the tracker stays in the middle and just the scale changes.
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
    // The map moves with the hand, so the centre moves against it: at 50 pixels per metre,
    // dragging 50 right and 50 down takes 1 m off x and adds 1 m to y.
    centre_ -= QPointF(by_pixels.x() / scale_, -by_pixels.y() / scale_);
    setFraming(Framing::Fixed);
}

void TopView::wheelEvent(QWheelEvent* event) {
    double const steps = event->angleDelta().y() / 120.0;
    // One notch of a common wheel is 120, a factor of 1.25; three make about 1.95. Sideways
    // scrolling gives 0 and is skipped, since even a factor of 1 would turn Fit into Fixed.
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
        // Moved along so that the next event pans by its own step, not by the whole distance since
        // the press.
        drag_from_ = event->localPos();
    }
}

void TopView::mouseReleaseEvent(QMouseEvent* /*event*/) {
    dragging_ = false;
    setCursor(Qt::OpenHandCursor);
}

void TopView::redrawAll() {
    background_stale_ = true;
    refit_ = true;
    update();
}

void TopView::resizeEvent(QResizeEvent* event) {
    // In a Fixed view neither centre nor scale changes with the size, so paintEvent() would not
    // notice by itself that the picture no longer fits.
    background_stale_ = true;
    refit_ = true;
    QWidget::resizeEvent(event);
}

void TopView::drawBackground() {
    qreal const ratio = devicePixelRatioF();
    // Sized in device pixels but drawn in widget coordinates: at a ratio of 2, 420 by 360 becomes
    // 840 by 720, and toWidget() serves the picture and the screen alike.
    background_ = QPixmap(size() * ratio);
    background_.setDevicePixelRatio(ratio);
    background_.fill(QColor(0xfb, 0xfb, 0xf8));
    QPainter painter(&background_);
    painter.setRenderHint(QPainter::Antialiasing);
    // A painter on a pixmap does not take over the widget's font.
    painter.setFont(font());
    drawGrid(painter);
    drawRoomAndAnchors(painter);
    drawZones(painter);
    background_stale_ = false;
    background_centre_ = centre_;
    background_scale_ = scale_;
}

void TopView::paintEvent(QPaintEvent* event) {
    // Before the comparison below, as a pending refit may still move the view and make the picture
    // outdated.
    frameContents();
    if (background_stale_ || background_centre_ != centre_ || background_scale_ != scale_) {
        drawBackground();
    }
    QPainter painter(this);
    painter.setClipRegion(event->region());
    painter.drawPixmap(0, 0, background_);
    painter.setRenderHint(QPainter::Antialiasing);
    drawTrack(painter);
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
    // shownArea() has its smallest y at top(), so the names swap here.
    double const bottom = shown.top();
    double const top = shown.bottom();
    QPen const grid_pen(QColor(0xdd, 0xdd, 0xdd), 1);
    QColor const label_colour(0x88, 0x88, 0x88);
    // One label of each axis carries the unit: the rightmost of x, the lowest of y (the top left
    // corner is the site's line).
    auto const label = [step](double value, bool last) {
        // Repeated adding of the step can leave a tiny remainder where 0 is meant, which would be
        // printed with an exponent; values within half a step of 0 are shown as 0.
        QString text =
            QStringLiteral("%1").arg(std::abs(value) < step / 2 ? 0.0 : value, 0, 'g', 4);
        return last ? text + QStringLiteral(" m") : text;
    };
    // Starts at the first multiple of the step inside the view: from 1.3 with a step of 0.5, at
    // 1.5.
    for (double x = std::ceil(left / step) * step; x <= right; x += step) {
        painter.setPen(grid_pen);
        painter.drawLine(toWidget(x, bottom), toWidget(x, top));
        painter.setPen(label_colour);
        painter.drawText(toWidget(x, bottom) + QPointF(-10, 16), label(x, x + step > right));
    }
    for (double y = std::ceil(bottom / step) * step; y <= top; y += step) {
        painter.setPen(grid_pen);
        painter.drawLine(toWidget(left, y), toWidget(right, y));
        painter.setPen(label_colour);
        QString const text = label(y, y - step < bottom);
        double const text_width = painter.fontMetrics().horizontalAdvance(text);
        painter.drawText(toWidget(left, y) + QPointF(-4 - text_width, 4), text);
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
    // bottom() is the largest y, so it gives the upper corner on the widget.
    painter.drawRect(QRectF(toWidget(outline.left(), outline.bottom()),
                            toWidget(outline.right(), outline.top())));
    std::vector<QPointF> const sites = siteAnchors();
    for (std::size_t i = 0; i < anchors_.size(); ++i) {
        auto const& anchor = anchors_[i];
        QPointF const at = toWidget(sites[i].x(), sites[i].y());
        QPolygonF triangle;
        triangle << at + QPointF(0, -8) << at + QPointF(7, 5) << at + QPointF(-7, 5);
        painter.setPen(QPen(QColor(0x2c, 0x7f, 0x3a), 1.5));
        painter.setBrush(QColor(0x4c, 0xaf, 0x50));
        painter.drawPolygon(triangle);
        painter.setPen(QColor(0x1b, 0x4d, 0x23));
        // Named on the side with room for the name; a label as the stream's table writes it.
        QString const name = shownAnchorName(anchor.name);
        double const name_width = painter.fontMetrics().horizontalAdvance(name);
        // In a widget 420 wide, a name of 40 pixels at x = 390 would reach 439, so it goes left,
        // from 341 to 381.
        bool const room_right = at.x() + 9 + name_width < width();
        painter.drawText(at + QPointF(room_right ? 9 : -9 - name_width, -6), name);
    }
}

void TopView::drawZones(QPainter& painter) const {
    QColor const edge(0x7b, 0x3f, 0x9e);
    for (auto const& zone : zones_) {
        QPolygonF outline;
        QPointF middle;
        for (auto const& corner : zone.corners_mm) {
            outline << toWidget(corner.x / 1000.0, corner.y / 1000.0);
            middle += outline.back();
        }
        // A zone without corners has no middle: the division below would be by zero.
        if (outline.isEmpty()) {
            continue;
        }
        painter.setPen(QPen(edge, 1.5));
        painter.setBrush(QColor(0x7b, 0x3f, 0x9e, 24));
        painter.drawPolygon(outline);
        // The mean of the corners, where the name is centred.
        middle /= outline.size();
        QString const name = QString::fromStdString(zone.name);
        double const name_width = painter.fontMetrics().horizontalAdvance(name);
        painter.setPen(edge);
        painter.drawText(middle - QPointF(name_width / 2, 0), name);
    }
}

// The filtered track: one path in a colour of its own, drawn under the raw trail.
void TopView::drawTrack(QPainter& painter) const {
    if (!track_shown_ || track_.size() < 2) {
        return;
    }
    QPainterPath path;
    path.moveTo(toWidget(track_.front().x, track_.front().y));
    for (auto const& point : track_) {
        path.lineTo(toWidget(point.x, point.y));
    }
    painter.setPen(QPen(QColor(0xff, 0x7f, 0x0e), 2.5));
    // drawPath() also fills with the current brush; the solid one is set after the line for the
    // end dot.
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
    painter.setBrush(QColor(0xff, 0x7f, 0x0e));
    painter.drawEllipse(toWidget(track_.back().x, track_.back().y), 4, 4);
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
    // Radius and pen reach 8 pixels from the centre, within the 10 that markerArea() allows; a
    // larger marker needs a larger area there.
    painter.drawEllipse(toWidget(last.x, last.y), 7, 7);
    // The height beside the marker: the map shows x and y by where the marker is.
    QString const height = heightText(last);
    painter.setPen(QColor(0x22, 0x22, 0x22));
    painter.drawText(toWidget(last.x, last.y) + QPointF(10, 4), height);
}

}  // namespace velmora::gui
