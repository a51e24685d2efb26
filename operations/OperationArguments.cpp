/*
 * Turns the JSON arguments of an operation into checked C++ values. Each reader fetches its value
 * through argument(), which deals with absent ones, then tests type and range and hands failures
 * to refuse(), whose exception ends the preparation before a command is sent. No state is kept
 * between calls, so arguments can be read in any order.
 */
#include <operations/OperationArguments.h>

#include <cmath>
#include <exception>

#include <fmt/format.h>
#include <operations/Operation.h>

namespace velmora::operations {

namespace {

[[noreturn]] void refuse(std::string const& message) {
    throw OperationError(OperationError::Kind::BadRequest, message);
}

// A null value counts as missing. The result refers into `args`, which must outlive it.
nlohmann::json const& argument(nlohmann::json const& args, char const* name) {
    if (!args.is_object()) {
        refuse("the arguments must be a JSON object");
    }
    auto const found = args.find(name);
    if (found == args.end() || found->is_null()) {
        refuse(fmt::format("the argument '{}' is missing", name));
    }
    return *found;
}

}  // namespace

int64_t wholeArgument(nlohmann::json const& args, char const* name, int64_t min, int64_t max) {
    auto const& value = argument(args, name);
    // Compared as a double first, so that a huge or fractional number is refused before it is
    // converted.
    double const number = value.is_number() ? value.get<double>() : 0.0;
    if (!value.is_number() || number < static_cast<double>(min) ||
        number > static_cast<double>(max) ||
        (value.is_number_float() && number != std::floor(number))) {
        refuse(fmt::format("'{}' must be a whole number from {} to {}", name, min, max));
    }
    // 500.0 is accepted and becomes 500, while 500.5 was refused above. Integers are read
    // directly, not through the double.
    return value.is_number_float() ? static_cast<int64_t>(number) : value.get<int64_t>();
}

std::string choiceArgument(nlohmann::json const& args, char const* name,
                           std::initializer_list<char const*> choices) {
    auto const& value = argument(args, name);
    if (value.is_string()) {
        for (char const* choice : choices) {
            if (value.get<std::string>() == choice) {
                return choice;
            }
        }
    }
    // A value of another type ends up here too, refused with the same list, such as "'on', 'off'".
    std::string list;
    for (char const* choice : choices) {
        list += (list.empty() ? "'" : ", '") + std::string(choice) + "'";
    }
    refuse(fmt::format("'{}' must be one of {}", name, list));
}

bool switchArgument(nlohmann::json const& args, char const* name) {
    return choiceArgument(args, name, {"on", "off"}) == "on";
}

std::string textArgument(nlohmann::json const& args, char const* name) {
    auto const& value = argument(args, name);
    if (value.is_string()) {
        return value.get<std::string>();
    }
    // Only whole numbers pass: 42 becomes "42", 4.2 is refused.
    if (value.is_number_unsigned() || value.is_number_integer()) {
        return value.dump();
    }
    refuse(fmt::format("'{}' must be text", name));
}

uint16_t hex16Argument(nlohmann::json const& args, char const* name, std::string const& what) {
    auto const& value = argument(args, name);
    if (!value.is_string()) {
        refuse(fmt::format("'{}' must be hexadecimal text such as \"A2B\"", name));
    }
    std::string const text = value.get<std::string>();
    std::size_t used = 0;
    unsigned long number = 0;
    try {
        number = std::stoul(text, &used, 16);
    } catch (std::exception const&) {
        used = 0;
    }
    // stoul stops at the first character that is no digit, so `used` must cover the whole text:
    // "A2B" gives 2603, "A2G" stops after two characters and is refused. Empty text needs its own
    // test, since `used` and the size are then both 0. stoul would also take a sign and wrap a
    // negative number round.
    if (text.empty() || used != text.size() || text[0] == '-' || text[0] == '+' ||
        number > 0xFFFF) {
        refuse(what + " must be hexadecimal from 0 to FFFF, not '" + text + "'");
    }
    return static_cast<uint16_t>(number);
}

}  // namespace velmora::operations
