#pragma once
// Whether a process a test started (or had started) has ended, for checks that a process group
// was killed and nothing was left running.

#include <sys/types.h>

namespace tolvo::test {

// True once the process is gone, or is a zombie nobody has reaped yet (where /proc shows it),
// polling for up to 10 s.
bool process_gone(pid_t pid);

}  // namespace tolvo::test
