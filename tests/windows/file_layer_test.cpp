// The Windows file layer in real runs: share-deny-write input, the system's error texts,
// outputs replaced whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <thread>

#include "core/base/run_error.hpp"
#include "core/files/file_io.hpp"
#include "core/run/process.hpp"
#include "core/run/run_job.hpp"
#include "tests/support/test_files.hpp"
#include "tests/windows/windows_support.hpp"

namespace drelvik {
namespace {

using testing::Bytes;
using testing::errorOf;
using testing::MemoryLog;

// While the run logs "Analyzing header..." (the input is open), tries to open the
// input as a writer and as a reader would.
class ProbingLog : public MemoryLog {
 public:
  // The caller passes the path the run was given, so the probe meets the run's own handle.
  explicit ProbingLog(std::string input) : input_(std::move(input)) {}
  void appendLine(std::string_view line) override {
    MemoryLog::appendLine(line);
    if (line != "Analyzing header...") return;
    probed = true;
    // The probe itself shares reading and writing, so it does not object to the run's reading
    // handle. A sharing violation can then come only from what the run's handle refuses to share.
    testing::openAs(input_, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, writerError);
    testing::openAs(input_, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, readerError);
  }

  bool probed = false;
  // Zero is also the code for success, so both codes mean something only once probed is true.
  // Without that check, a log line that never came would pass as a reader let in.
  DWORD writerError = 0;
  DWORD readerError = 0;

