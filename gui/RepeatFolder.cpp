/*
 * Compares a new line with up to four recent ones to find a repeating group, then holds matching
 * lines back until one breaks the pattern. add() drives this: startsRun() opens a run, take()
 * counts, endRun() closes it, and letOut() shows a line and remembers it. Lines of an unfinished
 * repeat wait in the partial list.
 */
#include <gui/RepeatFolder.h>

namespace velmora::gui {

bool RepeatFolder::same(LogLine const& a, LogLine const& b) {
    return a.level == b.level && a.logger == b.logger && a.text == b.text && a.source == b.source;
}

std::vector<RepeatFolder::Row> RepeatFolder::add(std::uint64_t number, LogLine const& line) {
    std::vector<Row> rows;
    bool const quiet_before = line.time - last_time_ > kQuiet;
    if (group_ > 0) {
        // The line that would continue the run: recent_ does not change while a run is open, so
        // its last group_ lines are the pattern. With lines A, B shown, group 2 and position 1,
        // this is index 2 - 2 + 1, line B.
        Entry const& expected = recent_[recent_.size() - group_ + position_];
        if (!quiet_before && same(expected.line, line)) {
            take(number, line);
            return rows;
        }
        endRun(rows);
    }
    // After a quiet spell the line is shown even if it equals the last one.
    if (quiet_before || !startsRun(number, line)) {
        letOut(rows, {number, line});
    }
    last_time_ = line.time;
    return rows;
}

bool RepeatFolder::startsRun(std::uint64_t number, LogLine const& line) {
    // The shortest group that the line begins again.
    for (std::size_t group = 1; group <= std::min(kLongestGroup, recent_.size()); ++group) {
        if (same(recent_[recent_.size() - group].line, line)) {
            group_ = group;
            position_ = 0;
            repeats_ = 0;
            take(number, line);
            return true;
        }
    }
    return false;
}

void RepeatFolder::take(std::uint64_t number, LogLine const& line) {
    partial_.push_back({number, line});
    last_time_ = line.time;
    if (++position_ == group_) {
        ++repeats_;
        position_ = 0;
        // Kept for the row that closes the run, since the partial list is emptied next.
        last_of_run_ = partial_.back();
        partial_.clear();
    }
}

std::vector<RepeatFolder::Row> RepeatFolder::close() {
    std::vector<Row> rows;
    if (group_ > 0) {
        endRun(rows);
    }
    return rows;
}

void RepeatFolder::endRun(std::vector<Row>& rows) {
    std::size_t const group = group_;
    group_ = 0;
    position_ = 0;
    if (repeats_ > 0) {
        rows.push_back({last_of_run_.number, last_of_run_.line, repeats_, group});
        // A group is only recognised among lines shown together.
        recent_.clear();
    }
    repeats_ = 0;
    std::vector<Entry> partial;
    partial.swap(partial_);
    for (auto& entry : partial) {
        letOut(rows, std::move(entry));
    }
}

void RepeatFolder::letOut(std::vector<Row>& rows, Entry entry) {
    rows.push_back({entry.number, entry.line, 0, 1});
    recent_.push_back(std::move(entry));
    if (recent_.size() > kLongestGroup) {
        recent_.pop_front();
    }
}

std::string RepeatFolder::repeatText(Row const& row) {
    std::string const times =
        std::to_string(row.repeated) + (row.repeated == 1 ? " time" : " times");
    if (row.group == 1) {
        return "... repeated " + times;
    }
    return "... last " + std::to_string(row.group) + " lines repeated " + times;
}

}  // namespace velmora::gui
