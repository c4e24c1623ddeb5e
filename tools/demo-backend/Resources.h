// Files built into the program: the database schema and catalogue, and the sample templates.
#pragma once

#include <string>
#include <string_view>

namespace ostrel::demo {

// The bytes of a built-in file by its base name ("catalog.sql", "invoice.fr3"); throws
// std::out_of_range for a name that is not built in.
std::string_view resource(std::string_view name);

}  // namespace ostrel::demo
