// vnt check: the verb around CheckFile.

#include "tools/vnt/table_check.h"
#include "tools/vnt/verbs.h"

namespace vantrose::vnt {

// Problems are streamed to out as CheckFile meets them, ahead of the summary; a nonzero rc means
// the file could not be read, which exits unreadable instead of with a problem count.
int CheckVerb(const VerbLine& line, std::ostream& out, std::ostream& err) {
  OwnerText owner;
  CheckSummary summary;
  const int32_t rc = CheckFile(line.positional[0], owner, [&](const std::string& problem) { out << problem << '\n'; },
                               &summary);
  if (rc != 0) {
    err << EngineErrorLine() << '\n';
    return kExitUnreadable;
  }
  // Plurals follow the counts: "1 problem in 2 tables, ...".
  out << (summary.problems == 0 ? std::string("no problems") : std::to_string(summary.problems) +
          (summary.problems == 1 ? " problem" : " problems"))
      << " in " << summary.tables << (summary.tables == 1 ? " table" : " tables") << ", " << summary.records
      << " records and " << summary.entries << " index entries\n";
  out.flush();
  return summary.problems == 0 ? kExitFine : kExitProblems;
}

}  // namespace vantrose::vnt
