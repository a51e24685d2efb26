#pragma once

// Typed reading of one TOML table for the checks of a configuration or site file: every value is
// taken through one of these calls, so that finish() can name any key that nobody asked for (a
// typo, a key that belongs elsewhere).
//
// Failures: every wrong value throws FileFailure carrying the FileError to report.
//
// Threads: one reader per table, used from one thread.

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <toml++/toml.h>

namespace velmora::tomlfile {

// What is wrong in a file, and where.
struct FileError {
    std::string file;
    int line = 0;     // 0: the file as a whole
    std::string key;  // empty: no single key
    std::string message;

    // "file:line: key: message", leaving out what is not known.
    std::string text() const;
};

struct FileFailure : std::exception {
    explicit FileFailure(FileError e) : error(std::move(e)) {}
    char const* what() const noexcept override { return "file error"; }
    FileError error;
};

// The line a node starts on.
int lineOf(toml::node const& node);

// "a string", "an integer", ... for messages.
std::string_view describeType(toml::node_type type);

class TomlTableReader {
public:
    // `prefix` names the table in keys ("mqtt", "device[2]", "" for the root); `line` is its
    // header's line.
    TomlTableReader(toml::table const& table, std::string prefix, std::string file, int line);

    std::optional<std::string> text(std::string_view key, bool required = false);
    // true or false.
    std::optional<bool> flag(std::string_view key, bool required = false);
    std::optional<int64_t> integer(std::string_view key, int64_t min, int64_t max,
                                   bool required = false);
    // One of `choices`.
    std::optional<std::string> choice(std::string_view key,
                                      std::initializer_list<std::string_view> choices,
                                      bool required = false);
    // An integer or a floating-point number within [min, max], finite.
    std::optional<double> number(std::string_view key, double min, double max,
                                 bool required = false);
    // An array, of any elements; the caller checks them.
    toml::array const* array(std::string_view key, bool required = false);
    // Refuses `key` when present: it does not apply here (`why` says so).
    void refuse(std::string_view key, std::string const& why);

    // Throws for the first key that no call above asked for.
    void finish() const;

    int line() const { return line_; }
    int lineOf(std::string_view key) const;
    std::string keyName(std::string_view key) const;
    [[noreturn]] void fail(std::string_view key, std::string message) const;

private:
    toml::node const* find(std::string_view key, bool required);

    toml::table const& table_;
    std::string prefix_;
    std::string file_;
    int line_;
    std::set<std::string, std::less<>> used_;
};

}  // namespace velmora::tomlfile
