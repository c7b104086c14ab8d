// The Linux layer's processes held suspended, jobs and their ports, and
// processes by id: what the tool relies on of each.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "batchuninst.h"
#include "process_watch.h"
#include "test_support.h"

namespace {

// The handles and id from one CreateProcessA. They stay null and zero when the start failed, which
// callers check through thread or process before going on.
struct Started {
  HANDLE process = nullptr;
  HANDLE thread = nullptr;
  DWORD id = 0;
};

// Starts sh with the script, suspended where asked.
Started StartShell(const std::string &script, DWORD flags = 0) {
  // The script goes inside double quotes, so the scripts given here use single quotes for their
  // own quoting.
  std::string commandLine = "sh -c \"" + script + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  Started started;
  // The application path is given outright and inheritance is TRUE. The layer refuses both a
  // program taken from the command line and FALSE for inheritance with ERROR_NOT_SUPPORTED.
  if (!CreateProcessA("/bin/sh", commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr,
                      nullptr, &startup, &process)) {
    // ADD_FAILURE marks the test failed but lets it run on, so the caller gets the empty Started
    // back.
    ADD_FAILURE() << "start failed: " << GetLastError();
    return started;
  }
  started.process = process.hProcess;
  started.thread = process.hThread;
  started.id = process.dwProcessId;
  return started;
}

DWORD WaitForExitCode(HANDLE process) {
  // One handle, no wait for all, and no end to the wait. WAIT_OBJECT_0 means the process ended.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &process, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0);
  DWORD exitCode = 0;
  EXPECT_TRUE(GetExitCodeProcess(process, &exitCode));
  // Zero where the query failed, which the EXPECT above has already reported.
  return exitCode;
}

// A job with its port, as the tool makes one.
struct Job {
  // The job object the test assigns processes to.
  HANDLE job;
  // The completion port that receives the job's messages.
  HANDLE port;
};

Job MakeJob(DWORD limitFlags) {
  // The port is made on no file, with INVALID_HANDLE_VALUE, and a concurrency of one. The layer
  // refuses a port made for a file.
  Job made = {CreateJobObjectW(nullptr, nullptr),
              CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1)};
  EXPECT_NE(made.job, nullptr) << GetLastError();
  EXPECT_NE(made.port, nullptr) << GetLastError();
  // The completion key is the job handle itself, which NextMessage checks on every message.
  JOBOBJECT_ASSOCIATE_COMPLETION_PORT association = {made.job, made.port};
  EXPECT_TRUE(SetInformationJobObject(made.job, JobObjectAssociateCompletionPortInformation,
                                      &association, sizeof association));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  // Only the limit flags are set: 0, or JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE in the second job test.
  limits.BasicLimitInformation.LimitFlags = limitFlags;
  EXPECT_TRUE(
      SetInformationJobObject(made.job, JobObjectExtendedLimitInformation, &limits, sizeof limits));
  return made;
}

void CloseJob(const Job &job) {
  // Both handles are closed; a failure to close either one is reported.
  EXPECT_TRUE(CloseHandle(job.job));
  EXPECT_TRUE(CloseHandle(job.port));
}

// The port's next message as (message, process id), waiting without end.
std::pair<DWORD, DWORD> NextMessage(const Job &job) {
  DWORD message = 0;
  ULONG_PTR key = 0;
  LPOVERLAPPED overlapped = nullptr;
  // With INFINITE, a test that expects a message that never comes hangs here rather than failing.
  EXPECT_TRUE(GetQueuedCompletionStatus(job.port, &message, &key, &overlapped, INFINITE))
      << GetLastError();
  EXPECT_EQ(key, reinterpret_cast<ULONG_PTR>(job.job));
  // For a job message the byte count carries the message kind and the overlapped pointer carries
  // the process id, which is 0 for JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO.
  return {message, static_cast<DWORD>(reinterpret_cast<uintptr_t>(overlapped))};
}

