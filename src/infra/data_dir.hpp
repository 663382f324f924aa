#pragma once
// The per-user data directory (home, or ".", joined with ".tolvo"); not created here.

#include "base/data_dir.hpp"

namespace tolvo::infra {

inline std::filesystem::path data_dir() { return base::data_dir(); }

}  // namespace tolvo::infra
