/*
 * Builds, for each target, a list of opening steps, each taking the callback that reports its
 * outcome, and runs them through tryInTurn. tryInTurn starts the next step only after the previous
 * one reports false. The step list is shared and const, and the captures of the pending callbacks
 * keep it alive until the chain ends. A service left unset adds no step, so with none set the
 * chain reports false without trying anything.
 */
#include "HLActionOpening.h"

#include <sys/stat.h>

#include <memory>
#include <vector>

#include "dispatch/main_queue.h"

namespace action_opening {

namespace {

using Step = std::function<void(Opened)>;

// Runs the steps in turn until one opens the target.
void tryInTurn(std::shared_ptr<const std::vector<Step>> steps, std::size_t next, Opened done) {
  // Past the last step: no step opened the target.
  if (next == steps->size()) {
    done(false);
    return;
  }
  (*steps)[next]([steps, next, done](bool opened) {
    if (opened) {
      done(true);
    } else {
      tryInTurn(steps, next + 1, done);
    }
  });
}

// Reports false later, from the main queue, rather than inside the caller's call.
void refuse(Opened done) {
  dispatch::mainQueue().async([done = std::move(done)] { done(false); });
}

std::vector<Step> defaultApplications(const HLCoreVoiceServices& services, const std::string& target,
                                      const std::array<const char*, 2>& types) {
  std::vector<Step> steps;
  // Without a default-application service there are no fallback steps at all.
  if (!services.openWithDefaultApplication) return steps;
  for (const char* type : types) {
    steps.push_back([open = services.openWithDefaultApplication, target, type](Opened done) {
      open(target, type, std::move(done));
    });
  }
  return steps;
}

}  // namespace

void openAddress(const HLCoreVoiceServices& services, const std::string& address, Opened done) {
  std::vector<Step> steps;
  if (services.openURLReporting) {
    steps.push_back([open = services.openURLReporting, address](Opened d) { open(address, std::move(d)); });
  }
  for (auto& step : defaultApplications(services, address, kBrowserTypes)) steps.push_back(std::move(step));
  tryInTurn(std::make_shared<const std::vector<Step>>(std::move(steps)), 0, std::move(done));
}

void openFile(const HLCoreVoiceServices& services, const std::string& path, Opened done) {
  struct stat st {};
  // stat fails for an empty or missing path, so no handler is asked about a target that does not
  // exist.
  if (path.empty() || ::stat(path.c_str(), &st) != 0) {
    refuse(std::move(done));
    return;
  }
  std::vector<Step> steps;
  if (services.openFile) steps.push_back([open = services.openFile, path](Opened d) { open(path, std::move(d)); });
  for (auto& step : defaultApplications(services, path, kFileFallbackTypes)) steps.push_back(std::move(step));
  tryInTurn(std::make_shared<const std::vector<Step>>(std::move(steps)), 0, std::move(done));
}

std::string actionFilePath(const std::string& pathFromAddress, const ns::Ref<ns::Data>& bookmark) {
  if (bookmark) {
    if (auto url = HLURLFromBookmark(*bookmark)) return url->path();
  }
  return pathFromAddress;
}

}  // namespace action_opening
