// Small helpers shared across the program.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace ostrel {

// The extension of a file name, dot included (".fr3"); empty when there is none. A final dot
// does not count: "a.b." gives ".b.".
std::string getExtention(std::string_view fileName);

}  // namespace ostrel
