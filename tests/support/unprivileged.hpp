#pragma once
// Runs a check as an ordinary user. Permission checks mean nothing to root, so when the tests
// run as root the check runs in a forked child that has dropped to "nobody".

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

}  // namespace tolvo::test