 private:
  std::string input_;
};

// The run is probed from inside, through its own log, because the input is closed again by the
// time runProcess returns. The last part repeats the check on InputFile without a run.
TEST(ShareDenyWrite, WritersAreKeptOutWhileARunReadsTheInputReadersAreNot) {
  testing::TempDir dir;
  const std::string in = dir.file("in.mbn");
  Bytes file = testing::flashFile({{0x100, testing::pattern(64)}});
  testing::putLe32(file, 552, 16);  // a prologue for the Loader run
  testing::writeBytes(in, file);
  for (const ProcessMode mode : {ProcessMode::Flash, ProcessMode::Loader}) {
    SCOPED_TRACE(mode == ProcessMode::Flash ? "Flash" : "Loader");
    ProbingLog log(in);
    EXPECT_EQ(runProcess({in, dir.file("out.bin"), mode}, log), RunOutcome::OutputsWritten);
    ASSERT_TRUE(log.probed);
    EXPECT_EQ(log.writerError, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_EQ(log.readerError, 0U);
    // The run closed the input: a writer gets in now.
    DWORD error = 0;
    // Share mode 0 fails while any other handle has the file open for reading or writing, so
    // success means that neither the run nor the reader's probe still holds it.
    EXPECT_TRUE(testing::openAs(in, GENERIC_WRITE, 0, error).valid()) << error;
  }

  // The file layer on its own: open keeps writers out, close lets them in.
  InputFile input = InputFile::open(in);
  DWORD error = 0;
  EXPECT_FALSE(
      testing::openAs(in, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, error).valid());
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  // Closed by hand because input stays in scope to the end of the test, too late for the check
  // below.
  input.close();
  EXPECT_TRUE(
      testing::openAs(in, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, error).valid());
}

// The reverse order of the test above: the writer is there first, and its own sharing would admit
// a reader. The refusal therefore comes from the run, which does not share writing.
TEST(ShareDenyWrite, InputHeldOpenByAWriterCannotBeOpened) {
  testing::TempDir dir;
  const std::string in = dir.file("in.mbn");
  testing::writeBytes(in, testing::flashFile({{0, testing::pattern(8)}}));
  DWORD error = 0;
  // The writer lets everyone else read and write; the run still may not share it.
  const testing::Handle writer =
      testing::openAs(in, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, error);
  // The handle is kept in a named variable so that it stays open through both runs.
  ASSERT_TRUE(writer.valid()) << error;
  for (const ProcessMode mode : {ProcessMode::Flash, ProcessMode::Loader}) {
    MemoryLog log;
    EXPECT_EQ(errorOf({in, dir.file("out.bin"), mode}, log),
              "Cannot open file \"" + in + "\". " + testing::reasonText(ERROR_SHARING_VIOLATION));
    // The single line shows that the run stopped at opening the input, before "Analyzing
    // header...".
    EXPECT_EQ(log.lines, std::vector<std::string>{"Reading BABE header..."});
  }
  EXPECT_EQ(testing::filesBelow(dir.path()), std::set<std::string>{"in.mbn"});
}

TEST(WindowsErrorTexts, NameTheExpandedPathAndTheSystemsMessage) {
  testing::TempDir dir;
  const std::string in = dir.file("in");
  testing::writeBytes(in, testing::flashFile({{0, testing::pattern(4)}}));
  std::filesystem::create_directory(dir.path() / "folder");
  const std::string folder = dir.file("folder");
  // The messages end in a full stop and a line break, which the texts drop.
  for (const DWORD code : std::initializer_list<DWORD>{ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND,
                                                       ERROR_ACCESS_DENIED}) {
    const std::wstring raw = testing::rawSystemMessage(code);
    // Guards the subtraction below: with a size of 2, size() - 3 would wrap to a huge position and
    // substr would throw.
    ASSERT_GE(raw.size(), 3U);
    EXPECT_EQ(raw.substr(raw.size() - 3), L".\r\n");
  }
  // The expected path is expanded by the system rather than written out here, so the test compares
  // the run's expansion with Windows' own.
  const auto open = [](const std::string& path, DWORD code) {
    return "Cannot open file \"" + testing::systemFullPath(path) + "\". " +
           testing::reasonText(code);
  };
  const auto create = [](const std::string& path, DWORD code) {
    return "Cannot create file \"" + testing::systemFullPath(path) + "\". " +
           testing::reasonText(code);
  };
  struct Case {
    const char* name;
    ProcessRequest request;
    std::string error;
    // Tells how far the run came before it failed: 1 line when the input does not open, 11 for a
    // Flash output and 9 for a Loader output that cannot be created.
    std::size_t linesLogged;
  };
  // The same folder with forward slashes. In the case that uses it, "/x/../missing.mbn" shrinks to
  // "\missing.mbn" before the file is looked up, so the absent folder x gives "file not found" and
  // not "path not found".
  const std::string forward = testing::utf8(dir.path().generic_wstring());
  const Case cases[] = {
      {"missing input",
       {dir.file("missing.mbn"), dir.file("out"), ProcessMode::Flash},
       open(dir.file("missing.mbn"), ERROR_FILE_NOT_FOUND),
       1},
      {"input in a missing folder",
       {dir.file("none\\in.mbn"), dir.file("out"), ProcessMode::Flash},
       open(dir.file("none\\in.mbn"), ERROR_PATH_NOT_FOUND),
       1},
      {"forward slashes and dots are expanded",
       {forward + "/x/../missing.mbn", dir.file("out"), ProcessMode::Flash},
       open(dir.file("missing.mbn"), ERROR_FILE_NOT_FOUND),
       1},
      {"input is a folder",
       {folder, dir.file("out"), ProcessMode::Flash},
       open(folder, ERROR_ACCESS_DENIED),
       1},
      {"output folder missing",
       {in, dir.file("no\\such\\out.raw"), ProcessMode::Flash},
       create(dir.file("no\\such\\out.raw"), ERROR_PATH_NOT_FOUND),
       11},
      {"output is a folder",
       {in, folder, ProcessMode::Flash},
       create(folder, ERROR_ACCESS_DENIED),
       11},
      {"loader output folder missing",
       {in, dir.file("no\\out.raw"), ProcessMode::Loader},
       create(dir.file("no\\out_PROLOGUE.raw"), ERROR_PATH_NOT_FOUND),
       9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryLog log;
    const std::string error = errorOf(c.request, log);
    EXPECT_EQ(error, c.error);
    // A slash left anywhere in the text would mean that a path was shown as typed and not
    // expanded.
    EXPECT_EQ(error.find('/'), std::string::npos);
    EXPECT_EQ(log.lines.size(), c.linesLogged);
    // The run's text has already lost the system's full stop, so the box adds exactly one.
    EXPECT_EQ(errorBoxText(error), error + ".");
  }
  // The directory "folder" exists too but is not in the set, which holds files only.
  EXPECT_EQ(testing::filesBelow(dir.path()), std::set<std::string>{"in"})
      << "no temporary file is left";
}

TEST(WindowsErrorTexts, RelativeAndDriveRelativeInputsAreShownInFull) {
  testing::TempDir dir;
  const auto previous = std::filesystem::current_path();
  // Relative paths are resolved against the current directory, which belongs to the whole process;
  // it is put back at the end for the tests that follow.
  std::filesystem::current_path(dir.path());
  const std::string drive = testing::utf8(dir.path().root_name().wstring());  // "C:"
  const std::string missing = dir.file("missing.bin");
  const std::string reason = testing::reasonText(ERROR_FILE_NOT_FOUND);
  // The last form, such as "C:missing.bin", has no slash after the colon: it means the current
  // directory on that drive, not its root. All three must come out as the same full path.
  for (const std::string& path : {std::string("sub\\..\\missing.bin"),
                                  std::string("sub/../missing.bin"), drive + "missing.bin"}) {
    SCOPED_TRACE(path);
    MemoryLog log;
    EXPECT_EQ(errorOf({path, "out", ProcessMode::Flash}, log),
              "Cannot open file \"" + missing + "\". " + reason);
  }
  // Must come before dir goes out of scope, because Windows does not delete a directory that is a
  // process's current one. The checks above are EXPECTs, so a failed one still reaches this line.
  std::filesystem::current_path(previous);
}

// Files are told apart by their file IDs, and new files by their folder's ID and their
// name as the file system compares it (without case, trailing dots and blanks dropped):
// the picture is never the input or an output, in either spelling of the path.
TEST(FilesApart, PictureThatIsAnotherFileOfTheRunIsRefusedWhateverItsSpelling) {
  struct Case {
    const char* name;
    ProcessMode mode;
    std::string output;
    std::string picture;
    bool outputExists;
    const char* other;  // the file the picture is, or none
  };
  const Case cases[] = {
      {"the input in capitals", ProcessMode::Flash, "out.raw", "FW.MBN", false, "the input"},
      {"the output by sub\\..\\, existing", ProcessMode::Flash, "out.raw", "sub\\..\\Out.Raw", true,
       "the output"},
      {"the new output in capitals", ProcessMode::Flash, "out.raw", "OUT.RAW", false, "the output"},
      {"the new output with trailing dots and blanks", ProcessMode::Flash, "out.raw",
       "sub/../out.raw. .", false, "the output"},
      {"the new prologue in other letters", ProcessMode::Loader, "out.bin", "OUT_prologue.BIN",
       false, "the prologue"},
      {"a file of its own", ProcessMode::Flash, "out.raw", "out.svg", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    std::filesystem::create_directory(dir.path() / "sub");
    Bytes file = testing::flashFile({{0x40, testing::pattern(32)}});
    testing::putLe32(file, 552, 8);
    testing::writeBytes(dir.file("fw.mbn"), file);
    if (c.outputExists) testing::writeBytes(dir.file(c.output), testing::pattern(3));
    const std::set<std::string> before = testing::filesBelow(dir.path());
    RunJob job;
    job.request = {dir.file("fw.mbn"), dir.file(c.output), c.mode};
    job.picturePath = dir.file(c.picture);
    MemoryLog log;
    const RunResult result = runJob(job, log);
    const std::optional<std::string>& error = result.error();
    if (c.other == nullptr) {
      EXPECT_EQ(result.exitStatus(), 0) << error.value_or("");
      continue;
    }
    EXPECT_EQ(result.exitStatus(), 2);
    const std::string start =
        "the picture \"" + fullPath(job.picturePath) + "\" and " + c.other + " \"";
    if (!error) {
      ADD_FAILURE() << "not refused";
      continue;
    }
    EXPECT_EQ(error->substr(0, start.size()), start);
    EXPECT_TRUE(error->ends_with("\" are one file: give the picture a file of its own.")) << *error;
    EXPECT_EQ(log.lines, std::vector<std::string>{});
    EXPECT_EQ(testing::filesBelow(dir.path()), before);
  }
}

// Devices and verbatim paths as the system names them: GetFullPathNameW's "\\.\con" for a
// device name with or without an ending, in any folder; a "\\?\" path exactly as given. A device
// as output is refused before anything is made, beside it or in it.
TEST(WindowsErrorTexts, DevicesAndVerbatimPathsAreShownAsWindowsNamesThem) {
  testing::TempDir dir;
  const std::string in = dir.file("in");
  testing::writeBytes(in, testing::flashFile({{0, testing::pattern(4)}}));
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const std::string refused = testing::reasonText(ERROR_BAD_DEV_TYPE);
  struct Case {
    std::string output;
    std::string shown;
  };
  const Case outputs[] = {
      {"con", R"(\\.\con)"},          {"CON.raw", R"(\\.\CON)"},
      {"lpt1", R"(\\.\lpt1)"},        {"nul.raw", R"(\\.\nul)"},
      {"aux.mbn", R"(\\.\aux)"},      {dir.file("com1.txt"), R"(\\.\com1)"},
      {"sub\\..\\prn", R"(\\.\prn)"},
  };
  for (const Case& c : outputs) {
    SCOPED_TRACE(c.output);
    MemoryLog log;
    EXPECT_EQ(errorOf({"in", c.output, ProcessMode::Flash}, log),
              "Cannot create file \"" + c.shown + "\". " + refused);
    EXPECT_EQ(log.lines.back(), "Extracted 4 bytes raw data.");
    EXPECT_EQ(testing::filesBelow(dir.path()), std::set<std::string>{"in"});
  }
  // Names near a device's are files like any other.
  for (const std::string output : {"conx", "con_PROLOGUE.raw", "lpt10", "nul_"}) {
    SCOPED_TRACE(output);
    MemoryLog log;
    EXPECT_EQ(runProcess({"in", output, ProcessMode::Flash}, log), RunOutcome::OutputsWritten);
    EXPECT_EQ(testing::readBytes(dir.file(output)), testing::pattern(4));
    std::filesystem::remove(dir.file(output));
  }

  // Inputs: a device is named as one; a verbatim path is shown as typed, its "." kept.
  const std::string verbatim = "\\\\?\\" + dir.file(".\\missing.mbn");
  const std::string devicePrefix = R"(Cannot open file "\\.\con". )";
  const std::string verbatimPrefix = "Cannot open file \"" + verbatim + "\". ";
  for (const auto& [input, prefix] :
       {std::pair{std::string("con"), devicePrefix},
        std::pair{std::string("C:nul.mbn"), std::string(R"(Cannot open file "\\.\nul". )")},
        std::pair{verbatim, verbatimPrefix}}) {
    SCOPED_TRACE(input);
    MemoryLog log;
    const std::string error = errorOf({input, "out", ProcessMode::Flash}, log);
    EXPECT_EQ(error.substr(0, prefix.size()), prefix) << error;
    EXPECT_GT(error.size(), prefix.size()) << "with the system's reason";
    EXPECT_EQ(log.lines, std::vector<std::string>{"Reading BABE header..."});
  }
  std::filesystem::current_path(previous);
  EXPECT_EQ(testing::filesBelow(dir.path()), std::set<std::string>{"in"});
}

// Writes `bytes` into a pipe's writing end and closes it, as a program piping into the
// run would.
void writeAndClose(HANDLE pipe, const Bytes& bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    DWORD written = 0;
    const auto step = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - at, 4000));
    if (!WriteFile(pipe, bytes.data() + at, step, &written, nullptr) || written == 0) break;
    at += written;
  }
  // A named pipe's server waits until its reader has taken everything, which closing
  // would drop.
  FlushFileBuffers(pipe);
  CloseHandle(pipe);
}

// Standard input that is a pipe, and a named pipe given by its path, are read front to
// back with the log and the outputs of the same bytes in a file, in both modes.
TEST(Pipes, StandardInputAndANamedPipeReadAsTheFile) {
  testing::TempDir dir;
  const Bytes flash = testing::flashFile(
      {{0x1000, testing::pattern(70000 % 65536)}, {0x30000, testing::pattern(65536, 3)}});
  const Bytes loader = testing::loaderFile(3000, 90000);
  for (const ProcessMode mode : {ProcessMode::Flash, ProcessMode::Loader}) {
    SCOPED_TRACE(mode == ProcessMode::Flash ? "Flash" : "Loader");
    const Bytes& bytes = mode == ProcessMode::Flash ? flash : loader;
    testing::writeBytes(dir.file("in.mbn"), bytes);
    MemoryLog want;
    runProcess({dir.file("in.mbn"), dir.file("want.bin"), mode}, want);
    const auto outputs = [&dir, mode](const std::string& name) {
      if (mode == ProcessMode::Flash)
        return std::vector<Bytes>{testing::readBytes(dir.file(name + ".bin"))};
      return std::vector<Bytes>{testing::readBytes(dir.file(name + "_PROLOGUE.bin")),
                                testing::readBytes(dir.file(name + "_PAYLOAD.bin"))};
    };

    HANDLE reading = nullptr;
    HANDLE writing = nullptr;
    ASSERT_TRUE(CreatePipe(&reading, &writing, nullptr, 0));
    const HANDLE savedInput = GetStdHandle(STD_INPUT_HANDLE);
    SetStdHandle(STD_INPUT_HANDLE, reading);
    std::thread writer(writeAndClose, writing, std::cref(bytes));
    MemoryLog piped;
    RunOptions fromStdin;
    fromStdin.standardInput = true;
    EXPECT_NO_THROW(runProcess({"-", dir.file("piped.bin"), mode}, piped, fromStdin));
    SetStdHandle(STD_INPUT_HANDLE, savedInput);
    CloseHandle(reading);
    writer.join();
    EXPECT_EQ(piped.lines, want.lines);
    EXPECT_EQ(outputs("piped"), outputs("want"));

    const std::string name = "\\\\.\\pipe\\drelvik-test-" + std::to_string(GetCurrentProcessId()) +
                             (mode == ProcessMode::Flash ? "-flash" : "-loader");
    const HANDLE server = CreateNamedPipeW(testing::wide(name).c_str(), PIPE_ACCESS_OUTBOUND,
                                           PIPE_TYPE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    std::thread serving([server, &bytes] {
      if (ConnectNamedPipe(server, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
        writeAndClose(server, bytes);
      } else {
        CloseHandle(server);
      }
    });
    MemoryLog named;
    RunOptions withPicture;  // which asks the input's identity: never by connecting to it
    withPicture.picturePath = dir.file("named.svg");
    EXPECT_NO_THROW(runProcess({name, dir.file("named.bin"), mode}, named, withPicture));
    serving.join();
    EXPECT_EQ(named.lines, want.lines);
    EXPECT_EQ(outputs("named"), outputs("want"));
  }
}

TEST(AtomicReplacement, ExistingOutputIsReplacedWholeAndNoTemporaryFileStays) {
  testing::TempDir dir;
  const Bytes data = testing::pattern(40);
  testing::writeBytes(dir.file("in"), testing::flashFile({{0, data}}));
  // Far longer than the 40 new bytes: writing over the old file without cutting it would leave
  // 4960 old bytes at its end, and the comparison below would show them.
  testing::writeBytes(dir.file("out.raw"), Bytes(5000, 0x11));
  MemoryLog log;
  EXPECT_EQ(runProcess({dir.file("in"), dir.file("out.raw"), ProcessMode::Flash}, log),
            RunOutcome::OutputsWritten);
  EXPECT_EQ(testing::readBytes(dir.file("out.raw")), data);
  EXPECT_EQ(testing::filesBelow(dir.path()), (std::set<std::string>{"in", "out.raw"}));
}

// Two targets refuse replacement for different reasons, a read-only attribute and an open handle
// that does not share deletion. In both cases the old bytes must survive and the temporary file
// must go.
TEST(AtomicReplacement, TargetThatCannotBeReplacedStaysAsItWas) {
  testing::TempDir dir;
  testing::writeBytes(dir.file("in"), testing::flashFile({{0, testing::pattern(40)}}));
  const Bytes old(5000, 0x11);
  const std::string readOnly = dir.file("read-only.raw");
  const std::string held = dir.file("held.raw");
  testing::writeBytes(readOnly, old);
  testing::writeBytes(held, old);
  ASSERT_TRUE(SetFileAttributesW(testing::wide(readOnly).c_str(), FILE_ATTRIBUTE_READONLY));
  DWORD error = 0;
  // Another program has the target open, sharing read and write but not delete.
  const testing::Handle holder =
      testing::openAs(held, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, error);
  ASSERT_TRUE(holder.valid()) << error;

  for (const std::string& target : {readOnly, held}) {
    SCOPED_TRACE(target);
    MemoryLog log;
    const std::string text = errorOf({dir.file("in"), target, ProcessMode::Flash}, log);
    const std::string start = "Cannot create file \"" + target + "\". ";
    // Has to stop the test on a mismatch: with a text shorter than start, the substr calls below
    // would throw.
    ASSERT_EQ(text.substr(0, start.size()), start);
    // Either system reason is accepted for either target.
    EXPECT_TRUE(text.substr(start.size()) == testing::reasonText(ERROR_ACCESS_DENIED) ||
                text.substr(start.size()) == testing::reasonText(ERROR_SHARING_VIOLATION))
        << text;
    // The data had been extracted in full by then, so the failure belongs to putting the output in
    // place and not to reading the input.
    EXPECT_EQ(log.lines.back(), "Extracted 40 bytes raw data.");
    EXPECT_EQ(testing::readBytes(target), old);
  }
  EXPECT_EQ(testing::filesBelow(dir.path()),
            (std::set<std::string>{"held.raw", "in", "read-only.raw"}));
  // Windows refuses to delete a read-only file, so the attribute is cleared before the folder is
  // removed.
  SetFileAttributesW(testing::wide(readOnly).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A target another program has deleted while it still holds it open: its name stays until
// that program closes it (or goes at once, where the system deletes as POSIX does). A run
// to that name either fails naming it, leaving no temporary file, or its output is there
// once the other program has closed the old file: never a success whose output is gone.
TEST(AtomicReplacement, TargetWhoseDeletionIsPendingIsNeverLostAfterASuccess) {
  for (const ImageFormat format : {ImageFormat::Raw, ImageFormat::Elf}) {
    SCOPED_TRACE(format == ImageFormat::Elf ? "elf" : "raw");
    testing::TempDir dir;
    testing::writeBytes(dir.file("in"), testing::flashFile({{0, testing::pattern(40)}}));
    RunOptions options;
    options.format = format;
    MemoryLog fresh;
    ASSERT_EQ(errorOf({dir.file("in"), dir.file("fresh"), ProcessMode::Flash}, fresh, options),
              "(no error)");
    const Bytes wanted = testing::readBytes(dir.file("fresh"));
    std::filesystem::remove(dir.file("fresh"));
    const std::string target = dir.file("out");
    testing::writeBytes(target, Bytes(5000, 0x11));

    MemoryLog log;
    std::string text;
    {
      DWORD error = 0;
      const testing::Handle holder = testing::openAs(
          target, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, error);
      ASSERT_TRUE(holder.valid()) << error;
      ASSERT_TRUE(DeleteFileW(testing::wide(target).c_str())) << GetLastError();
      text = errorOf({dir.file("in"), target, ProcessMode::Flash}, log, options);
    }
    EXPECT_EQ(log.lines.back(), "Extracted 40 bytes raw data.");
    if (text == "(no error)") {
      EXPECT_EQ(testing::filesBelow(dir.path()), (std::set<std::string>{"in", "out"}));
      EXPECT_EQ(testing::readBytes(target), wanted);
    } else {
      EXPECT_EQ(text, "Cannot create file \"" + target + "\". " +
                          testing::reasonText(ERROR_ACCESS_DENIED));
      EXPECT_EQ(testing::filesBelow(dir.path()), std::set<std::string>{"in"});
    }
  }
}

// A run ended from outside (Ctrl+C, a closed console, the task manager) while
// it writes: its temporary file goes with it, and the earlier target stays.
TEST(AtomicReplacement, RunEndedFromOutsideLeavesNoTemporaryFile) {
  testing::TempDir dir;
  // Two blocks 1 GiB apart: the filler takes long enough to be caught at it.
  testing::writeBytes(dir.file("in"), testing::flashFile({{0, testing::pattern(16)},
                                                          {0x40000000, testing::pattern(16)}}));
  const Bytes old(100, 0x11);
  testing::writeBytes(dir.file("out.raw"), old);

  std::string program = DRELVIK_CLI_PATH;
  if (program.starts_with("/")) program = "Z:" + program;  // Wine's view of the build folder
  std::replace(program.begin(), program.end(), '/', '\\');
  // The names "in" and "out.raw" are relative and resolve in the test's folder, which
  // CreateProcessW receives as the child's current directory.
  std::wstring commandLine = L"\"" + testing::wide(program) + L"\" in out.raw";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
  // constant. With no application name given, the program is taken from the quoted first part.
  ASSERT_TRUE(CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                             nullptr, testing::wide(dir.path().string()).c_str(), &startup, &child))
      << GetLastError();
  // Keeps only names that start with ".drelvik-", so "in" and "out.raw" do not count as a
  // sighting.
  const auto temporaryFiles = [&dir] {
    std::set<std::string> names = testing::filesBelow(dir.path());
    std::erase_if(names, [](const std::string& name) { return !name.starts_with(".drelvik-"); });
    return names;
  };
  bool seen = false;
  // Up to 1200 rounds of 50 ms, about a minute. The wait on the process serves as the pause and
  // also ends the loop early if the child exits unseen.
  for (int wait = 0; wait < 1200 && !seen; ++wait) {
    seen = !temporaryFiles().empty();
    if (!seen && WaitForSingleObject(child.hProcess, 50) == WAIT_OBJECT_0) break;
  }
  // The child gets no chance to run handlers or destructors, so the temporary file's removal
  // cannot depend on them.
  TerminateProcess(child.hProcess, 1);
  // TerminateProcess only starts the ending; this waits until the process is really gone.
  WaitForSingleObject(child.hProcess, INFINITE);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  // Comes after the handles are closed, because a failed ASSERT leaves the test at once.
  ASSERT_TRUE(seen) << "the run ended before its temporary file was seen";
  // Allows the file up to 5 seconds (100 times 50 ms) to disappear after the process has ended.
  for (int wait = 0; wait < 100 && !temporaryFiles().empty(); ++wait) Sleep(50);
  EXPECT_EQ(testing::filesBelow(dir.path()), (std::set<std::string>{"in", "out.raw"}));
  EXPECT_EQ(testing::readBytes(dir.file("out.raw")), old);
}

}  // namespace
}  // namespace drelvik
