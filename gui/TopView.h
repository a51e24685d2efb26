#pragma once

// TopView: the tracker's position seen from above, drawn with QPainter: a metre grid, the anchors
// at their positions with the room's outline around them (their bounding rectangle with a margin),
// the site's zones as outlined polygons with their names, the recent trail (the positions of a
// recent time span, 30 s unless set) and the latest position with its height (hollow when the
// frame marked it invalid), and beside it, when shown, the filtered track as a line of its own
// over the same span.
//
// The view draws in the site's frame: anchors and positions come in the device's frame and are
// turned by the site's transform (setFrame; the identity, the device's frame, unless set), zones
// and the filtered track come in the site's frame already.
//
// What is shown: "fit" (the default) keeps the anchors and the trail in view, one scale for both
// axes; "follow" keeps the latest position in the middle at the scale chosen; the mouse wheel
// zooms about the pointer and dragging pans, which leaves a fixed view until fit or follow is
// chosen again.
//
// Drawing: the grid, the room, the anchors and the zones change only with the view, the size and
// the site, so they are drawn once into a picture that each repaint copies; a new position repaints
// only the part of the map it changed while the view stays where it is.
//
// Threads: GUI thread only.

#include <chrono>
#include <cstddef>
#include <deque>
#include <vector>

#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <tracking/SiteFrame.h>
#include <tracking/Zone.h>

namespace velmora::gui {

// An anchor as the map shows it; millimetres, as the devices report them.
struct MapAnchor {
    QString name;
    int x_mm = 0;
    int y_mm = 0;
    int z_mm = 0;

    bool operator==(MapAnchor const& other) const {
        return name == other.name && x_mm == other.x_mm && y_mm == other.y_mm && z_mm == other.z_mm;
    }
};

class Q_DECL_EXPORT TopView : public QWidget {
    Q_OBJECT

public:
    enum class Framing { Fit, Follow, Fixed };

    explicit TopView(QWidget* parent = nullptr);

    // Millimetres, as the tracker reports them; `at` is when the position arrived (now unless
    // given). A position that follows the one before the last within kTrailSpacing replaces the
    // last, so a fast tracker's trail holds about 20 points a second and the latest position is
    // always the last point.
    void addPosition(int x_mm, int y_mm, bool valid);
    void addPosition(int x_mm, int y_mm, int z_mm, bool valid);
    void addPosition(int x_mm, int y_mm, int z_mm, bool valid,
                     std::chrono::steady_clock::time_point at);
    // A filtered position, in the site's frame (mm). The track is bounded like the trail.
    void addTrackPoint(double x_mm, double y_mm, std::chrono::steady_clock::time_point at);
    // Both the trail and the filtered track.
    void clear();
    std::size_t pointCount() const { return trail_.size(); }
    std::size_t trackPointCount() const { return track_.size(); }
    // The latest position and filtered position as drawn, metres in the site's frame.
    QPointF latestPosition() const;
    QPointF latestTrackPoint() const;
    void setTrackShown(bool shown);
    bool trackShown() const { return track_shown_; }
    // How far back the trail reaches.
    void setTrailSpan(std::chrono::milliseconds span);
    std::chrono::milliseconds trailSpan() const { return trail_span_; }

    void setAnchors(std::vector<MapAnchor> anchors);
    std::vector<MapAnchor> const& anchors() const { return anchors_; }
    // The room's outline in metres, in the site's frame (empty without anchors).
    QRectF room() const;
    // From the device's frame to the site's; the trail and the track start anew.
    void setFrame(tracking::SiteFrame const& frame);
    tracking::SiteFrame const& frame() const { return frame_; }
    // In the site's frame.
    void setZones(std::vector<tracking::Zone> zones);
    std::vector<tracking::Zone> const& zones() const { return zones_; }

    void fit();
    void follow();
    Framing framing() const { return framing_; }
    // Zooms by `factor` (> 1: closer) about the widget point `anchor`; the view stays fixed
    // there unless it follows the tracker.
    void zoom(double factor, QPointF const& anchor);
    void pan(QPointF const& by_pixels);

    // Where a point in metres is drawn, and the area in metres the widget shows.
    QPointF toWidget(double x_m, double y_m) const;
    QRectF shownArea() const;
    // Pixels per metre.
    double scale() const;

    QSize sizeHint() const override { return {420, 360}; }

    static constexpr std::chrono::milliseconds kDefaultTrailSpan{30000};
    static constexpr std::chrono::milliseconds kTrailSpacing{50};
    // Bounds the trail's memory whatever the rate and the span.
    static constexpr std::size_t kMostPoints = 200000;

signals:
    void framingChanged(velmora::gui::TopView::Framing framing);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    struct Point {
        double x;  // metres, site frame
        double y;
        double z;
        bool valid;
        std::chrono::steady_clock::time_point at;
    };
    // Adds `point` to `points`, as addPosition() describes; returns the widget area of the points
    // it dropped from the front (empty when none) and sets `changed_from` to the first point it
    // replaced or added.
    QRectF addToTrail(std::deque<Point>& points, Point const& point, std::size_t& changed_from);
    // The anchors in the site's frame, metres.
    std::vector<QPointF> siteAnchors() const;
    QRectF plotArea() const;
    void frameContents();
    void setFraming(Framing framing);
    // The picture of what changes only with the view and the site, drawn anew when it is stale.
    void drawBackground();
    // Marks the picture stale and the whole map for repainting.
    void redrawAll();
    // Repaints what a new position (or filtered point) changed: all of the map when the view moved,
    // else the area around the points `from` to the end of `points`, the last marker before, and
    // the points dropped from the front (`dropped_area`, widget pixels).
    void updateAfterAdding(std::deque<Point> const& points, std::size_t from, QRectF const& before,
                           QRectF const& dropped_area);
    // The widget area of the last point's marker and its height label.
    QRectF markerArea(std::deque<Point> const& points) const;
    void drawGrid(QPainter& painter) const;
    void drawRoomAndAnchors(QPainter& painter) const;
    void drawZones(QPainter& painter) const;
    void drawTrail(QPainter& painter) const;
    void drawTrack(QPainter& painter) const;
    // Returns the widget area of the points it dropped (empty when none).
    QRectF dropOldPoints(std::deque<Point>& points, std::chrono::steady_clock::time_point now);
    static QString heightText(Point const& point);

    std::deque<Point> trail_;
    std::deque<Point> track_;
    bool track_shown_ = true;
    tracking::SiteFrame frame_;
    std::vector<tracking::Zone> zones_;
    std::chrono::milliseconds trail_span_ = kDefaultTrailSpan;
    std::vector<MapAnchor> anchors_;
    Framing framing_ = Framing::Fit;
    // The view: the point in metres at the plot area's centre, and pixels per metre.
    QPointF centre_;
    double scale_ = 0.0;
    bool dragging_ = false;
    QPointF drag_from_;
    QPixmap background_;
    bool background_stale_ = true;
    // "Fit" frames its contents anew at the next chance (chosen again, resized, a new site).
    bool refit_ = true;
    // The view the picture was drawn for.
    QPointF background_centre_;
    double background_scale_ = 0.0;
};

}  // namespace velmora::gui