TEST(SuspendedStartTest, RunsNothingUntilResumedAndNothingWhenEndedFirst) {
  fs::path dir = MakeTempDir();
  fs::path ran = dir / "ran";
  std::string script = "echo ran > '" + ran.string() + "'";
  // Ended while it waits: it never ran.
  Started ended = StartShell(script, CREATE_SUSPENDED);
  // A null thread means the start failed, and nothing below could be trusted.
  ASSERT_NE(ended.thread, nullptr);
  // Ended with code 42 while still suspended, and the wait gives 42 back. The missing file shows
  // that the script never ran.
  EXPECT_TRUE(TerminateProcess(ended.process, 42));
  EXPECT_EQ(WaitForExitCode(ended.process), 42u);
  EXPECT_FALSE(fs::exists(ran));
  CloseHandle(ended.thread);
  CloseHandle(ended.process);
  // The one that started it ended first: it reads end of file and ends.
  int pipeFds[2];
  // The pipe carries the suspended shell's id from the forked starter back to the test.
  ASSERT_EQ(pipe(pipeFds), 0);
  pid_t starter = fork();
  // The forked child starts the shell suspended and leaves at once without resuming it.
  if (starter == 0) {
    Started orphan = StartShell(script, CREATE_SUSPENDED);
    ssize_t written = write(pipeFds[1], &orphan.id, sizeof orphan.id);
    // _exit skips the exit handlers and stream flushing that the forked copy of the test process
    // would otherwise run. The exit code says whether the whole id was written.
    _exit(written == sizeof orphan.id ? 0 : 1);
  }
  // The test closes its write end, so the read below sees end of file if the child wrote nothing.
  close(pipeFds[1]);
  DWORD orphanId = 0;
  ASSERT_EQ(read(pipeFds[0], &orphanId, sizeof orphanId), static_cast<ssize_t>(sizeof orphanId));
  close(pipeFds[0]);
  // The orphan is opened by id only after it was started. The handle is null if the orphan has
  // already ended and gone, and then the wait is skipped.
  HANDLE orphan = OpenProcess(SYNCHRONIZE, FALSE, orphanId);
  // The starter is reaped before the wait on the orphan, so the orphan's end comes after its
  // starter's.
  waitpid(starter, nullptr, 0);
  if (orphan) {
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &orphan, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0);
    CloseHandle(orphan);
  }
  EXPECT_FALSE(fs::exists(ran));
  // Resumed: it runs, once.
  Started resumed = StartShell(script, CREATE_SUSPENDED);
  // ResumeThread gives the suspend count before the call. It is 1 for the count that
  // CREATE_SUSPENDED set, then 0 for a thread already running, so the second call changes nothing.
  EXPECT_EQ(ResumeThread(resumed.thread), 1u);
  EXPECT_EQ(ResumeThread(resumed.thread), 0u);
  // The script's echo succeeded, so the shell exits with 0.
  EXPECT_EQ(WaitForExitCode(resumed.process), 0u);
  EXPECT_TRUE(fs::exists(ran));
  CloseHandle(resumed.thread);
  CloseHandle(resumed.process);
  fs::remove_all(dir);
}

TEST(SuspendedStartTest, AProgramThatCannotRunFailsItsResumption) {
  fs::path dir = MakeTempDir();
  fs::path program = dir / "garbage";
  // Bytes that no loader takes, made executable for the owner so that permission is not what stops
  // it.
  WriteBytes(program, "\x01\x02 not a program\n");
  fs::permissions(program, fs::perms::owner_all);
  std::string commandLine = "garbage";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  // The suspended start itself succeeds. The program that cannot run shows only when the thread is
  // resumed.
  ASSERT_TRUE(CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                             CREATE_SUSPENDED, nullptr, nullptr, &startup, &process));
  // (DWORD)-1 is ResumeThread's failure value. The last error is the errno value ENOEXEC, since
  // the layer's errors are errno values.
  EXPECT_EQ(ResumeThread(process.hThread), static_cast<DWORD>(-1));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ENOEXEC));
  // The process is still waited on so that it is reaped; its exit code is not checked.
  WaitForExitCode(process.hProcess);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  fs::remove_all(dir);
}

