/*
 * Implements the listing and the searches shared by stores, using only their list and get
 * operations. list_summaries loads the ids one after another through summary_of and sorts the
 * results; the three searches filter that list, so they keep its order and load the summaries
 * afresh on each call.
 */
#include "session/session_manager.hpp"

#include "base/unicode.hpp"
#include "base/utf8.hpp"

#include <algorithm>
#include <string_view>

namespace tolvo::session {

namespace {

// Components of a path the way path comparison sees them: the root, then the names; empty
// names (repeated or trailing slashes) and "." after the first component are dropped.
std::vector<std::string_view> components(std::string_view p) {
  // The views point into p, so the path behind it must outlive the result.
  std::vector<std::string_view> out;
  if (!p.empty() && p.front() == '/') out.emplace_back("/");
  std::size_t i = 0;
  while (i < p.size()) {
    std::size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    const std::string_view part = p.substr(i, j - i);
    // A "." survives only at the very start of a relative path: "./a" gives ".", "a" and so is not
    // below "a", while "/./a" gives "/", "a".
    if (!part.empty() && !(part == "." && (!out.empty() || i != 0))) out.push_back(part);
    i = j + 1;
  }
  return out;
}

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

}  // namespace

bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& base) {
  const auto whole = components(path.native());
  const auto prefix = components(base.native());
  // The size test must come first, as std::equal would otherwise read past the end of a shorter
  // path.
  return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

asio::awaitable<SessionSummary> SessionManager::summary_of(SessionId id) {
  // Loads the whole session just for its summary; a SessionError from get passes on to the caller.
  Session session = co_await get(id);
  co_return session.summary();
}

asio::awaitable<std::vector<SessionSummary>> SessionManager::list_summaries() {
  std::vector<SessionId> ids = co_await list();
  std::vector<SessionSummary> summaries;
  summaries.reserve(ids.size());
  for (const SessionId& id : ids) {
    // A session that cannot be loaded is left out of the listing; the others still appear.
    std::optional<SessionSummary> summary;
    // A session deleted since list() ran is skipped here too, through get's NotFound; an exception
    // of another type ends the whole listing.
    try {
      summary = co_await summary_of(id);
    } catch (const SessionError&) {
      continue;
    }
    summaries.push_back(std::move(*summary));
  }
  std::stable_sort(summaries.begin(), summaries.end(),
                   [](const SessionSummary& a, const SessionSummary& b) { return a.updated_at > b.updated_at; });
  co_return summaries;
}

asio::awaitable<std::vector<SessionSummary>> SessionManager::search(std::string query) {
  const std::string needle = base::to_lower(query);
  std::vector<SessionSummary> all = co_await list_summaries();
  std::vector<SessionSummary> found;
  for (SessionSummary& s : all) {
    // An empty query is found in any text, so it matches every summary, at the latest through the
    // working directory.
    bool match = s.title && contains(base::to_lower(*s.title), needle);
    for (std::size_t i = 0; !match && i < s.tags.size(); ++i) match = contains(base::to_lower(s.tags[i]), needle);
    if (!match && s.preview) match = contains(base::to_lower(*s.preview), needle);
    // A path need not be valid UTF-8, so it is converted before lower-casing.
    if (!match) match = contains(base::to_lower(base::utf8_lossy(s.working_dir.native())), needle);
    if (match) found.push_back(std::move(s));
  }
  co_return found;
}

asio::awaitable<std::vector<SessionSummary>> SessionManager::find_by_tag(std::string tag) {
  const std::string wanted = base::to_lower(tag);
  std::vector<SessionSummary> all = co_await list_summaries();
  std::vector<SessionSummary> found;
  for (SessionSummary& s : all) {
    // The whole tag must be equal: "bug" does not find "bugfix" here, though search would.
    const bool match = std::any_of(s.tags.begin(), s.tags.end(),
                                   [&](const std::string& t) { return base::to_lower(t) == wanted; });
    if (match) found.push_back(std::move(s));
  }
  co_return found;
}

asio::awaitable<std::vector<SessionSummary>> SessionManager::find_by_dir(std::filesystem::path dir) {
  std::vector<SessionSummary> all = co_await list_summaries();
  std::vector<SessionSummary> found;
  for (SessionSummary& s : all) {
    // Names are compared as text, case included; the disk is not asked, so links and ".." stay
    // unresolved.
    if (path_starts_with(s.working_dir, dir)) found.push_back(std::move(s));
  }
  co_return found;
}

}  // namespace tolvo::session
