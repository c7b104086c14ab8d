// The outcome table against what the administrator's guide says of each
// exit status: the same statuses, each described as the help describes it.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

#include "outcome.h"

namespace {

// Runs of white space as one space, and no full stop at the end.
std::string Normalized(const std::string &text) {
  std::string result = std::regex_replace(text, std::regex(R"(\s+)"), " ");
  while (!result.empty() && (result.back() == ' ' || result.back() == '.')) result.pop_back();
  return result;
}

// The guide's list under "With --exit-codes": each status with its text,
// its lines joined.
std::map<int, std::string> StatusesInTheGuide() {
  std::ifstream guide(README_TXT_PATH);
  std::map<int, std::string> statuses;
  bool inList = false;
  int status = 0;
  static const std::regex ROW(R"((-?[0-9]+) +(.*))");
  for (std::string line; std::getline(guide, line);) {
    if (line.rfind("With --exit-codes", 0) == 0) {
      inList = true;
      continue;
    }
    if (!inList) continue;
    std::smatch match;
    if (std::regex_match(line, match, ROW)) {
      status = std::stoi(match[1]);
      statuses[status] = match[2];
    } else if (line.rfind("     ", 0) == 0 && !statuses.empty()) {
      statuses[status] += " " + line;
    } else if (!statuses.empty()) {
      break;
    }
  }
  return statuses;
}

TEST(OutcomeTableTest, TheGuideListsEveryStatusAsTheHelpDescribesIt) {
  std::map<int, std::string> guide = StatusesInTheGuide();
  ASSERT_FALSE(guide.empty()) << "no status list found in " << README_TXT_PATH;
  std::map<int, std::string> table;
  for (int value : {0, 2, 3, 4, 5, 6, 1641, 3010, -1}) {
    const OutcomeRow *row = FindOutcome(static_cast<BatchOutcome>(value));
    ASSERT_NE(row, nullptr) << value;
    table[row->status] = Normalized(row->helpLine);
  }
  std::map<int, std::string> guideStarts;
  for (const auto &[status, text] : guide) {
    std::string normalized = Normalized(text);
    auto found = table.find(status);
    guideStarts[status] =
        found == table.end() ? normalized : normalized.substr(0, found->second.size());
  }
  EXPECT_EQ(guideStarts, table);
}

}  // namespace
