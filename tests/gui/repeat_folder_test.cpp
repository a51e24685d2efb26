// Repeats folded in the log: a line (or a group of a few lines) that comes again right after
// itself shows once, then one "... repeated N times"; nothing is lost and the order holds.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <gui/RepeatFolder.h>

namespace velmora::tests {
namespace {

using gui::LogLine;
using gui::RepeatFolder;
using namespace std::chrono_literals;

// A step: a line's text ("w:" marks a warning, "@" a pause of that many ms before it), or "|" for
// the pane's quiet timer closing the run.
struct FoldCase {
    char const* name;
    std::vector<std::string> steps;
    // What fold() must return, in order, with a run of repeats given as its summary text.
    std::vector<std::string> rows;
};

// Feeds the steps to one folder and collects the rows that add() and close() hand back, as a pane
// would show them.
std::vector<std::string> fold(std::vector<std::string> const& steps) {
    RepeatFolder folder;
    std::vector<std::string> shown;
    auto const take = [&](std::vector<RepeatFolder::Row> const& rows) {
        for (auto const& row : rows) {
            // The level goes back in front of the text, so a row that comes out with the wrong
            // level fails the comparison.
            std::string const level = row.line.level == spdlog::level::warn ? "w:" : "";
            shown.push_back(row.repeated == 0 ? level + row.line.text
                                              : RepeatFolder::repeatText(row));
        }
    };
    // The time is made up and not read from a clock, so the pauses are exact on a busy machine
    // too.
    auto time = std::chrono::system_clock::time_point{} + 1000h;
    std::uint64_t number = 0;
    for (std::string step : steps) {
        if (step == "|") {
            // Closing uses up neither time nor a line number.
            take(folder.close());
            continue;
        }
        // Each line comes 100 ms after the one before, and a pause is added to that: "@1500 a"
        // lies 1600 ms after its predecessor.
        time += 100ms;
        if (step[0] == '@') {
            std::size_t used = 0;
            time += std::chrono::milliseconds(std::stoi(step.substr(1), &used));
            // Cuts the "@", the digits and the space after them: for "@1500 a" used is 4, so
            // substr(6) leaves "a".
            step = step.substr(used + 2);
        }
        LogLine line;
        line.time = time;
        line.logger = "Serial";
        if (step.rfind("w:", 0) == 0) {
            line.level = spdlog::level::warn;
            // Without its mark the warning has the same text as the plain line, so only the level
            // tells them apart.
            step = step.substr(2);
        }
        line.text = step;
        take(folder.add(number++, line));
    }
    // A run still open after the last step gives its count only here, as the second run of
    // "AQuietSecondEndsTheRun" does.
    take(folder.close());
    return shown;
}

class FoldTest : public ::testing::TestWithParam<FoldCase> {};

TEST_P(FoldTest, ShowsEachLineOnceAndCountsItsRepeats) {
    EXPECT_EQ(fold(GetParam().steps), GetParam().rows);
}

// The count leaves out the first showing: four "b" lines give one row and "repeated 3 times".
// Lines of a group that breaks off come out as themselves, like the last "timeout". A line already
// used in a closed run starts no group, so "a", "a", "b", "a", "b" keeps its last three rows. The
// longest group folded is four lines: 1 to 5 coming twice in a row stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Sequences, FoldTest,
    ::testing::Values(
        FoldCase{"AllDifferent", {"a", "b", "c"}, {"a", "b", "c"}},
        FoldCase{"OneRepeat", {"a", "a", "b"}, {"a", "... repeated 1 time", "b"}},
        FoldCase{"RunEndedByAnotherLine",
                 {"a", "b", "b", "b", "b", "c"},
                 {"a", "b", "... repeated 3 times", "c"}},
        FoldCase{"RunAtTheEndClosedByTheQuietTimer",
                 {"a", "a", "a", "|", "a"},
                 {"a", "... repeated 2 times", "a"}},
        FoldCase{"AnotherLevelIsAnotherLine",
                 {"a", "w:a", "w:a", "a"},
                 {"a", "w:a", "... repeated 1 time", "a"}},
        FoldCase{"AQuietSecondEndsTheRun",
                 {"a", "a", "@1500 a", "a"},
                 {"a", "... repeated 1 time", "a", "... repeated 1 time"}},
        FoldCase{"GroupOfTwo",
                 {"timeout", "invalid", "timeout", "invalid", "timeout", "invalid", "back"},
                 {"timeout", "invalid", "... last 2 lines repeated 2 times", "back"}},
        FoldCase{"GroupBrokenHalfWayKeepsItsLines",
                 {"timeout", "invalid", "timeout", "invalid", "timeout", "back"},
                 {"timeout", "invalid", "... last 2 lines repeated 1 time", "timeout", "back"}},
        FoldCase{"GroupThatNeverCameWhole", {"a", "b", "a", "c"}, {"a", "b", "a", "c"}},
        FoldCase{"NoGroupAcrossARunsEnd",
                 {"a", "a", "b", "a", "b"},
                 {"a", "... repeated 1 time", "b", "a", "b"}},
        FoldCase{"GroupOfFourButNotFive",
                 {"1", "2", "3", "4", "1", "2", "3", "4", "5", "1", "2", "3", "4", "5", "x"},
                 {"1", "2", "3", "4", "... last 4 lines repeated 1 time", "5", "1", "2", "3", "4",
                  "5", "x"}}),
    [](auto const& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velmora::tests
