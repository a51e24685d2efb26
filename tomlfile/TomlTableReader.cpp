/*
 * Takes typed values out of one TOML table and turns each wrong one into a FileFailure that names
 * file, line and key. The getters look keys up through find(), which records them in `used_`, then
 * check type and range and report through fail(). finish() compares the table with that record, so
 * it belongs after the last getter.
 */
#include <tomlfile/TomlTableReader.h>

#include <sstream>

namespace velmora::tomlfile {

std::string FileError::text() const {
    std::string out = file;
    if (line > 0) {
        out += ":" + std::to_string(line);
    }
    out += ": ";
    if (!key.empty()) {
        out += key + ": ";
    }
    return out + message;
}

int lineOf(toml::node const& node) {
    return static_cast<int>(node.source().begin.line);
}

std::string_view describeType(toml::node_type type) {
    switch (type) {
        case toml::node_type::table:
            return "a table";
        case toml::node_type::array:
            return "an array";
        case toml::node_type::string:
            return "a string";
        case toml::node_type::integer:
            return "an integer";
        case toml::node_type::floating_point:
            return "a floating-point number";
        case toml::node_type::boolean:
            return "a boolean";
        case toml::node_type::date:
        case toml::node_type::time:
        case toml::node_type::date_time:
            return "a date or time";
        case toml::node_type::none:
            break;
    }
    return "nothing";
}

// The table is held by reference and must outlive the reader; prefix and file name are the
// reader's own.
TomlTableReader::TomlTableReader(toml::table const& table, std::string prefix, std::string file,
                                 int line)
    : table_(table), prefix_(std::move(prefix)), file_(std::move(file)), line_(line) {}

// Prefix "mqtt" and key "port" give "mqtt.port"; in the root table the key stands alone.
std::string TomlTableReader::keyName(std::string_view key) const {
    return prefix_.empty() ? std::string(key) : prefix_ + "." + std::string(key);
}

int TomlTableReader::lineOf(std::string_view key) const {
    toml::node const* node = table_.get(key);
    // An absent key has no position of its own, so its error points at the table's line.
    return node != nullptr ? static_cast<int>(node->source().begin.line) : line_;
}

void TomlTableReader::fail(std::string_view key, std::string message) const {
    throw FileFailure(FileError{file_, lineOf(key), keyName(key), std::move(message)});
}

// The key is recorded even when absent. Null is returned only for an optional key, as a missing
// required one throws.
toml::node const* TomlTableReader::find(std::string_view key, bool required) {
    used_.emplace(key);
    toml::node const* node = table_.get(key);
    if (node == nullptr && required) {
        fail(key, "missing; this key is required");
    }
    return node;
}

std::optional<std::string> TomlTableReader::text(std::string_view key, bool required) {
    toml::node const* node = find(key, required);
    if (node == nullptr) {
        return std::nullopt;
    }
    if (!node->is_string()) {
        fail(key, "expected a string, not " + std::string(describeType(node->type())));
    }
    return *node->value<std::string>();
}

std::optional<bool> TomlTableReader::flag(std::string_view key, bool required) {
    toml::node const* node = find(key, required);
    if (node == nullptr) {
        return std::nullopt;
    }
    if (!node->is_boolean()) {
        fail(key, "expected true or false, not " + std::string(describeType(node->type())));
    }
    return *node->value<bool>();
}

std::optional<int64_t> TomlTableReader::integer(std::string_view key, int64_t min, int64_t max,
                                                bool required) {
    toml::node const* node = find(key, required);
    if (node == nullptr) {
        return std::nullopt;
    }
    // The type is tested first because toml++'s value<int64_t>() also converts some other types,
    // such as a boolean or the float 3.0.
    if (!node->is_integer()) {
        fail(key, "expected an integer, not " + std::string(describeType(node->type())));
    }
    int64_t const value = *node->value<int64_t>();
    if (value < min || value > max) {
        fail(key, std::to_string(value) + " is out of range (" + std::to_string(min) + " to " +
                      std::to_string(max) + ")");
    }
    return value;
}

std::optional<double> TomlTableReader::number(std::string_view key, double min, double max,
                                              bool required) {
    toml::node const* node = find(key, required);
    if (node == nullptr) {
        return std::nullopt;
    }
    // Integers count as numbers too: 5 is read as 5.0.
    if (!node->is_number()) {
        fail(key, "expected a number, not " + std::string(describeType(node->type())));
    }
    double const value = *node->value<double>();
    // Written as a negation so that NaN, which TOML allows, is refused: every comparison with it
    // is false.
    if (!(value >= min && value <= max)) {
        // A stream prints 0.5 as "0.5", where std::to_string would give "0.500000".
        std::ostringstream text;
        text << value << " is out of range (" << min << " to " << max << ")";
        fail(key, text.str());
    }
    return value;
}

toml::array const* TomlTableReader::array(std::string_view key, bool required) {
    toml::node const* node = find(key, required);
    if (node == nullptr) {
        return nullptr;
    }
    if (!node->is_array()) {
        fail(key, "expected an array, not " + std::string(describeType(node->type())));
    }
    // Points into the table, so it is valid only as long as the table is.
    return node->as_array();
}

std::optional<std::string> TomlTableReader::choice(std::string_view key,
                                                   std::initializer_list<std::string_view> choices,
                                                   bool required) {
    auto value = text(key, required);
    if (!value) {
        return value;
    }
    // Collects the options already passed over, so the list is complete just when none matched, as
    // in "text" or "binary".
    std::string expected;
    for (auto const& option : choices) {
        if (option == *value) {
            return value;
        }
        expected += expected.empty() ? "" : " or ";
        expected += "\"" + std::string(option) + "\"";
    }
    // fail() is [[noreturn]], so no return value is needed after it.
    fail(key, "\"" + *value + "\" is not one of " + expected);
}

// An absent key passes. Call it before finish(), which would report the key as merely unknown.
void TomlTableReader::refuse(std::string_view key, std::string const& why) {
    used_.emplace(key);
    if (table_.contains(key)) {
        fail(key, why);
    }
}

// toml++ keeps a table sorted by key, so the first unknown key by name is reported, not the first
// in the file.
void TomlTableReader::finish() const {
    for (auto const& [key, node] : table_) {
        if (used_.count(key.str()) == 0) {
            // Uses the position of the key itself rather than that of its value.
            throw FileFailure(FileError{file_, static_cast<int>(key.source().begin.line),
                                        keyName(key.str()), "unknown key"});
        }
    }
}

}  // namespace velmora::tomlfile
