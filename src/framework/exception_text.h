// What a caught exception says, for the places that contain an exception at a boundary (a job, a
// tool, a listener) and must report its cause rather than swallow it.
#pragma once

#include <exception>
#include <string>

namespace velto::framework {

// The what() of a std::exception; for anything else thrown, "exception of type <its type>".
std::string exception_text(std::exception_ptr error);

}  // namespace velto::framework
