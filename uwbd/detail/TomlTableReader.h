#pragma once

// Typed reading of one TOML table for the configuration checks: every value is taken through one
// of these calls, so that finish() can name any key that nobody asked for (a typo, a key of the
// other kind of device).
//
// Failures: every wrong value throws ConfigFailure carrying the ConfigError to report.

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <toml++/toml.h>

#include <uwbd/ConfigParser.h>

namespace velmora::uwbd::detail {

struct ConfigFailure : std::exception {
    explicit ConfigFailure(ConfigError e) : error(std::move(e)) {}
    char const* what() const noexcept override { return "configuration error"; }
    ConfigError error;
};

// "a string", "an integer", ... for messages.
std::string_view describeType(toml::node_type type);

class TomlTableReader {
public:
    // `prefix` names the table in keys ("mqtt", "device[2]"); `line` is its header's line.
    TomlTableReader(toml::table const& table, std::string prefix, std::string file, int line);

    std::optional<std::string> text(std::string_view key, bool required = false);
    std::optional<int64_t> integer(std::string_view key, int64_t min, int64_t max,
                                   bool required = false);
    // One of `choices`.
    std::optional<std::string> choice(std::string_view key,
                                      std::initializer_list<std::string_view> choices,
                                      bool required = false);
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

}  // namespace velmora::uwbd::detail
