#pragma once
// Runs a check as an ordinary user. Permission checks mean nothing to root, so when the tests
// run as root the check runs in a forked child that has dropped to "nobody".

#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>

namespace tolvo::test {

// The user the check runs as: ourselves, or nobody when we are root.
uid_t unprivileged_uid();
gid_t unprivileged_gid();

// Runs check as unprivileged_uid() and returns what it returned. In a child, an exception or a
// crash comes back as "child failed: ...".
std::string run_unprivileged(const std::function<std::string()>& check);

// Where a test makes what that user must reach: the temporary folder, or, when root's is
// private (mode 700, as `mktemp -d` makes it), the first of /tmp, /var/tmp and /dev/shm that the
// user can reach. The temporary folder when none can be reached; unprivileged_skip_reason()
// then says so.
std::filesystem::path unprivileged_temp_base();

// Why a test that has that user work on its folders cannot run here, or "" when it can.
std::string unprivileged_skip_reason();

}  // namespace tolvo::test
