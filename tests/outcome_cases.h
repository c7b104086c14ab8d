// The conditions whose outcome both suites hold the exit status against,
// one row each: the native suite (tests/outcome_test.cpp) and the Windows
// suite (tests/windows/outcome_test.cpp) each set a row's condition up in
// their own way, and add the rows only they can make.
#pragma once

#include <string>
#include <vector>

enum OutcomeSetup {
  LIST_WRITTEN,             // the list holds listBytes
  NO_LIST,                  // nothing at the list's path
  FOLDER_AS_LIST,           // a folder at the list's path
  NO_UNINSTALLER,           // no uninstaller in the Windows directory
  WINDIR_UNSET,             // the Windows directory cannot be found
  LOG_CANNOT_BE_OPENED,     // --log names what cannot be opened for appending
  LOG_IS_THE_LIST,          // --log names the list itself
  LOG_AT_THE_MISSING_LIST,  // --log names the list, and nothing is at its path
  LOG_IS_THE_UNINSTALLER,   // --log names the uninstaller
  LIST_NOT_DELETABLE,       // the list cannot be deleted once its lines have run
  LIST_CHANGED,             // a line is added to the list during the batch
  LIST_REPLACED,            // a new list is put at the list's path during the batch
  LIST_TAKEN,               // another batch is working through the list
};

// One condition, and the status that --exit-codes gives for it; without
// the option every call with a list ends with 1.
struct OutcomeCase {
  const char *name;
  OutcomeSetup setup;
  std::string listBytes;
  int outcome;
};

inline void PrintTo(const OutcomeCase &c, std::ostream *out) { *out << c.name; }

inline const std::string TWO_LINES = "one\r\ntwo\r\n";
inline const std::string OVERLONG = std::string(264, 'L');

// The rows of both suites.
inline std::vector<OutcomeCase> SharedOutcomeCases() {
  return {
      {"every_line_ran", LIST_WRITTEN, TWO_LINES, 0},
      {"list_not_there", NO_LIST, "", 2},
      {"some_lines_could_not_run", LIST_WRITTEN, "one\r\n" + OVERLONG + "\r\n", 3},
      {"a_line_holds_a_double_quote", LIST_WRITTEN, "one\r\nbad\" -x \"two\r\n", 3},
      {"every_line_holds_a_double_quote", LIST_WRITTEN, "\"one\"\r\n", 4},
      {"no_uninstaller", NO_UNINSTALLER, TWO_LINES, 4},
      {"empty_list", LIST_WRITTEN, "", 4},
      {"utf16_list", LIST_WRITTEN, std::string("\xFF\xFEo\0n\0e\0\r\0\n\0", 12), 4},
      {"folder_as_list", FOLDER_AS_LIST, "", 4},
      {"every_line_unrunnable", LIST_WRITTEN, OVERLONG + "\r\n" + OVERLONG + "\r\n", 4},
      {"log_cannot_be_opened", LOG_CANNOT_BE_OPENED, TWO_LINES, 4},
      {"log_is_the_uninstaller", LOG_IS_THE_UNINSTALLER, TWO_LINES, 4},
      {"log_named_as_the_missing_list", LOG_AT_THE_MISSING_LIST, "", 2},
      {"list_could_not_be_deleted", LIST_NOT_DELETABLE, TWO_LINES, 5},
      {"another_batch_has_the_list", LIST_TAKEN, TWO_LINES, 6},
  };
}

// The shared rows and the suite's own.
inline std::vector<OutcomeCase> OutcomeCasesWith(std::vector<OutcomeCase> own) {
  std::vector<OutcomeCase> cases = SharedOutcomeCases();
  cases.insert(cases.end(), own.begin(), own.end());
  return cases;
}
