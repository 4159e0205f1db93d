// The command line of vnt: the verb, its options and its help.

#include <set>

#include "tools/vnt/verbs.h"

namespace vantrose::vnt {
namespace {

constexpr const char* kVersion = "vnt 0.1 (Vantrose table files)";

// One row per verb. options holds only the options that take a value, and any other "--name" is
// refused. files is the exact count of positional arguments the verb needs.
struct Verb {
  const char* name;
  int (*run)(const VerbLine&, std::ostream&, std::ostream&);
  std::set<std::string> options;  // options that take a value
  const char* help;
  size_t files = 1;  // positional arguments the verb takes
};

// The order of this table is the order of the overall help and of the lookup. Every help text must
// begin with "usage: " because OverallHelp cuts off its first seven characters.
const Verb kVerbs[] = {
    {"tables", TablesVerb, {},
     "usage: vnt tables FILE\n"
     "Lists each table of FILE: its number, records, keys, memos, and whether its\n"
     "keys are complete.\n"},
    {"schema", SchemaVerb, {},
     "usage: vnt schema FILE[\\!TABLE]\n"
     "Writes the table's stored definition as the trace log's declaration dump\n"
     "renders a declaration: the file line, the keys, the memos and the record\n"
     "with its fields.\n"},
    {"records", RecordsVerb, {"key", "format", "fields", "limit"},
     "usage: vnt records FILE[\\!TABLE] [--key NAME] [--format csv|json|tsv]\n"
     "                   [--fields A,B,...] [--limit N]\n"
     "Writes the records of the table (UNNAMED when none is named) to standard\n"
     "output, in file order or in the order of key NAME, every field decoded from\n"
     "the stored definition: csv (RFC 4180, the default), tsv, or json (JSON Lines).\n"
     "--fields names the columns (a group stands for its fields); --limit stops\n"
     "after N records.\n"},
    {"check", CheckVerb, {},
     "usage: vnt check FILE\n"
     "Checks the file's pages and page tree, and in every table that each index\n"
     "entry matches its data record, that each record a key must index has its\n"
     "entry, and that the statistics counts equal what is stored. Prints a summary\n"
     "line and each problem; exits 1 when it finds any.\n"},
    {"stats", StatsVerb, {},
     "usage: vnt stats FILE\n"
     "Pages by zone and by level, their fill and compression, the data end\n"
     "against the file size, and a pending commit log if there is one.\n"},
    {"export", ExportVerb, {"sqlite"},
     "usage: vnt export FILE --sqlite OUT.db\n"
     "Writes every table of FILE into a new SQLite database OUT.db (which must not\n"
     "exist): one table per table with typed columns and an index per key, in one\n"
     "transaction.\n"},
    {"rebuild", RebuildVerb, {},
     "usage: vnt rebuild FILE[\\!TABLE]\n"
     "Builds every key of the table (of every table when none is named) from its\n"
     "records, on a copy of the file that replaces it only when every build\n"
     "succeeded. The only verb that writes; other programs may read the file\n"
     "meanwhile but not change it.\n"},
    {"recover", RecoverVerb, {"template"},
     "usage: vnt recover DAMAGED OUT [--template GOOD]\n"
     "Salvages every record that the damaged file DAMAGED still holds into the new\n"
     "file OUT (which must not exist), finding its pages without trusting its\n"
     "header or its page tree, and builds OUT's keys. DAMAGED is only read. A table\n"
     "whose definition is lost takes the definition of GOOD's table of the same\n"
     "number or name (or of GOOD's only table), else goes to a table named\n"
     "RECOVERED_N with one text field. Prints a summary; lists every damaged range\n"
     "and every stale, doubtful, orphan, dropped or lost item in OUT.recovered.txt.\n"
     "Exits 0 when nothing was damaged, 1 when damage was found, 3 when no page\n"
     "passed the checks or OUT could not be written.\n",
     2},
};

// Appended after the overall help and after a verb's help shown for --help, but not after the help
// printed with a parse error.
constexpr const char* kCommonHelp =
    "\n"
    "An encrypted file's owner text is taken from the environment variable\n"
    "VANTROSE_OWNER, or asked for without echo when standard input is a terminal.\n"
    "Exit status: 0 fine, 1 problems found, 2 wrong command line, 3 the file\n"
    "cannot be read.\n";

std::string OverallHelp() {
  std::string text =
      "usage: vnt VERB ARGUMENTS...   (vnt VERB --help for each)\n"
      "Looks into, checks and exports files of the Vantrose table-file format.\n\n";
  for (const Verb& verb : kVerbs) {
    std::string first(verb.help);
    // Keeps the first help line after "usage: ": "usage: vnt tables FILE\n..." gives "vnt tables
    // FILE".
    text += "  " + first.substr(7, first.find('\n') - 7) + "\n";
  }
  return text + kCommonHelp;
}

const Verb* FindVerb(const std::string& name) {
  for (const Verb& verb : kVerbs) {
    // The verb name must match exactly, letter case included.
    if (name == verb.name) return &verb;
  }
  return nullptr;
}

// Parses the verb's arguments; false with a reason for anything it does
// not take.
bool ParseVerbLine(const Verb& verb, const std::vector<std::string>& arguments, VerbLine* line,
                   bool* help, std::string* reason) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Help anywhere ends parsing at once. Later arguments are ignored and the count of positional
    // arguments is not checked.
    if (argument == "--help" || argument == "-h") {
      *help = true;
      return true;
    }
    // Only arguments beginning with "--" are options. A lone "--", "-x" or "-" is kept as a
    // positional argument.
    if (argument.rfind("--", 0) != 0 || argument == "--") {
      line->positional.push_back(argument);
      continue;
    }
    const size_t equals = argument.find('=');
    // The name is the text between "--" and the first "=", or the rest of the argument: "--key=ID"
    // gives name "key" and value "ID".
    const std::string name = argument.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
    if (verb.options.count(name) == 0) {
      *reason = "unknown option " + argument;
      return false;
    }
    if (equals != std::string::npos) {
      line->options[name] = argument.substr(equals + 1);
    } else if (i + 1 < arguments.size()) {
      // The next argument is taken as the value even when it begins with "--". A repeated option
      // keeps its last value.
      line->options[name] = arguments[++i];
    } else {
      *reason = "option --" + name + " needs a value";
      return false;
    }
  }
  // The positional count is checked only after every option has been read, so options may come
  // before or after the file names.
  if (line->positional.size() != verb.files) {
    if (verb.files == 1) {
      *reason = line->positional.empty() ? "a file name is needed" : "one file name is taken";
    } else {
      *reason = std::to_string(verb.files) + " file names are needed";
    }
    return false;
  }
  return true;
}

}  // namespace

