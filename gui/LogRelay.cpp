#include <gui/LogRelay.h>

#include <spdlog/details/os.h>

namespace velmora::gui {

namespace {
thread_local std::string thread_source;
thread_local std::uint64_t thread_window = 0;
}  // namespace

void LogRelay::setThreadSource(std::string source) {
    thread_source = std::move(source);
}

void LogRelay::setThreadWindow(std::uint64_t window) {
    thread_window = window;
}

void LogRelay::setThreadTags(std::uint64_t window, std::string const& source) {
    thread_window = window;
    if (thread_source != source) {
        thread_source = source;
    }
}

LogRelay::ThreadTag::ThreadTag(std::uint64_t window, std::string source)
    : window_before_(thread_window), source_before_(thread_source) {
    thread_window = window;
    thread_source = std::move(source);
}

LogRelay::ThreadTag::~ThreadTag() {
    thread_window = window_before_;
    thread_source = std::move(source_before_);
}

std::shared_ptr<LogRelay> LogRelay::instance() {
    static std::shared_ptr<LogRelay> const relay = [] {
        auto created = std::make_shared<LogRelay>();
        created->set_level(spdlog::level::trace);
        return created;
    }();
    return relay;
}

void LogRelay::install() {
    auto const relay = instance();
    auto const base = spdlog::default_logger();
    auto& sinks = base->sinks();
    for (auto const& sink : sinks) {
        if (sink == relay) {
            return;
        }
    }
    // The sinks already there keep their output as it was; the pane gets debug lines as well.
    if (base->level() > spdlog::level::debug) {
        for (auto const& sink : sinks) {
            if (sink->level() < base->level()) {
                sink->set_level(base->level());
            }
        }
        base->set_level(spdlog::level::debug);
    }
    sinks.push_back(relay);
}

int LogRelay::addListener(Listener listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    int const id = next_id_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void LogRelay::removeListener(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    listeners_.erase(id);
}

std::vector<LogLine> LogRelay::backlog() {
    std::lock_guard<std::mutex> lock(mutex_);
    return {backlog_.begin(), backlog_.end()};
}

spdlog::level::level_enum LogRelay::levelShown(LogLine const& line) {
    // The line before on this thread, from the same log: a port's destructor logs its own line
    // and then its close's, on the one thread that destroys it.
    thread_local std::string previous_logger;
    thread_local std::string previous_text;
    bool const closing_in_destructor = line.text == "Cannot close port, because is not open!" &&
                                       line.logger == previous_logger &&
                                       previous_text == "Serial::~Serial()";
    previous_logger = line.logger;
    previous_text = line.text;
    // A window that never opened its port says nothing worth a warning when it goes.
    return closing_in_destructor ? spdlog::level::debug : line.level;
}

void LogRelay::sink_it_(spdlog::details::log_msg const& msg) {
    LogLine line;
    line.time = msg.time;
    line.level = msg.level;
    line.logger.assign(msg.logger_name.data(), msg.logger_name.size());
    line.text.assign(msg.payload.data(), msg.payload.size());
    line.thread_id = msg.thread_id;
    line.level = levelShown(line);
    line.source = thread_source;
    line.window = thread_window;
    for (auto const& entry : listeners_) {
        entry.second(line);
    }
    backlog_.push_back(std::move(line));
    if (backlog_.size() > kBacklog) {
        backlog_.pop_front();
    }
}

namespace {
// Before main: the launcher builds its port before the window, and the port's log must already
// include the relay then.
[[maybe_unused]] bool const relay_installed = (LogRelay::install(), true);
}  // namespace

}  // namespace velmora::gui
