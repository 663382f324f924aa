/*
 * Turns a walk of the home folder into tables of where its secrets really lie, and looks paths and
 * folders up in them. of_home reuses a kept walk that still holds; otherwise it waits for one of
 * the same HOME under way, or announces its own through a future, walks, keeps the result and
 * wakes the waiters. One mutex guards the kept walks and the announcements, and it is released
 * while walking, checking or waiting. Finished data is never changed, so an object made from a
 * walk stays usable after the cache drops that walk.
 */
#include "tools/secret_aliases.hpp"

#include "base/env_vars.hpp"
#include "tools/home_walk.hpp"
#include "tools/secret_lists.hpp"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <exception>
#include <future>
#include <mutex>
#include <system_error>

namespace tolvo::tools {
namespace {

// A walk of one HOME kept for the calls that follow, with the aliases it gives.
struct Kept {
  std::string home;
  HomeWalk walk;
  std::shared_ptr<const SecretAliases::Data> data;
};

// The walks kept for reuse, the latest first: a few HOMEs (a host may run several). A call that
// finds none that holds while one of its HOME is being made waits for that one, rather than
// walking the home folder again beside it.
struct Cache {
  static constexpr std::size_t kHomes = 4;
  std::mutex mutex;
  std::vector<std::shared_ptr<const Kept>> walks;
  // Holds at most one entry for a HOME, because one is added only when none is found under the
  // same lock.
  std::vector<std::pair<std::string, std::shared_future<std::shared_ptr<const Kept>>>> making;
};

Cache& cache() {
  static Cache* c = new Cache;  // kept to the end: a pool thread may ask at exit
  return *c;
}

// A walk of `home` made now, taking what of `known` holds, and kept for the calls that follow.
std::shared_ptr<const Kept> walk_and_keep(std::string_view home, const std::shared_ptr<const Kept>& known,
                                          const Holding& held, std::time_t began) {
  auto made = std::make_shared<Kept>();
  made->home = std::string(home);
  made->walk = walk_home(home, {}, began, known ? &known->walk : nullptr, known ? &held : nullptr);
  made->data = std::make_shared<const SecretAliases::Data>(aliases_of(made->walk));
  Cache& c = cache();
  // Locked only after the walk, so calls for other HOMEs are not held up by it.
  std::lock_guard lock(c.mutex);
  // Dropping the older walk of this HOME first keeps one for each. The order is by when a walk was
  // made, and reuse does not move it forward: a fifth HOME pushes out the one walked longest ago.
  std::erase_if(c.walks, [&](const auto& walk) { return walk->home == home; });
  c.walks.insert(c.walks.begin(), made);
  if (c.walks.size() > Cache::kHomes) c.walks.pop_back();
  return made;
}

const std::optional<AliasGap> kNoGap;

std::string quoted(const std::string& folder) { return "'" + (folder.empty() ? std::string("/") : folder) + "'"; }

// What the user can do about the folder `f` the system's `error` left unread.
std::string remedy(int error, const std::string& f) {
  if (error == EACCES) return "make it readable (chmod u+r " + f + ") or remove it";
  if (error == ENAMETOOLONG) return "move what it holds higher up or remove it";  // its path is past PATH_MAX
  return "repair or remove it";
}

}  // namespace

std::string AliasGap::text() const {
  using C = Cause;
  const std::string f = quoted(folder);
  const std::string system = error ? std::system_category().message(error) : std::string();
  switch (cause) {
    case C::HomeLinks:
      return f + " is reached through more links than are followed, so the secret folders in it were not read; set "
                 "HOME to its real path";
    case C::LinksAndFolders:
      return f + " holds more than " + std::to_string(bound) +
             " folders and links, so a link in it may lead anywhere unseen; remove those it need not hold";
    case C::Depth:
      return f + " lies " + std::to_string(bound) +
             " folders deep in a secret folder, and the folders in it were not read, so a link there may lead "
             "anywhere unseen; move them higher up or remove them";
    case C::Steps:
      return f + " holds links that take more than " + std::to_string(bound) +
             " steps in all to follow (their chains or targets are long), so one may lead anywhere unseen; "
             "shorten them or remove them";
    case C::Entries:
      return f + " holds more than " + std::to_string(bound) +
             " entries, so a link in it may lead anywhere unseen; remove those it need not hold";
    case C::Unlisted:
      return f + " cannot be listed (" + system + "), so a link in it may lead anywhere unseen; " + remedy(error, f);
    case C::Unread:
      return f + " could not be read whole (" + system + "), so a link in it may lead anywhere unseen; " +
             remedy(error, f);
  }
  // Reached only by a value outside the enumeration. The switch has no default, so a compiler can
  // warn when a new cause has no text.
  return {};
}

// Neither reads nor fills the cache, so walks made with other bounds never reach the callers of
// of_home.
SecretAliases::SecretAliases(std::string_view home, const AliasBounds& bounds)
    : data_(std::make_shared<const Data>(aliases_of(walk_home(home, bounds, 0)))) {}

SecretAliases SecretAliases::of_home(std::string_view home) {
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return of_home(home, now.tv_sec);
}

SecretAliases SecretAliases::of_home(std::string_view home, std::time_t began) {
  Cache& c = cache();
  std::shared_ptr<const Kept> known;
  std::shared_future<std::shared_ptr<const Kept>> pending;
  // Must be called with the mutex held. An invalid future means that no walk of this HOME is
  // announced.
  auto being_made = [&] {
    const auto it = std::find_if(c.making.begin(), c.making.end(), [&](const auto& m) { return m.first == home; });
    return it == c.making.end() ? std::shared_future<std::shared_ptr<const Kept>>() : it->second;
  };
  {
    std::lock_guard lock(c.mutex);
    for (const auto& walk : c.walks) {
      if (walk->home == home) known = walk;
    }
    pending = being_made();
  }
  Holding held;
  std::promise<std::shared_ptr<const Kept>> promise;
  if (!pending.valid()) {
    if (known) {
      // The check runs without the lock, so the state seen above may be out of date afterwards.
      held = holding(known->walk);
      if (held.all()) return SecretAliases(known->data);
    }
    std::lock_guard lock(c.mutex);
    // Another call may have announced its walk since the first look, so look again under the lock
    // that adds the entry; otherwise two calls could both announce. When this call announces,
    // pending stays invalid, and that is what tells the walker from a waiter below.
    pending = being_made();
    if (!pending.valid()) c.making.emplace_back(std::string(home), promise.get_future().share());
  }
  if (pending.valid()) {
    // The walk another call is making; where part of it does not hold for this call, this call
    // walks that part on its own.
    std::shared_ptr<const Kept> made;
    // get() rethrows the other call's failure. It is swallowed here, made stays null and this call
    // walks on its own instead of failing with the other.
    try {
      made = pending.get();
    } catch (...) {
    }
    if (made) {
      held = holding(made->walk, true);
      if (held.all()) return SecretAliases(made->data);
      known = std::move(made);
    }
    // This walk is not announced, so no other call waits for it, but it does replace the kept one.
    return SecretAliases(walk_and_keep(home, known, held, began)->data);
  }
  auto done = [&] {
    std::lock_guard lock(c.mutex);
    std::erase_if(c.making, [&](const auto& m) { return m.first == home; });
  };
  std::shared_ptr<const Kept> made;
  try {
    made = walk_and_keep(home, known, held, began);
  } catch (...) {
    // The announcement goes before the promise is set, so a call that comes later starts afresh
    // instead of picking up this failure.
    done();
    promise.set_exception(std::current_exception());
    throw;
  }
  // The walk is already in the cache here, so a call that no longer finds the announcement finds
  // the kept walk.
  done();
  promise.set_value(made);
  return SecretAliases(made->data);
}

const std::optional<AliasGap>& SecretAliases::gap() const { return data_ ? data_->gap : kNoGap; }

std::optional<std::string_view> SecretAliases::covering(std::string_view real_path) const {
  if (empty()) return std::nullopt;
  const std::string lower = security::lowered(real_path);
  // Prefixes match by their start, so an alias ending in "aws/credentials" also covers
  // "aws/credentials.toml". A path shorter than the alias never matches.
  for (const auto& [alias, entry] : data_->prefixes) {
    if (lower.compare(0, alias.size(), alias) == 0) return entry;
  }
  const auto& files = data_->files;
  // The files are sorted, so the first one not less than the path is the only candidate, and it
  // must be equal.
  auto it = std::lower_bound(files.begin(), files.end(), lower,
                             [](const auto& alias, const std::string& text) { return alias.first < text; });
  if (it != files.end() && it->first == lower) return it->second;
  return std::nullopt;
}

bool SecretAliases::holds_file(std::string_view real_dir) const {
  if (empty()) return false;
  const std::string lower = security::lowered(real_dir);
  // For "/home/u/keys/" the alias "/home/u/keys/work_key" counts, but "/home/u/keys/old/key" does
  // not, as a slash follows the folder's text. The folder's own alias is ruled out by its size.
  auto directly_in = [&](const std::string& alias) {
    return alias.size() > lower.size() && alias.compare(0, lower.size(), lower) == 0 &&
           alias.find('/', lower.size()) == std::string::npos;
  };
  for (const auto& alias : data_->prefixes) {
    if (directly_in(alias.first)) return true;  // the files a moved folder's entry begins ("credentials*")
  }
  const auto& files = data_->files;
  // In sorted order the files that begin with the folder's text stand together, so the loop starts
  // at the first and ends at the first that does not.
  for (auto it = std::lower_bound(files.begin(), files.end(), lower,
                                  [](const auto& alias, const std::string& text) { return alias.first < text; });
       it != files.end() && it->first.compare(0, lower.size(), lower) == 0; ++it) {
    if (directly_in(it->first)) return true;
  }
  return false;
}

// Without a HOME the result is empty and has no gap, so it counts as complete.
SecretAliases secret_aliases(const ToolContext& ctx) {
  auto home = base::env_bytes(ctx.env, "HOME");
  return home ? SecretAliases::of_home(*home) : SecretAliases();
}

std::string unfound_secrets_reason(const SecretAliases& aliases) {
  const auto& gap = aliases.gap();
  return gap ? ", and the home folder's secrets could not all be found: " + gap->text() : std::string();
}

}  // namespace tolvo::tools
