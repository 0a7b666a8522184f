#include "movie/repair/movie_repair.h"

// The system's Video for Windows writes the movie only at stop, from the
// frame files: no recording leaves a note, and no movie is left to repair.

namespace tlvr {

std::optional<InterruptedMovie> FindInterruptedMovie(const std::string&) {
  return std::nullopt;
}

std::vector<std::string> UnfinishedRepairs(const std::string&) {
  return {};
}

RepairOutcome RepairMovie(const std::string&, const RepairHooks&) {
  RepairOutcome outcome;
  outcome.error = "this build cannot repair movies";
  return outcome;
}

std::string RepairSummary(const RepairOutcome& outcome) {
  return outcome.error;
}

}  // namespace tlvr
