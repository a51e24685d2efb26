// The position filter and the zones on the emulator's walking tag, measured against its ground
// truth: RMS error raw and filtered, the share of jumps that reach the track, the time to follow
// a reversal, the frames to recover after a 2 s gap, zone events on test tracks and the cost of a
// filter update. Prints a Markdown table; writes a PNG of one run with gnuplot.
//
//   tracking_bench [--seconds S (300)] [--runs N (5)] [--plot FILE (tracking_run.png)]

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <devsim/PositionFaults.h>
#include <devsim/WalkTrajectory.h>
#include <tracking/PositionFilter.h>
#include <tracking/ZoneTracker.h>

namespace {

using namespace velmora;
using tracking::Vec3;

// Fault settings shared by the runs below. The scripted tracks take the noise but set the jumps to
// 0, so that their times show only noise and the filter's lag.
constexpr double kNoiseMm = 50;
constexpr double kJumpPercent = 2;
// A track is "back" when its error is within three standard deviations of the noise per axis.
constexpr double kBackWithinMm = 150;

Vec3 vec(devsim::Point3 const& p) {
    return {p.x, p.y, p.z};
}

// The emulator writes whole millimetres.
Vec3 asWritten(devsim::Point3 const& p) {
    // Only the measured position is rounded, never the truth, so up to 0.5 mm per axis of rounding
    // counts as raw error.
    return {std::round(p.x), std::round(p.y), std::round(p.z)};
}

// Running sums of squared 3D errors in mm², with the counts to divide them by; main turns them
// into RMS values. `raw2` and `filtered2` cover all counted frames, `raw_clean2` only those
// without a jump, and `frames` equals `clean` plus `jumps`. With 50 mm of noise on each of three
// axes, a clean raw RMS near 87 mm is to be expected (50 times the square root of 3).
struct Accuracy {
    double raw2 = 0, raw_clean2 = 0, filtered2 = 0;
    long frames = 0, clean = 0, jumps = 0, jumps_taken = 0, clean_rejected = 0;
};

// One plotted frame: time in seconds, positions in millimetres. writePlot converts them to metres.
struct Sample {
    double t;
    Vec3 truth, raw, filtered;
    bool jumped;
};

// Walks `runs` tags for `seconds` each at `rate_hz`; keeps the first run's samples for the plot.
Accuracy walk(double rate_hz, double seconds, int runs, std::vector<Sample>* plot) {
    Accuracy a;
    for (int run = 0; run < runs; ++run) {
        // The seeds depend only on the run number, so the 10 Hz and 100 Hz walks use the same ones
        // and a repeated bench starts from the same values. Path and faults have separate seeds,
        // and the filter is new for each run, so no state carries over.
        devsim::WalkTrajectory path(static_cast<uint32_t>(run + 1));
        devsim::PositionFaults faults(static_cast<uint32_t>(run + 101),
                                      devsim::FaultSettings{kNoiseMm, kJumpPercent, 0});
        tracking::PositionFilter filter;
        for (long frame = 0; frame < static_cast<long>(seconds * rate_hz); ++frame) {
            // Derived from the frame number instead of adding up a step, so rounding does not
            // build up over a long run. At 10 Hz, 300 s make 3000 frames.
            double const t = frame / rate_hz;
            devsim::Point3 const truth = path.at(t);
            devsim::FaultyPosition const m = faults.apply(truth);
            Vec3 const raw = asWritten(m.position);
            auto const e = filter.update(tracking::Measurement{frame, t, raw});
            // Placed before the settling check below, so the plot also shows the filter's first
            // second. It takes 60 s of the first run, which is 600 samples at 10 Hz.
            if (plot != nullptr && run == 0 && t < 60) {
                plot->push_back(Sample{t, vec(truth), raw, e.position_mm, m.jumped});
            }
            if (t < 1) {
                continue;  // the first second settles the filter
            }
            double const raw_error2 = std::pow((raw - vec(truth)).norm(), 2);
            a.raw2 += raw_error2;
            a.filtered2 += std::pow((e.position_mm - vec(truth)).norm(), 2);
            ++a.frames;
            // Compares the fault generator's knowledge with the filter's verdict. A jump that the
            // filter does not mark as an outlier has reached the track; a clean frame that it does
            // mark was rejected wrongly.
            if (m.jumped) {
                ++a.jumps;
                a.jumps_taken += e.outlier() ? 0 : 1;
            } else {
                a.raw_clean2 += raw_error2;
                ++a.clean;
                a.clean_rejected += e.outlier() ? 1 : 0;
            }
        }
    }
    return a;
}

// Noisy frames of a scripted track through a fresh filter; returns the filtered errors.
std::vector<double> scripted(double rate_hz, double seconds, uint32_t seed,
                             std::function<Vec3(double)> const& truth,
                             std::function<bool(double)> const& frame_sent) {
    devsim::PositionFaults faults(seed, devsim::FaultSettings{kNoiseMm, 0, 0});
    tracking::PositionFilter filter;
    std::vector<double> errors;
    for (long frame = 0; frame < static_cast<long>(seconds * rate_hz); ++frame) {
        double const t = frame / rate_hz;
        Vec3 const p = truth(t);
        // Drawn before the check for a gap, so the fault generator is called once for each frame
        // whether or not the frame is sent.
        Vec3 const raw = asWritten(faults.apply(devsim::Point3{p.x, p.y, p.z}).position);
        if (!frame_sent(t)) {
            // The placeholder keeps the index equal to the frame number, which followTime needs to
            // turn an index into a time. The filter is not called at all, so it meets the gap as a
            // leap in frame number and time at its next update.
            errors.push_back(std::nan(""));
            continue;
        }
        errors.push_back(
            (filter.update(tracking::Measurement{frame, t, raw}).position_mm - p).norm());
    }
    return errors;
}

// The time after `from_s` until the error is back within kBackWithinMm for good.
double followTime(std::vector<double> const& errors, double rate_hz, double from_s) {
    // Looks for the last frame that is off, not the first that is back, because noise can bring a
    // lagging track within the limit for a moment.
    long last_off = -1;
    for (long i = static_cast<long>(from_s * rate_hz); i < static_cast<long>(errors.size()); ++i) {
        // A comparison with NaN is false, so its negation would count an unsent frame as off; the
        // second test excludes those.
        if (!(errors[i] <= kBackWithinMm) && !std::isnan(errors[i])) {
            last_off = i;
        }
    }
    // The track is back one frame after the last bad one. At 10 Hz and from 3 s, a last bad index
    // of 34 gives 35 / 10 - 3 = 0.5 s; with no bad frame the result is 0. A track still off at the
    // end yields the whole remaining time, so the result never exceeds the length of the run after
    // `from_s`.
    return last_off < 0 ? 0 : (last_off + 1) / rate_hz - from_s;
}

// Worst time to follow a reversal at 1.5 m/s over `repeats` seeds.
double worstReversal(double rate_hz, int repeats) {
    double worst = 0;
    for (int r = 0; r < repeats; ++r) {
        auto const errors = scripted(
            rate_hz, 6, static_cast<uint32_t>(200 + r),
            [](double t) {
                // Runs out to x = 4500 mm at 3 s and is back at 0 at 6 s. The position is
                // continuous but the velocity flips from one frame to the next, at the same 3 s
                // that followTime is given below.
                return Vec3{t < 3 ? 1500 * t : 4500 - 1500 * (t - 3), 2000, 1000};
            },
            [](double) { return true; });
        worst = std::max(worst, followTime(errors, rate_hz, 3));
    }
    return worst;
}

// Worst number of frames after a 2 s gap until the track is back, walking at 1.5 m/s.
int worstGapRecovery(double rate_hz, int repeats) {
    int worst = 0;
    for (int r = 0; r < repeats; ++r) {
        auto const errors = scripted(
            rate_hz, 8, static_cast<uint32_t>(300 + r),
            [](double t) {
                // Keeps moving through the gap: between 3 s and 5 s the tag covers 3 m in x, so
                // the last position before the gap is far from the first one after it.
                return Vec3{1000 + 1500 * t, 2000 + 500 * std::sin(t), 1000};
            },
            [](double t) { return t < 3 || t >= 5; });
        // 5 s is the time of the first frame sent after the gap. At 10 Hz, frames 30 to 49 are
        // missing and the search starts at index 50.
        double const time = followTime(errors, rate_hz, 5);
        // Rounds to the nearest whole number, because the time is a floating-point difference that
        // can fall just short of a frame boundary and would then lose a frame by truncation. A
        // last bad index of 51 at 10 Hz gives 0.2 s, hence 2 frames.
        worst = std::max(worst, static_cast<int>(std::lround(time * rate_hz)));
    }
    return worst;
}

struct ZoneCount {
    int expected = 0, missed = 0, extra = 0;
};

// Counts events against the expected ones, matched in order.
void count(std::vector<std::string> const& got, std::vector<std::string> const& expected,
           ZoneCount& c) {
    // Adds to `c` without clearing it, so one counter collects all repeats. For each expected
    // event the loop skips forward in `got` to the next equal one and counts what it skips as
    // extra. Expecting "+office", "-office" and getting that pair twice gives 0 missed and 2
    // extra, the second pair being the leftover added at the end.
    c.expected += static_cast<int>(expected.size());
    std::size_t j = 0;
    for (auto const& e : expected) {
        while (j < got.size() && got[j] != e) {
            ++c.extra;
            ++j;
        }
        // If the search ran off the end, the expected event is missed, and since `j` never moves
        // back, the expected events after it are missed too.
        if (j < got.size()) {
            ++j;
        } else {
            ++c.missed;
        }
    }
    c.extra += static_cast<int>(got.size() - std::min(j, got.size()));
}

// A scripted path in millimetres over time, its length, and the events an ideal tracker would
// report, with "+" for entering and "-" for leaving a zone.
struct ZoneTrack {
    std::function<Vec3(double)> path;
    double seconds;
    std::vector<std::string> expected;
};

// Zone events on test tracks through two rooms sharing a wall, raw positions with no margin and
// no dwell against filtered ones with the defaults. `border` counts the border walk alone.
void zones(double rate_hz, int repeats, ZoneCount& raw, ZoneCount& filtered, ZoneCount& raw_border,
           ZoneCount& filtered_border) {
    // Two squares of 4 m that share the wall at x = 4000, so crossing it should leave one room and
    // enter the other.
    std::vector<tracking::Zone> const rooms{
        {"office", {{0, 0}, {4000, 0}, {4000, 4000}, {0, 4000}}, std::nullopt, std::nullopt},
        {"store", {{4000, 0}, {8000, 0}, {8000, 4000}, {4000, 4000}}, std::nullopt, std::nullopt}};
    std::vector<ZoneTrack> const tracks{
        // Back and forth between the rooms at 1.2 m/s, stopping 2 s in each.
        {[](double t) {
             // One cycle: 5 s from x = 1000 to 7000, 2 s standing, 5 s back and 2 s standing. The
             // 42 s hold three cycles with four events each, which with the first "+office" makes
             // 13 expected events. Leaving must be reported before entering, since count matches
             // in order.
             double const phase = std::fmod(t, 14.0);
             double const x = phase < 5    ? 1000 + 1200 * phase
                              : phase < 7  ? 7000
                              : phase < 12 ? 7000 - 1200 * (phase - 7)
                                           : 1000;
             return Vec3{x, 2000, 1000};
         },
         42,
         {"+office", "-office", "+store", "-store", "+office", "-office", "+store", "-store",
          "+office", "-office", "+store", "-store", "+office"}},
        // Along the shared wall, 150 mm inside the store, at 0.8 m/s.
        {[](double t) {
             // Starts well inside the store for 3 s, so that entering it is beyond doubt, then
             // moves to 150 mm from the wall, three times the noise. y runs from 500 to 3500 and
             // so stays inside the room. Any event after the first "+store" is a false one.
             return Vec3{t < 3 ? 6000.0 : 4150.0, 500 + 100 * t, 1000};
         },
         30,
         {"+store"}},
    };
    for (int r = 0; r < repeats; ++r) {
        for (std::size_t k = 0; k < tracks.size(); ++k) {
            ZoneTrack const& track = tracks[k];
            // The factor 10 keeps the seeds of different repeats and tracks apart as long as there
            // are no more than ten tracks: repeat 1 has 410 and 411.
            devsim::PositionFaults faults(static_cast<uint32_t>(400 + r * 10 + k),
                                          devsim::FaultSettings{kNoiseMm, kJumpPercent, 0});
            tracking::PositionFilter filter;
            // Both trackers see the same noisy frames. This one gets them unfiltered with margin
            // and dwell at 0, the other gets the filter's output with its default settings, so the
            // table compares the two complete set-ups and not the filter alone.
            tracking::ZoneTracker raw_zones(rooms, tracking::ZoneSettings{0, 0});
            tracking::ZoneTracker filtered_zones(rooms);
            std::vector<std::string> raw_events, filtered_events;
            // Writes events in the notation of the expected lists, a sign and then the zone's
            // name, so that count can compare plain strings.
            auto const names = [](std::vector<tracking::ZoneEvent> const& events,
                                  std::vector<std::string>& out) {
                for (auto const& e : events) {
                    out.push_back((e.kind == tracking::ZoneEvent::Kind::Enter ? "+" : "-") +
                                  e.zone);
                }
            };
            for (long frame = 0; frame < static_cast<long>(track.seconds * rate_hz); ++frame) {
                double const t = frame / rate_hz;
                Vec3 const p = track.path(t);
                Vec3 const m = asWritten(faults.apply(devsim::Point3{p.x, p.y, p.z}).position);
                auto const e = filter.update(tracking::Measurement{frame, t, m});
                names(raw_zones.update(frame, t, m), raw_events);
                names(filtered_zones.update(frame, t, e.position_mm), filtered_events);
            }
            // Index 1 is the border walk. Reordering `tracks`, or adding one before it, would send
            // results to the wrong counters.
            count(raw_events, track.expected, k == 1 ? raw_border : raw);
            count(filtered_events, track.expected, k == 1 ? filtered_border : filtered);
        }
    }
}

double nsPerUpdate() {
    devsim::WalkTrajectory path(9);
    devsim::PositionFaults faults(10, devsim::FaultSettings{kNoiseMm, kJumpPercent, 0});
    // The frames are prepared before the clock starts, so the cost of making the path and its
    // faults stays out of the result. At 0.01 s apart they cover 2000 s.
    constexpr long kFrames = 200000;
    std::vector<tracking::Measurement> frames;
    for (long i = 0; i < kFrames; ++i) {
        frames.push_back(tracking::Measurement{
            i, i * 0.01, asWritten(faults.apply(path.at(i * 0.01)).position)});
    }
    tracking::PositionFilter filter;
    double sink = 0;
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        // Each round replays the same frames from time 0. Without the reset, the filter would go
        // from the end of one round back to the start of the next with its old state.
        filter.reset();
        auto const start = std::chrono::steady_clock::now();
        for (auto const& m : frames) {
            sink += filter.update(m).position_mm.x;
        }
        auto const ns =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
                .count();
        // The fastest round is the one least disturbed by other work on the machine. A round of 20
        // ms, for instance, means 100 ns per frame.
        best = std::min(best, ns / kFrames);
    }
    if (sink == 42) {
        std::puts("");  // keeps the loop from being optimised away
    }
    return best;
}

