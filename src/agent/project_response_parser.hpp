#pragma once
// Reading the exploration run's report: sections by header, bullet lists, and project commands.
// Every step is a plain substring search or a line pass, linear in the report's size.

#include "agent/project_analysis.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvo::agent {

// The body of the first header of that name that has one ("## Name", "**Name**", "# Name",
// "Name:" tried in that order), trimmed; none when no form has a non-empty body.
std::optional<std::string> extract_section(std::string_view text, std::string_view name);

// The "- " and "* " items of that section, markers removed, nothing else trimmed.
std::vector<std::string> extract_list(std::string_view text, std::string_view name);

// Commands from the body of a commands section: "# description" followed by the command line,
// or a bullet "- `command` - description".
std::vector<Command> parse_commands(std::string_view body);

// The usual build, test and run commands of a project type (none for mixed and unknown projects).
std::vector<Command> default_commands(ProjectType type);

// The last component of a working directory as the project's name, or "Project" when it has
// none ("." or "/") or it is not UTF-8.
std::string project_name_of(const std::string& native_path);

}  // namespace tolvo::agent
