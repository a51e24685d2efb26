#pragma once

// TopView: the tracker's position seen from above, drawn with QPainter: a metre grid, the recent
// trail and the latest position (hollow when the frame marked it invalid). The view fits itself
// to the trail, keeping one scale for both axes.
//
// Threads: GUI thread only.

#include <cstddef>
#include <deque>

#include <QWidget>

namespace velmora::gui {

class Q_DECL_EXPORT TopView : public QWidget {
    Q_OBJECT

public:
    explicit TopView(QWidget* parent = nullptr);

    // Millimetres, as the tracker reports them.
    void addPosition(int x_mm, int y_mm, bool valid);
    void clear();
    std::size_t pointCount() const { return trail_.size(); }

    QSize sizeHint() const override { return {420, 360}; }

    static constexpr std::size_t kTrail = 300;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Point {
        double x;  // metres
        double y;
        bool valid;
    };
    std::deque<Point> trail_;
};

}  // namespace velmora::gui
