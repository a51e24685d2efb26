#pragma once

// RepeatFolder: folds log lines that come again right after themselves into one count, so that a
// device that fails the same way on every read fills the log pane with one line, not hundreds.
//
// Lines go in one at a time, in the order logged; rows come out in the same order. A line equal to
// the line before it (same level, same logger, same text, same port) is held back and counted. So
// is a group of up to kLongestGroup lines that comes again as a whole: a silent tracker's read
// logs a time-out and an invalid frame, over and over. When a different line comes, when the run
// was quiet for kQuiet, or when close() is called, the run ends with one row "... repeated N
// times" (N: the times it came after the first), followed by the lines of a group that had only
// partly come again. Nothing is dropped: every line is either shown or counted.
//
// Failures: none. Threads: one user at a time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include <gui/LogRelay.h>

namespace velmora::gui {

class [[gnu::visibility("default")]] RepeatFolder {
public:
    // A row to show: a line as logged (repeated 0), or the end of a run of repeats.
    struct Row {
        std::uint64_t number = 0;  // the caller's number of the last line the row stands for
        LogLine line;              // the line, or the last line of the run
        int repeated = 0;          // times the line (or group) came after the first
        std::size_t group = 1;     // lines in the group that repeated
    };

    // The rows that `line` lets out: none while it continues a run, else the end of the run it
    // breaks (if any) and the line itself, or nothing when it starts a new run.
    std::vector<Row> add(std::uint64_t number, LogLine const& line);
    // Ends the run now open (nothing when none is): the next line starts afresh.
    std::vector<Row> close();
    // Lines are held back in a run that has not ended.
    bool holding() const {
        return group_ > 0;
    }
    // The time of the last line taken in (the epoch before any).
    std::chrono::system_clock::time_point lastTime() const {
        return last_time_;
    }

    // "... repeated N times" or "... last G lines repeated N times".
    static std::string repeatText(Row const& row);

    static constexpr std::size_t kLongestGroup = 4;
    static constexpr std::chrono::seconds kQuiet{1};

private:
    struct Entry {
        std::uint64_t number;
        LogLine line;
    };
    static bool same(LogLine const& a, LogLine const& b);
    bool startsRun(std::uint64_t number, LogLine const& line);
    void take(std::uint64_t number, LogLine const& line);
    void endRun(std::vector<Row> & rows);
    void letOut(std::vector<Row> & rows, Entry entry);

    // The lines last let out as themselves, oldest first, since the last run's end.
    std::deque<Entry> recent_;
    std::size_t group_ = 0;     // lines in the repeating group; 0 while no run is open
    std::size_t position_ = 0;  // lines of the group's current repeat taken so far
    int repeats_ = 0;           // whole repeats of the group so far
    std::vector<Entry> partial_;
    Entry last_of_run_{};
    std::chrono::system_clock::time_point last_time_{};
};

}  // namespace velmora::gui
