#pragma once
// The checkout's root, for tests that read fixtures or scripts from it.

#include <filesystem>

namespace tolvo::test {

// TOLVO_SOURCE_DIR when set (CTest sets it), else the folder the suite was built from: a suite
// started by hand finds its fixtures from any current folder.
std::filesystem::path source_dir();

}  // namespace tolvo::test
