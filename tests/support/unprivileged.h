// Runs a piece of a test without the power to read files that deny it. The tests may run as root,
// who reads a file of mode 000 all the same; a child process that has given up root does not.
#pragma once

#include <filesystem>
#include <functional>

namespace velto::testing {

// Runs `body` in a forked child and answers whether it returned true. When the tests run as root,
// `folder` is handed to the user nobody and the child becomes nobody before `body` runs, so files
// of mode 000 in `folder` cannot be read there, while the folder itself can be written. Otherwise
// the child keeps the test's user, who cannot read such files either. The child shares the test's
// standard error; gtest assertions inside `body` do not reach the test.
bool in_unprivileged_child(const std::filesystem::path& folder, const std::function<bool()>& body);

}  // namespace velto::testing
