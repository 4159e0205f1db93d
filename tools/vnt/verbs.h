// The verbs of vnt. Each takes its parsed command line and writes its
// output to `out` and its errors ("Error: ...") to `err`, and answers the
// exit status:
//
//   0  fine
//   1  problems found (check, a table that cannot be opened, a key that
//      cannot give the order asked for)
//   2  wrong command line
//   3  the file cannot be read
//
// Offers: the exit statuses, VerbLine and one function per verb. Needs:
// the engine through table_reader.h.
#pragma once

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace vantrose::vnt {

enum : int { kExitFine = 0, kExitProblems = 1, kExitUsage = 2, kExitUnreadable = 3 };

// A verb's command line: its positional arguments and its options
// ("--key NAME" and "--key=NAME" alike).
struct VerbLine {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;
  bool Has(const std::string& option) const { return options.count(option) != 0; }
  std::string Option(const std::string& option) const {
    auto found = options.find(option);
    return found == options.end() ? std::string() : found->second;
  }
};

int TablesVerb(const VerbLine& line, std::ostream& out, std::ostream& err);
int SchemaVerb(const VerbLine& line, std::ostream& out, std::ostream& err);
int RecordsVerb(const VerbLine& line, std::ostream& out, std::ostream& err);
int CheckVerb(const VerbLine& line, std::ostream& out, std::ostream& err);
int StatsVerb(const VerbLine& line, std::ostream& out, std::ostream& err);
int ExportVerb(const VerbLine& line, std::ostream& out, std::ostream& err);
int RebuildVerb(const VerbLine& line, std::ostream& out, std::ostream& err);
int RecoverVerb(const VerbLine& line, std::ostream& out, std::ostream& err);

// The whole command line (the arguments after the program name).
int RunVnt(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace vantrose::vnt
