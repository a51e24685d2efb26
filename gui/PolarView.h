#pragma once

// PolarView: the remote's position around the master beacon, drawn with QPainter: distance rings,
// angle spokes, the recent trail and the latest point. The beacon sits in the middle; angle 0
// points up and positive angles turn clockwise. The scale grows to fit the trail.
//
// Threads: GUI thread only.

#include <cstddef>
#include <deque>

#include <QPointF>
#include <QWidget>

namespace velmora::gui {

class Q_DECL_EXPORT PolarView : public QWidget {
    Q_OBJECT

public:
    explicit PolarView(QWidget* parent = nullptr);

    // distance in metres, angle in radians.
    void addPoint(float distance, float angle);
    void clear();
    std::size_t pointCount() const { return trail_.size(); }

    QSize sizeHint() const override { return {360, 360}; }

    static constexpr std::size_t kTrail = 150;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Polar {
        float distance;
        float angle;
    };
    std::deque<Polar> trail_;
};

}  // namespace velmora::gui
