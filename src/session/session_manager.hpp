#pragma once
// The session store's interface. Six operations are the store's own; the listing and the three
// searches are written once here on top of them. Every failure is a SessionError.

#include "session/session.hpp"
#include "session/session_error.hpp"

#include <asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tolvo::session {

class SessionManager {
 public:
  virtual ~SessionManager() = default;

  // A new session with a fresh id, stored at once.
  virtual asio::awaitable<Session> create(SessionConfig config) = 0;
  // SessionError::NotFound with the id when no such session is stored.
  virtual asio::awaitable<Session> get(SessionId id) = 0;
  // Stores the session under its own id, whether or not it was created here.
  virtual asio::awaitable<void> update(Session session) = 0;
  // Removes the session; an id that was never stored is no error.
  virtual asio::awaitable<void> delete_session(SessionId id) = 0;
  // The ids of the stored sessions, in storage order.
  virtual asio::awaitable<std::vector<SessionId>> list() = 0;
  // The session updated last (the first listed on a tie); sessions that cannot be loaded are left out.
  virtual asio::awaitable<std::optional<Session>> latest() = 0;

  // Summaries of every loadable session, newest update first (stable on ties).
  virtual asio::awaitable<std::vector<SessionSummary>> list_summaries();
  // Summaries whose title, a tag, the preview or the working directory contains the query,
  // compared after full Unicode lower-casing.
  virtual asio::awaitable<std::vector<SessionSummary>> search(std::string query);
  // Summaries with a tag equal to the given one, ignoring case.
  virtual asio::awaitable<std::vector<SessionSummary>> find_by_tag(std::string tag);
  // Summaries whose working directory is dir or lies below it, compared component by component.
  virtual asio::awaitable<std::vector<SessionSummary>> find_by_dir(std::filesystem::path dir);

 protected:
  // The summary of one stored session; a store may answer without copying the whole session.
  virtual asio::awaitable<SessionSummary> summary_of(SessionId id);
};

// Whether path equals base or lies below it, comparing path components: "a//b/" and "a/./b"
// are both a, b; "/work/app2" is not below "/work/app"; every path is below the empty path.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& base);

}  // namespace tolvo::session
