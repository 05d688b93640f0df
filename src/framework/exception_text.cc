/*
 * Rethrows the stored exception so that the catch clauses can sort it by type, then turns it into
 * text.
 */
#include "framework/exception_text.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace velto::framework {

std::string exception_text(std::exception_ptr error) {
  if (!error) return "no exception";
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& thrown) {
    return thrown.what();
  } catch (...) {
    // Not a std::exception: its type is all there is to tell.
    const std::type_info* type = abi::__cxa_current_exception_type();
    // A foreign, non-C++ exception has no type_info.
    if (type == nullptr) return "exception of unknown type";
    int status = 0;
    // The demangled name is malloc'd, hence free as its deleter; if demangling fails, the mangled
    // name is used.
    std::unique_ptr<char, decltype(&std::free)> name(abi::__cxa_demangle(type->name(), nullptr, nullptr, &status),
                                                     &std::free);
    return std::string("exception of type ") + (status == 0 && name ? name.get() : type->name());
  }
}

}  // namespace velto::framework
