#pragma once

// TopView: the tracker's position seen from above, drawn with QPainter: a metre grid, the recent
// trail (the positions of a recent time span, 30 s unless set) and the latest position (hollow when
// the frame marked it invalid). The view fits itself to the trail, keeping one scale for both axes.
//
// Threads: GUI thread only.

#include <chrono>
#include <cstddef>
#include <deque>

#include <QWidget>

namespace velmora::gui {

class Q_DECL_EXPORT TopView : public QWidget {
    Q_OBJECT

public:
    explicit TopView(QWidget* parent = nullptr);

    // Millimetres, as the tracker reports them; `at` is when the position arrived (now unless
    // given). A position that follows the one before the last within kTrailSpacing replaces the
    // last, so a fast tracker's trail holds about 20 points a second and the latest position is
    // always the last point.
    void addPosition(int x_mm, int y_mm, bool valid);
    void addPosition(int x_mm, int y_mm, bool valid, std::chrono::steady_clock::time_point at);
    void clear();
    std::size_t pointCount() const { return trail_.size(); }
    // How far back the trail reaches.
    void setTrailSpan(std::chrono::milliseconds span);
    std::chrono::milliseconds trailSpan() const { return trail_span_; }

    QSize sizeHint() const override { return {420, 360}; }

    static constexpr std::chrono::milliseconds kDefaultTrailSpan{30000};
    static constexpr std::chrono::milliseconds kTrailSpacing{50};
    // Bounds the trail's memory whatever the rate and the span.
    static constexpr std::size_t kMostPoints = 200000;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Point {
        double x;  // metres
        double y;
        bool valid;
        std::chrono::steady_clock::time_point at;
    };
    void dropOldPoints(std::chrono::steady_clock::time_point now);

    std::deque<Point> trail_;
    std::chrono::milliseconds trail_span_ = kDefaultTrailSpan;
};

}  // namespace velmora::gui