TEST(JobTest, ItsPortTellsOfEveryProcessUntilNoneIsLeft) {
  fs::path dir = MakeTempDir();
  fs::path gate = dir / "gate";
  fs::path orphanPid = dir / "orphan.pid";
  // The orphan waits for the gate, so that it is still there when its
  // parent's end is taken.
  Started shell = StartShell("sh -c 'echo $$ > " + orphanPid.string() + "; while [ ! -e " +
                                 gate.string() + " ]; do sleep 0.01; done; exit 9' & exit 3",
                             CREATE_SUSPENDED);
  // No limit flags, so closing this job kills nothing.
  Job job = MakeJob(0);
  // The process is assigned while suspended, so the shell and everything it starts are in the job
  // from their first instruction.
  ASSERT_TRUE(AssignProcessToJobObject(job.job, shell.process)) << GetLastError();
  EXPECT_EQ(ResumeThread(shell.thread), 1u);
  // The inner sh writes its own pid before it waits; the test reads that file to learn the
  // orphan's id.
  pid_t orphan = WaitForProcessIdIn(orphanPid);
  ASSERT_NE(orphan, 0);
  // The outer shell exits with 3 at once, while the orphan still waits for the gate.
  EXPECT_EQ(WaitForExitCode(shell.process), 3u);
  std::vector<std::pair<DWORD, DWORD>> messages;
  // Three messages so far: the shell's start and end, and the orphan's start.
  for (int i = 0; i < 3; ++i) messages.push_back(NextMessage(job));
  // Nothing more while the orphan waits: the port says so at once.
  DWORD message = 0;
  ULONG_PTR key = 0;
  // The pointer is set to something non-null so that the check below can see the call clear it.
  LPOVERLAPPED overlapped = reinterpret_cast<LPOVERLAPPED>(1);
  // With a timeout of 0 the call returns at once with FALSE, WAIT_TIMEOUT as last error, and the
  // overlapped pointer set to null.
  EXPECT_FALSE(GetQueuedCompletionStatus(job.port, &message, &key, &overlapped, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_EQ(overlapped, nullptr);
  // Making the gate lets the orphan exit with 9. That gives two more messages: its end, then the
  // job's last process gone.
  WriteBytes(gate, "");
  for (int i = 0; i < 2; ++i) messages.push_back(NextMessage(job));
  DWORD shellId = shell.id, orphanId = static_cast<DWORD>(orphan);
  // The whole sequence, in order. The last message, active process zero, carries id 0.
  EXPECT_EQ(messages, (std::vector<std::pair<DWORD, DWORD>>{
                          {JOB_OBJECT_MSG_NEW_PROCESS, shellId},
                          {JOB_OBJECT_MSG_EXIT_PROCESS, shellId},
                          {JOB_OBJECT_MSG_NEW_PROCESS, orphanId},
                          {JOB_OBJECT_MSG_EXIT_PROCESS, orphanId},
                          {JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO, 0},
                      }));
  CloseHandle(shell.thread);
  CloseHandle(shell.process);
  CloseJob(job);
  fs::remove_all(dir);
}

TEST(JobTest, TerminatingItEndsItsOrphansTooAndClosingItKillsOnlyWhereAsked) {
  fs::path dir = MakeTempDir();
  fs::path orphanPid = dir / "orphan.pid";
  fs::path ran = dir / "ran";
  // Terminated: the process and the orphan it leaves once killed.
  Started shell = StartShell("sleep 600 & echo $! > " + orphanPid.string() + "; exec sleep 600",
                             CREATE_SUSPENDED);
  Job job = MakeJob(0);
  ASSERT_TRUE(AssignProcessToJobObject(job.job, shell.process));
  ResumeThread(shell.thread);
  pid_t orphan = WaitForProcessIdIn(orphanPid);
  ASSERT_NE(orphan, 0);
  // Every process in the job ends with 77: the shell, which exec made into sleep, and the
  // background sleep whose pid was written out.
  EXPECT_TRUE(TerminateJobObject(job.job, 77));
  EXPECT_EQ(WaitForExitCode(shell.process), 77u);
  // The orphan, never waited on by the shell, was reached by the job too.
  EXPECT_FALSE(IsRunning(orphan));
  CloseHandle(shell.thread);
  CloseHandle(shell.process);
  CloseJob(job);
  // Closed with KILL_ON_JOB_CLOSE before it was resumed: it never ran.
  Started never = StartShell("echo ran > " + ran.string(), CREATE_SUSPENDED);
  // The same variable is reused for a new job; CloseJob has already closed the old handles.
  job = MakeJob(JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE);
  ASSERT_TRUE(AssignProcessToJobObject(job.job, never.process));
  // Closing the job's only handles with the kill flag set ends the still-suspended process.
  CloseJob(job);
  // The process is waited on to reap it; its exit code is not checked.
  WaitForExitCode(never.process);
  EXPECT_FALSE(fs::exists(ran));
  CloseHandle(never.thread);
  CloseHandle(never.process);
  // Closed without it: what runs goes on, and is in no later job.
  fs::remove(orphanPid);
  Started leaving = StartShell("sleep 600 & echo $! > " + orphanPid.string(), CREATE_SUSPENDED);
  job = MakeJob(0);
  ASSERT_TRUE(AssignProcessToJobObject(job.job, leaving.process));
  ResumeThread(leaving.thread);
  pid_t left = WaitForProcessIdIn(orphanPid);
  // The shell exits right after the echo; its background sleep lives on.
  WaitForExitCode(leaving.process);
  // Closed without the kill flag: the leftover sleep must keep running.
  CloseJob(job);
  EXPECT_TRUE(IsRunning(left));
  // A fresh job whose messages must show only its own process and never the sleep left behind.
  Started next = StartShell("exit 0", CREATE_SUSPENDED);
  job = MakeJob(0);
  ASSERT_TRUE(AssignProcessToJobObject(job.job, next.process));
  ResumeThread(next.thread);
  DWORD nextId = next.id;
  EXPECT_EQ(NextMessage(job), std::make_pair(JOB_OBJECT_MSG_NEW_PROCESS, nextId));
  EXPECT_EQ(NextMessage(job), std::make_pair(JOB_OBJECT_MSG_EXIT_PROCESS, nextId));
  EXPECT_EQ(NextMessage(job), std::make_pair(JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO, 0u));
  // Terminating the new job must not reach the sleep that an earlier job left.
  EXPECT_TRUE(TerminateJobObject(job.job, 1));
  EXPECT_TRUE(IsRunning(left)) << "a process left by an earlier job was killed";
  CloseJob(job);
  // No job ends the leftover sleep any more, so the test kills it itself.
  kill(left, SIGKILL);
  waitpid(left, nullptr, 0);
  // Both shells' handles are closed here, after their last use above.
  for (const Started &started : {leaving, next}) {
    CloseHandle(started.thread);
    CloseHandle(started.process);
  }
  fs::remove_all(dir);
}

TEST(OpenProcessTest, GivesTheSameCreationTimeEveryTimeAndRefusesAnIdNobodyHas) {
  std::string commandLine = "sleep 600";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started = {};
  ASSERT_TRUE(CreateProcessA("/bin/sleep", commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                             nullptr, &startup, &started));
  // A second handle to the same process, opened by id with the rights the test uses below.
  HANDLE opened = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE,
                              FALSE, started.dwProcessId);
  ASSERT_NE(opened, nullptr) << GetLastError();
  // For each handle: the creation, exit, kernel and user times, in that order.
  FILETIME times[2][4];
  ASSERT_TRUE(
      GetProcessTimes(started.hProcess, &times[0][0], &times[0][1], &times[0][2], &times[0][3]));
  ASSERT_TRUE(GetProcessTimes(opened, &times[1][0], &times[1][1], &times[1][2], &times[1][3]));
  // The creation times through both handles match, half by half, since FILETIME has no ==.
  EXPECT_EQ(times[0][0].dwLowDateTime, times[1][0].dwLowDateTime);
  EXPECT_EQ(times[0][0].dwHighDateTime, times[1][0].dwHighDateTime);
  // Some time after 2020 (FILETIME 0x01D5C000'00000000).
  EXPECT_GT(times[0][0].dwHighDateTime, 0x01D5C000u);
  WCHAR program[MAX_PATH];
  DWORD size = MAX_PATH;
  // The size goes in as the buffer's room and comes back as the characters written, without the
  // terminating zero.
  ASSERT_TRUE(QueryFullProcessImageNameW(opened, 0, program, &size));
  // The program is expected under its canonical path, so a /bin/sleep reached through a link is
  // named by the file it leads to.
  std::string expected = fs::canonical("/bin/sleep").string();
  // Each WCHAR is narrowed to one char, which holds for an ASCII path.
  EXPECT_EQ(std::string(program, program + size), expected);
  // The wait through either handle ends with the process.
  HANDLE both[] = {opened, started.hProcess};
  // With a timeout of 0 and the process still running, the wait gives WAIT_TIMEOUT.
  EXPECT_EQ(MsgWaitForMultipleObjects(2, both, FALSE, 0, QS_ALLINPUT), WAIT_TIMEOUT);
  EXPECT_TRUE(TerminateProcess(opened, 5));
  // Once the process ends, both handles are signalled and the wait reports the first, index 0.
  EXPECT_EQ(MsgWaitForMultipleObjects(2, both, FALSE, INFINITE, QS_ALLINPUT), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForExitCode(started.hProcess), 5u);
  // Terminating a process that has already ended fails with ERROR_ACCESS_DENIED.
  EXPECT_FALSE(TerminateProcess(opened, 5));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(opened);
  CloseHandle(started.hProcess);
  // Reaped, its id names nothing (until the system gives it to another).
  EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, started.dwProcessId), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(OpenProcess(SYNCHRONIZE, FALSE, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
