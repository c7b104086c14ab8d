// The end of a batch when someone holds the list without sharing its
// deletion for a while: the deletion tries again, and gives up with a report
// once its tries are spent. The test build's faults stand in for the holder
// (the Linux layer has no share modes) and its settings shorten the wait.
#include "end_to_end_fixture.h"

namespace {

// The Linux layer's code for a sharing violation, which it never gives
// itself.
const unsigned long SHARING_VIOLATION = 0x20000003ul;

// The first tries to open the list for its deletion, refused: the first
// open once the batch has run every line, then those after a refusal.
std::string SharingViolations(int count) {
  std::string faults;
  for (int open = 1; open <= count; ++open)
    faults += (faults.empty() ? "" : ",") +
              (open == 1 ? std::string("CreateFileW@list-ran:1")
                         : "CreateFileW@list-deletion-refused:" + std::to_string(open - 1)) +
              ":sharing_violation";
  return faults;
}

TEST_F(EndToEndTest, TheDeletionTriesAgainWhileTheListIsHeldAndGivesUpWithAReport) {
  const struct {
    int refusals;
    bool deleted;
  } cases[] = {{0, true}, {2, true}, {3, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.refusals) + " tries refused");
    fs::remove(log);
    WriteBytes(list, "one\r\ntwo\r\n");
    environment["BATCHUNINST_DELETION_TRIES"] = "3";
    environment["BATCHUNINST_DELETION_PAUSE_MS"] = "1";
    std::string faults = SharingViolations(c.refusals);
    environment["BATCHUNINST_FAULTS"] = faults;
    fs::path counts = dir / "call.counts";
    environment["BATCHUNINST_FAULT_COUNTS"] = counts.string();
    fs::path batchLog = dir / "batch.log";
    fs::remove(batchLog);
    ToolResult result =
        WaitForTool(StartTool({"--exit-codes", "--log", batchLog.string(), list.string()}, "tool",
                              BATCHUNINST_TEST_PATH));
    // Each try again is logged, with the refusal's code.
    std::string logged = ReadBytes(batchLog);
    for (int refused = 1; refused <= c.refusals && refused < 3; ++refused)
      EXPECT_NE(logged.find("opening for deletion the uninstall list " + list.string() +
                            " was refused (system error " + std::to_string(SHARING_VIOLATION) +
                            "): try " + std::to_string(refused + 1) + " of 3 in " +
                            std::to_string(refused) + " ms"),
                std::string::npos)
          << logged;
    ASSERT_TRUE(WIFEXITED(result.status));
    EXPECT_EQ(FaultsNotReached(faults, counts), std::vector<std::string>{});
    EXPECT_EQ(Runs().size(), 2u);
    if (c.deleted) {
      EXPECT_EQ(WEXITSTATUS(result.status), 0);
      EXPECT_EQ(result.err, "");
      EXPECT_FALSE(fs::exists(list));
    } else {
      EXPECT_EQ(WEXITSTATUS(result.status), 5);
      EXPECT_EQ(result.err, "The uninstall list " + list.string() +
                                " could not be deleted, so it is kept; a new call on it runs "
                                "only the lines that its progress record does not show as "
                                "run:\nThe file is in use by another process, which does not "
                                "share it.\n");
      EXPECT_EQ(ReadBytes(list), "one\r\ntwo\r\n");
    }
  }
}

// A test build holds the deletion once a try has been refused, before the
// next: a test can let the holder go there, and know the batch met it.
TEST_F(EndToEndTest, TheDeletionIsHeldBetweenItsTriesAndGoesOnOnceLetGo) {
  WriteBytes(list, "one\r\ntwo\r\n");
  environment["BATCHUNINST_FAULTS"] = SharingViolations(1);
  pid_t batch = 0;
  ASSERT_TRUE(StartHeldAt("list-deletion-refused", {"--exit-codes", list.string()}, "tool", &batch))
      << "the batch was never refused, or is not held after a refusal";
  EXPECT_EQ(ReadBytes(list), "one\r\ntwo\r\n") << "the list waits for the next try";
  OpenGate();
  ToolResult result = WaitForTool(batch);
  ASSERT_TRUE(WIFEXITED(result.status));
  EXPECT_EQ(WEXITSTATUS(result.status), 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(Runs().size(), 2u);
  EXPECT_FALSE(fs::exists(list));
}

// The progress record's deletion, once the list is gone, follows the same
// rule: a holder that lets go soon costs a try, one that does not leaves
// the record, said, and the batch ends as one that left it (5).
TEST_F(EndToEndTest, TheRecordsDeletionTriesAgainAndGivesUpWithAReport) {
  for (int refusals : {1, 3}) {
    SCOPED_TRACE(std::to_string(refusals) + " tries refused");
    fs::remove(log);
    WriteBytes(list, "one\r\n");
    environment["BATCHUNINST_DELETION_TRIES"] = "3";
    environment["BATCHUNINST_DELETION_PAUSE_MS"] = "1";
    std::string faults = "SetFileInformationByHandle@list-deletion-taken:1:sharing_violation";
    for (int refused = 1; refused < refusals; ++refused)
      faults += ",SetFileInformationByHandle@list-deletion-refused:" + std::to_string(refused) +
                ":sharing_violation";
    environment["BATCHUNINST_FAULTS"] = faults;
    fs::path counts = dir / "call.counts";
    environment["BATCHUNINST_FAULT_COUNTS"] = counts.string();
    fs::path batchLog = dir / "batch.log";
    fs::remove(batchLog);
    fs::path record = list.string() + ".batchuninst-progress";
    ToolResult result =
        WaitForTool(StartTool({"--exit-codes", "--log", batchLog.string(), list.string()}, "tool",
                              BATCHUNINST_TEST_PATH));
    ASSERT_TRUE(WIFEXITED(result.status));
    EXPECT_EQ(FaultsNotReached(faults, counts), std::vector<std::string>{});
    EXPECT_NE(ReadBytes(batchLog).find("deleting the progress record " + record.string() +
                                       " was refused (system error " +
                                       std::to_string(SHARING_VIOLATION) + "): try 2 of 3 in 1 ms"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(list));
    if (refusals < 3) {
      EXPECT_EQ(WEXITSTATUS(result.status), 0);
      EXPECT_EQ(result.err, "");
      EXPECT_FALSE(fs::exists(record));
    } else {
      EXPECT_EQ(WEXITSTATUS(result.status), 5);
      EXPECT_EQ(result.err, "The progress record " + record.string() +
                                " could not be deleted; its batch is over, so it is of no more "
                                "use and may be deleted:\nThe file is in use by another process, "
                                "which does not share it.\n");
      EXPECT_TRUE(fs::exists(record));
      fs::remove(record);
    }
  }
}

}  // namespace
