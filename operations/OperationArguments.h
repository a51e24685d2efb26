#pragma once

// Reading an operation's arguments from its JSON object, each checked as uwbctl's command line
// checks it. Every function throws OperationError::BadRequest naming the argument and what it
// must be: "'ms' must be a whole number from 100 to 60000".

#include <cstdint>
#include <initializer_list>
#include <string>

#include <nlohmann/json.hpp>

namespace velmora::operations {

// A whole number in [min, max] (a JSON number without a fraction).
int64_t wholeArgument(nlohmann::json const& args, char const* name, int64_t min, int64_t max);
// One of `choices`.
std::string choiceArgument(nlohmann::json const& args, char const* name,
                           std::initializer_list<char const*> choices);
// "on" or "off", as true or false.
bool switchArgument(nlohmann::json const& args, char const* name);
// Text (a JSON string); a number is taken as its decimal digits.
std::string textArgument(nlohmann::json const& args, char const* name);
// A 16-bit number written in hexadecimal text, with or without 0x; `what` names it in the error
// ("the label").
uint16_t hex16Argument(nlohmann::json const& args, char const* name, std::string const& what);

}  // namespace velmora::operations
