#pragma once
// For tests of a time limit counted from a start the test cannot move (a process's time-out, a
// run's deadline): the test needs the limit to pass only after the work reached the point it
// checks (a job's pid is out, a text has arrived), and a loaded machine may take longer than any
// fixed limit to get there. The attempt is repeated with the limit doubled until it got there, so
// the verdict rests on what the code did, never on how fast the machine was.

#include <chrono>

namespace tolvo::test {

// Calls attempt(limit), doubling the limit, until it returns true (it got there); false only when
// it never did with a limit of over a minute.
template <class Rep, class Period, class Attempt>
bool within_growing_limit(std::chrono::duration<Rep, Period> limit, Attempt attempt) {
  for (;;) {
    if (attempt(limit)) return true;
    if (limit > std::chrono::minutes(1)) return false;
    limit *= 2;
  }
}

}  // namespace tolvo::test
