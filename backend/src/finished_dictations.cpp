#define TALVO_LOG_TARGET "talvo_lib::finished_dictations"
#include "talvo_lib/finished_dictations.h"

#include <algorithm>

#include "talvo_lib/logging.h"

namespace talvo_lib {

FinishedDictations FINISHED_DICTATIONS;

namespace {

std::string id_of(const talvo::Json& payload) {
  auto id = payload.find("id");
  return id != payload.end() && id->is_string() ? id->get<std::string>() : std::string();
}

}  // namespace

void FinishedDictations::keep(const talvo::Json& payload) {
  std::lock_guard lock(mutex_);
  if (unsaved_.size() == kMaxKept) {
    TALVO_WARN("No page saved the finished dictations; the oldest is dropped from the history",
               logging::field("id", id_of(unsaved_.front())));
    unsaved_.pop_front();
  }
  unsaved_.push_back(payload);
}

std::vector<talvo::Json> FinishedDictations::unsaved() const {
  std::lock_guard lock(mutex_);
  return {unsaved_.begin(), unsaved_.end()};
}

void FinishedDictations::saved(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto found = std::find_if(unsaved_.begin(), unsaved_.end(), [&](const talvo::Json& p) { return id_of(p) == id; });
  if (found == unsaved_.end()) return;
  unsaved_.erase(found);
  if (saved_ids_.size() == kMaxKept) saved_ids_.pop_front();
  saved_ids_.push_back(id);
}

bool FinishedDictations::saved_before(const std::string& id) const {
  std::lock_guard lock(mutex_);
  return std::find(saved_ids_.begin(), saved_ids_.end(), id) != saved_ids_.end();
}

}  // namespace talvo_lib
