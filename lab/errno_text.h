// The text of a failed system call for an error message: what was done,
// then the reason errno gives.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>

namespace vx::lab {

inline std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace vx::lab