int RunVnt(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  // With no arguments the help goes to err and the exit status is a usage error, unlike an
  // explicit request for help.
  if (arguments.empty()) {
    err << OverallHelp();
    return kExitUsage;
  }
  const std::string& first = arguments.front();
  // These help forms are recognized only as the first argument; after a verb, "help" would be a
  // file name.
  if (first == "--help" || first == "-h" || first == "help") {
    out << OverallHelp();
    return kExitFine;
  }
  if (first == "--version") {
    out << kVersion << '\n';
    return kExitFine;
  }
  const Verb* verb = FindVerb(first);
  if (verb == nullptr) {
    err << "vnt: unknown verb " << first << " (see vnt --help)\n";
    return kExitUsage;
  }
  VerbLine line;
  bool help = false;
  std::string reason;
  if (!ParseVerbLine(*verb, std::vector<std::string>(arguments.begin() + 1, arguments.end()), &line, &help,
                     &reason)) {
    // A parse error prints the reason and then the verb's full help, both on err.
    err << "vnt " << verb->name << ": " << reason << "\n" << verb->help;
    return kExitUsage;
  }
  if (help) {
    out << verb->help << kCommonHelp;
    return kExitFine;
  }
  // Everything else, including the exit status, is the verb function's own.
  return verb->run(line, out, err);
}

}  // namespace vantrose::vnt
