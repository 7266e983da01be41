/*
 * Names stage results and reduces the hops of a URL to one verdict, taken from the first stage
 * that failed. Skipped stages do not count as failures, so a URL without hops is judged ok.
 */
#include "check_report.h"

namespace tessaro::fetch {

const char *StageResultName(StageResult result) {
  switch (result) {
    case StageResult::kOk: return "ok";
    case StageResult::kFail: return "fail";
    case StageResult::kSkipped: return "skipped";
  }
  return "skipped";
}

CheckVerdict JudgeUrl(const UrlCheck &check) {
  CheckVerdict verdict;
  for (std::size_t hop = 0; hop < check.hops.size() && verdict.ok; ++hop) {
    const HopCheck &h = check.hops[hop];
    // The order of this array decides which failure is reported.
    const std::pair<const char *, const StageOutcome *> stages[] = {
        {"url", &h.url_outcome}, {"name", &h.name.outcome}, {"connect", &h.connect.outcome},
        {"tls", &h.tls.outcome}, {"http", &h.http.outcome}, {"body", &h.body.outcome},
    };
    for (const auto &[stage, outcome] : stages) {
      if (outcome->result != StageResult::kFail) continue;
      verdict.ok = false;
      verdict.stage = stage;
      verdict.hop = hop;
      verdict.exit_code = outcome->exit_code;
      verdict.message = outcome->advice;
      // Leaves the stages; verdict.ok, now false, ends the hop loop too.
      break;
    }
  }
  return verdict;
}

}  // namespace tessaro::fetch
