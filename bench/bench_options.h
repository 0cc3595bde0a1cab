// Command-line options of the benchmark programs, beside Google Benchmark's own.
#pragma once

#include <cstring>
#include <string>

// "--name=value": true, with the value, when the argument is that option.
inline bool TakeOption(const char* argument, const char* name, std::string& value) {
    std::size_t length = std::strlen(name);
    if (std::strncmp(argument, name, length) != 0) return false;
    value = argument + length;
    return true;
}
