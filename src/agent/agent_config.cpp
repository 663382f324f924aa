/*
 * Finds the default working directory for a new configuration.
 */
#include "agent/agent_config.hpp"

#include <system_error>

namespace tolvo::agent {

std::filesystem::path AgentConfig::current_dir_or_empty() {
  // Taking an error_code keeps a failed lookup from throwing.
  std::error_code ec;
  auto dir = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path{} : dir;
}

}  // namespace tolvo::agent