// Leaves its data and script beside the picture under the same name with ".dat" and ".gp" added,
// so a plot can be redrawn by hand. All names go into the script and the command between single
// quotes, so `png` must not contain one.
void writePlot(std::vector<Sample> const& samples, std::string const& png) {
    std::string const data = png + ".dat";
    {
        // The inner block closes the stream, which flushes the file to where gnuplot can read it;
        // the script below is written the same way.
        std::ofstream out(data);
        out << "# t truth_x truth_y raw_x raw_y filtered_x filtered_y (m)\n";
        for (auto const& s : samples) {
            out << s.t << ' ' << s.truth.x / 1000 << ' ' << s.truth.y / 1000 << ' '
                << s.raw.x / 1000 << ' ' << s.raw.y / 1000 << ' ' << s.filtered.x / 1000 << ' '
                << s.filtered.y / 1000 << '\n';
        }
    }
    std::string const script = png + ".gp";
    {
        std::ofstream out(script);
        // The column numbers follow the header of the data file: 1 is time, 2:3 truth, 4:5 raw and
        // 6:7 filtered, so a change there must be made here too. The left panel shows the path
        // from above with equal scales, the right one x over time between 20 s and 35 s.
        out << "set terminal pngcairo size 1400,700\n"
            << "set output '" << png << "'\n"
            << "set multiplot layout 1,2 title 'Walking tag at 10 Hz, 50 mm noise per axis, 2 % "
               "jumps: 60 s'\n"
            << "set xlabel 'x (m)'\nset ylabel 'y (m)'\nset size ratio -1\nset key top left\n"
            << "plot '" << data
            << "' using 4:5 with points pt 7 ps 0.3 lc rgb '#bbbbbb' title "
               "'raw', '' using 6:7 with lines lw 2 lc rgb '#d62728' title 'filtered', '' using "
               "2:3 with lines lw 1 lc rgb '#000000' title 'truth'\n"
            << "set size noratio\nset xlabel 'time (s)'\nset ylabel 'x (m)'\nset xrange [20:35]\n"
            << "plot '" << data
            << "' using 1:4 with points pt 7 ps 0.5 lc rgb '#bbbbbb' title "
               "'raw', '' using 1:6 with lines lw 2 lc rgb '#d62728' title 'filtered', '' using "
               "1:2 with lines lw 1 lc rgb '#000000' title 'truth'\n"
            << "unset multiplot\n";
    }
    std::string const command = "gnuplot '" + script + "'";
    // The shell also returns a non-zero status when it cannot find gnuplot. A failed plot is only
    // reported; main still returns 0, as the table has been printed by then.
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "gnuplot failed or is not installed; the data is in %s\n",
                     data.c_str());
        return;
    }
    std::printf("\nPlot: %s\n", png.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 300;
    int runs = 5;
    std::string plot = "tracking_run.png";
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string const option = argv[i];
        if (option == "--seconds") {
            seconds = std::atof(argv[i + 1]);
        } else if (option == "--runs") {
            runs = std::atoi(argv[i + 1]);
        } else if (option == "--plot") {
            plot = argv[i + 1];
        }
    }
    std::vector<Sample> samples;
    // Only the 10 Hz walk keeps samples, which matches the rate in the plot's title.
    Accuracy const a10 = walk(10, seconds, runs, &samples);
    Accuracy const a100 = walk(100, seconds, runs, nullptr);
    ZoneCount raw10, filtered10, raw_border10, filtered_border10;
    // Ten repeats make 130 expected events for the walk between the rooms and 10 for the border
    // walk.
    zones(10, 10, raw10, filtered10, raw_border10, filtered_border10);
    ZoneCount raw100, filtered100, raw_border100, filtered_border100;
    zones(100, 10, raw100, filtered100, raw_border100, filtered_border100);

    auto const rms = [](double sum2, long n) { return std::sqrt(sum2 / static_cast<double>(n)); };
    std::printf(
        "Walking tag, %d runs of %.0f s each rate, %.0f mm noise per axis, %.0f %% jumps\n\n", runs,
        seconds, kNoiseMm, kJumpPercent);
    std::printf("| measure | 10 Hz raw | 10 Hz filtered | 100 Hz raw | 100 Hz filtered |\n");
    std::printf("|---|---|---|---|---|\n");
    std::printf("| RMS error, all frames (mm) | %.1f | %.1f (%.2f x) | %.1f | %.1f (%.2f x) |\n",
                rms(a10.raw2, a10.frames), rms(a10.filtered2, a10.frames),
                rms(a10.filtered2, a10.frames) / rms(a10.raw2, a10.frames),
                rms(a100.raw2, a100.frames), rms(a100.filtered2, a100.frames),
                rms(a100.filtered2, a100.frames) / rms(a100.raw2, a100.frames));
    // The stricter comparison: the filtered error over all frames, jumps included, against raw
    // frames that had none. A factor below 1 means the filter gains more than just the removal of
    // jumps.
    std::printf(
        "| RMS error of raw frames without a jump (mm) | %.1f | (%.2f x) | %.1f | (%.2f x) |\n",
        rms(a10.raw_clean2, a10.clean),
        rms(a10.filtered2, a10.frames) / rms(a10.raw_clean2, a10.clean),
        rms(a100.raw_clean2, a100.clean),
        rms(a100.filtered2, a100.frames) / rms(a100.raw_clean2, a100.clean));
    // The raw columns are not measured: without a filter, each jump is in the track by definition.
    std::printf(
        "| jumps reaching the track | %ld of %ld (100 %%) | %ld (%.2f %%) | %ld of %ld (100 %%) | "
        "%ld (%.2f %%) |\n",
        a10.jumps, a10.jumps, a10.jumps_taken, 100.0 * a10.jumps_taken / a10.jumps, a100.jumps,
        a100.jumps, a100.jumps_taken, 100.0 * a100.jumps_taken / a100.jumps);
    std::printf("| frames without a jump rejected | | %.2f %% | | %.2f %% |\n",
                100.0 * a10.clean_rejected / a10.clean, 100.0 * a100.clean_rejected / a100.clean);
    // The scripted runs take place while the arguments of this call are evaluated, so the row
    // appears only when all 20 seeds at both rates are done. The zeros stand for the raw
    // positions, which have no lag.
    std::printf(
        "| reversal at 1.5 m/s: worst time to follow, 20 runs (s) | 0 | %.2f | 0 | %.2f |\n",
        worstReversal(10, 20), worstReversal(100, 20));
    std::printf("| after a 2 s gap: worst frames until back, 20 runs | 0 | %d | 0 | %d |\n",
                worstGapRecovery(10, 20), worstGapRecovery(100, 20));
    auto const zoneCell = [](ZoneCount const& c) {
        char text[64];
        std::snprintf(text, sizeof text, "%d missed, %d extra of %d", c.missed, c.extra,
                      c.expected);
        return std::string(text);
    };
    std::printf("| zone crossings, back and forth, 10 runs | %s | %s | %s | %s |\n",
                zoneCell(raw10).c_str(), zoneCell(filtered10).c_str(), zoneCell(raw100).c_str(),
                zoneCell(filtered100).c_str());
    std::printf("| border walk 150 mm inside, 10 runs | %s | %s | %s | %s |\n",
                zoneCell(raw_border10).c_str(), zoneCell(filtered_border10).c_str(),
                zoneCell(raw_border100).c_str(), zoneCell(filtered_border100).c_str());
    std::printf("| filter update (ns per frame, best of 5 x 200000) | | %.0f | | |\n",
                nsPerUpdate());
    std::printf(
        "\nRaw zones: no margin, no dwell; filtered: margin 200 mm, dwell 1 s. A track is "
        "back when its error is within %.0f mm.\n",
        kBackWithinMm);
    writePlot(samples, plot);
    return 0;
}
