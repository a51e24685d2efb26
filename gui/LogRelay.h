#pragma once

// LogRelay: a spdlog sink on the default logger that hands every log line of the ports and drivers
// to the window's log pane, and lets an operation see the lines that its own thread logged.
//
// Ports and drivers copy the default logger's sinks and level when they are built, so the relay
// must be on the default logger before them. This library installs it while the program starts
// (before main), and sets the default logger's level to debug so that the pane can show every
// line; sinks that were already there keep showing info and above. MainWindow installs it again if
// the application has replaced the default logger since.
//
// The lines keep their levels as logged, with one exception: "Cannot close port, because is not
// open!" right after the same port's "Serial::~Serial()" on the same thread comes at debug level,
// so that closing a window whose port was never opened warns of nothing.
//
// Failures: nothing here fails or throws for a log line.
// Threads: lines arrive on any thread. Listeners run on the logging thread under the relay's lock;
// they must only copy the line and post it on (a queued call), never log or touch a widget.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

namespace velmora::gui {

struct LogLine {
    std::chrono::system_clock::time_point time;
    spdlog::level::level_enum level = spdlog::level::info;
    std::string logger;
    std::string text;
    std::size_t thread_id = 0;
    // What the logging thread was working for when it logged (a port's path), or empty.
    std::string source;
    // The console window whose port the logging thread was working for (WindowPort::logWindow),
    // 0 for none.
    std::uint64_t window = 0;
};

class [[gnu::visibility("default")]] LogRelay final : public spdlog::sinks::base_sink<std::mutex> {
public:
    using Listener = std::function<void(LogLine const&)>;

    // The one relay of the process, on the default logger from the first call on.
    static std::shared_ptr<LogRelay> instance();
    // Puts the relay on the current default logger if it is not among its sinks.
    static void install();
    // Tags the lines that the calling thread logs from now on with `source` (empty: no tag).
    static void setThreadSource(std::string source);
    // Tags the lines that the calling thread logs from now on as the work of console window
    // `window` (0: none).
    static void setThreadWindow(std::uint64_t window);
    // Both at once; cheap when the thread has them already (a reading thread tags itself on each
    // frame).
    static void setThreadTags(std::uint64_t window, std::string const& source);

    // While it lives, the calling thread's lines are tagged with `window` and `source`; the tags
    // before it come back when it goes. For a window's own lines on the GUI thread.
    class [[gnu::visibility("default")]] ThreadTag {
    public:
        ThreadTag(std::uint64_t window, std::string source);
        ~ThreadTag();
        ThreadTag(ThreadTag const&) = delete;
        ThreadTag& operator=(ThreadTag const&) = delete;

    private:
        std::uint64_t window_before_;
        std::string source_before_;
    };

    // Returns an id for removeListener. The listener first receives nothing of the past; see
    // backlog.
    int addListener(Listener listener);
    // Once this returns the listener is not running and will not be called again.
    void removeListener(int id);
    // The most recent lines (at most kBacklog), oldest first.
    std::vector<LogLine> backlog();

    static constexpr std::size_t kBacklog = 500;

protected:
    void sink_it_(spdlog::details::log_msg const& msg) override;
    void flush_() override {}

private:
    // The level the console shows `line` at: its own, except that a port destroyed without
    // having been opened says so at debug level, not as a warning.
    static spdlog::level::level_enum levelShown(LogLine const& line);

    std::deque<LogLine> backlog_;
    std::map<int, Listener> listeners_;
    int next_id_ = 1;
};

}  // namespace velmora::gui
