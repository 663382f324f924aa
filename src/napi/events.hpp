#pragma once
// The JavaScript form of an agent event: a plain object whose keys are set in a fixed order,
// only for the fields the event carries.

#include "core/event.hpp"

#include <napi.h>

#include <array>
#include <cstddef>

namespace tolvo::napi {

struct EventNames;

// Builds event objects on the JavaScript thread. The property names come from strings made once
// per environment; each is fetched at most once per builder, so a builder must not outlive the
// handle scope it is used in.
class EventBuilder {
 public:
  static constexpr std::size_t kStrings = 24 + core::kEventTypeCount;  // the property names, then the type texts

  explicit EventBuilder(Napi::Env env);
  Napi::Object make(const core::JsAgentEventRecord& record);

 private:
  napi_value string(std::size_t index);
  void put(Napi::Object& o, std::size_t key, const std::optional<std::string>& v);
  void put(Napi::Object& o, std::size_t key, const std::optional<std::uint32_t>& v);
  void put(Napi::Object& o, std::size_t key, const std::optional<bool>& v);

  Napi::Env env_;
  EventNames* names_ = nullptr;
  napi_value strings_ = nullptr;
  std::array<napi_value, kStrings> cache_{};
};

}  // namespace tolvo::napi
