// A file handed to the Win32 window from outside: named on drelvik.exe's command line or dropped
// on the window, as the Qt window takes it (tests/ui/open_file_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/base/version.hpp"
#include "tests/support/test_files.hpp"
#include "tests/windows/other_window.hpp"
#include "tests/windows/windows_support.hpp"
#include "ui/win32/com_object.hpp"
#include "ui/win32/command_line.hpp"
#include "ui/win32/drop_target.hpp"
#include "ui/win32/main_form.hpp"
// After windows.h.
#include <shlobj.h>

namespace drelvik::win32 {
namespace {

using drelvik::testing::TempDir;
using Kind = StartArguments::Kind;

constexpr std::size_t kMaxPath = MAX_PATH;

void touch(const std::wstring& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, "\xBA\xBE", 2, &written, nullptr);
  CloseHandle(file);
}

// Past MAX_PATH the system takes a path only in its verbatim form.
std::wstring verbatim(const std::wstring& path) { return L"\\\\?\\" + path; }

// The test's folder, full and with '\', as the system names it.
std::wstring folderOf(const TempDir& dir) { return fullPath(dir.path().wstring()); }

// A name more than MAX_PATH long below `folder`: folders of 100 characters, then `leaf`.
std::wstring longName(const std::wstring& folder, const std::wstring& leaf) {
  std::wstring path = folder;
  for (int i = 0; i < 3; ++i) {
    path += L'\\' + std::wstring(100, static_cast<wchar_t>(L'a' + i));
    CreateDirectoryW(verbatim(path).c_str(), nullptr);
  }
  return path + L'\\' + leaf;
}

struct CommandLineCase {
  const char* name;
  std::wstring arguments;  // after the program's name, as a shell passes them
  Kind kind;
  std::wstring file;  // relative to the current folder; empty for none
  std::string text;   // the whole answer; its start for help
};

// Split as Windows splits a command line (CommandLineToArgvW), then the Qt window's rule:
// the same refusals in the same words.
TEST(CommandLine, SplitAsWindowsSplitsItAndReadAsTheQtWindowReadsIt) {
  const std::string hint = "\nTry 'drelvik --help'.";
  const std::vector<CommandLineCase> cases = {
      {"nothing", L"", Kind::Window, L"", ""},
      {"an empty name", L"\"\"", Kind::Window, L"", ""},
      {"relative", L"fw.mbn", Kind::Window, L"fw.mbn", ""},
      {"dots and a slash", L"./sub/../fw.mbn", Kind::Window, L"fw.mbn", ""},
      {"blanks in quotes", L"\"sub dir\\fw \u03A9.mbn\"", Kind::Window, L"sub dir\\fw \u03A9.mbn",
       ""},
      {"quotes mid-word", L"sub\" \"dir\\fw.mbn", Kind::Window, L"sub dir\\fw.mbn", ""},
      {"a missing file, as given", L"\"not there.mbn\"", Kind::Window, L"not there.mbn", ""},
      {"a dash name after --", L"-- -x.mbn", Kind::Window, L"-x.mbn", ""},
      {"--version as a name after --", L"-- --version", Kind::Window, L"--version", ""},
      {"version", L"--version", Kind::Version, L"", "Drelvik 1.3\n"},
      {"-v after a file", L"fw.mbn -v", Kind::Version, L"", "Drelvik 1.3\n"},
      {"help", L"--help", Kind::Help, L"", "Usage: drelvik [options] [FILE]\n"},
      {"-h among mistakes", L"-h a b --loader", Kind::Help, L"", "Usage: "},
      {"two files", L"a.mbn \"b c.mbn\"", Kind::UsageError, L"",
       "One FILE at most, 2 given." + hint},
      {"an unknown option", L"--loader fw.mbn", Kind::UsageError, L"",
       "Unknown option 'loader'." + hint},
      {"unknown letters", L"-xy", Kind::UsageError, L"", "Unknown options: x, y." + hint},
  };
  TempDir dir;
  const std::wstring folder = folderOf(dir);
  CreateDirectoryW((folder + L"\\sub").c_str(), nullptr);
  wchar_t before[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, before);
  ASSERT_TRUE(SetCurrentDirectoryW(folder.c_str()));
  for (const CommandLineCase& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowStart start =
        readCommandLine((L"\"C:\\Program Files\\drelvik.exe\" " + c.arguments).c_str());
    EXPECT_EQ(start.kind, c.kind);
    if (c.file.empty()) {
      EXPECT_FALSE(start.file.has_value());
    } else {
      ASSERT_TRUE(start.file.has_value());
      EXPECT_EQ(*start.file, folder + L'\\' + c.file);
    }
    if (c.kind == Kind::Help) {
      EXPECT_TRUE(start.text.starts_with(c.text)) << start.text;
      EXPECT_NE(start.text.find("-v, --version"), std::string::npos) << start.text;
      EXPECT_NE(start.text.find("[FILE]"), std::string::npos) << start.text;
    } else {
      EXPECT_EQ(start.text, c.text);
    }
  }
  SetCurrentDirectoryW(before);
}

// `folder` + '\\' + a name of 'x's that makes the whole `length` characters long.
std::wstring pathOfLength(const std::wstring& folder, std::size_t length) {
  return folder + L'\\' + std::wstring(length - folder.size() - 1, L'x');
}

// A name of any length reaches the window whole, as its full path: around the first buffer's
// MAX_PATH (one character short of it, at it, past it) and far past it.
TEST(CommandLine, TakesNamesOfAnyLength) {
  TempDir dir;
  const std::wstring folder = folderOf(dir);
  std::vector<std::wstring> paths = {longName(folder, L"fw \u03A9.mbn")};
  for (const std::size_t length : {kMaxPath - 2, kMaxPath - 1, kMaxPath, kMaxPath + 1})
    paths.push_back(pathOfLength(folder, length));
  for (const std::wstring& path : paths) {
    SCOPED_TRACE(path.size());
    // Given with '/', which the full path turns into '\\'.
    std::wstring given = path;
    std::replace(given.begin(), given.end(), L'\\', L'/');
    const WindowStart start = readCommandLine((L"drelvik.exe \"" + given + L"\"").c_str());
    ASSERT_TRUE(start.file.has_value());
    EXPECT_EQ(*start.file, path);
  }
}

struct Started {
  DWORD status = 0;
  std::string out;
  std::string err;
  std::wstring flashfile;
  std::wstring output;
};

std::string readAll(HANDLE pipe) {
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  return text;
}

// drelvik.exe started with `arguments` and its output on pipes; a window it opens is read
// and closed as a person would close it.
Started startDrelvik(const std::wstring& arguments) {
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  CreatePipe(&outRead, &outWrite, &inherit, 0);
  CreatePipe(&errRead, &errWrite, &inherit, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = outWrite;
  startup.hStdError = errWrite;
  std::wstring program = toUtf16(DRELVIK_EXE_PATH);
  if (program.starts_with(L"/")) program = L"Z:" + program;  // a Linux path, under Wine
  std::wstring line = L"\"" + program + L"\" " + arguments;
  PROCESS_INFORMATION process = {};
  Started started;
  const BOOL created = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                      nullptr, nullptr, &startup, &process);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  EXPECT_TRUE(created);
  if (created) {
    CloseHandle(process.hThread);
    // Its window, or its end without one.
    const HWND form = drelvik::testing::waitFor([&process]() -> HWND {
      if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) return HWND_MESSAGE;
      return drelvik::testing::shownWindow(process.dwProcessId, L"TForm1", nullptr);
    });
    if (form != nullptr && form != HWND_MESSAGE) {
      const std::vector<HWND> edits = drelvik::testing::controlsOf(form, L"Edit");
      started.flashfile = drelvik::testing::textOf(edits.at(0));
      started.output = drelvik::testing::textOf(edits.at(1));
      PostMessageW(form, WM_CLOSE, 0, 0);
    }
    started.out = readAll(outRead);
    started.err = readAll(errRead);
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    GetExitCodeProcess(process.hProcess, &started.status);
    CloseHandle(process.hProcess);
  }
  CloseHandle(outRead);
  CloseHandle(errRead);
  return started;
}

// drelvik.exe itself: a FILE fills the window's fields as the Flashfile "..." button would;
// answers and refusals go to its standard output and error, with the exit status of the Qt
// window.
TEST(CommandLine, DrelvikExeStartsWithTheFileOrAnswers) {
  TempDir dir;
  const std::wstring file = folderOf(dir) + L"\\main \u03A9.mbn";
  touch(file);

  const Started window = startDrelvik(L"\"" + file + L"\"");
  EXPECT_EQ(window.flashfile, file);
  EXPECT_EQ(window.output, file + L".raw");
  EXPECT_EQ(window.status, 0u);

  const Started version = startDrelvik(L"--version");
  EXPECT_EQ(version.out, "Drelvik 1.3\n");
  EXPECT_EQ(version.status, 0u);
  EXPECT_TRUE(version.flashfile.empty());

  const Started refused = startDrelvik(L"\"" + file + L"\" second.mbn");
  EXPECT_EQ(refused.err, "drelvik: One FILE at most, 2 given.\nTry 'drelvik --help'.\n");
  EXPECT_TRUE(refused.out.empty());
  EXPECT_EQ(refused.status, 2u);
  EXPECT_TRUE(refused.flashfile.empty());
}

// A data object as a file manager hands it over: CF_HDROP with the names, or text only.
class TestDataObject final : public ComObject<IDataObject> {
 public:
  static TestDataObject* files(const std::vector<std::wstring>& names) {
    std::wstring list;
    for (const std::wstring& name : names) list += name + L'\0';
    list += L'\0';
    const std::size_t bytes = sizeof(DROPFILES) + list.size() * sizeof(wchar_t);
    std::vector<char> block(bytes);
    auto* header = reinterpret_cast<DROPFILES*>(block.data());
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    std::memcpy(block.data() + sizeof(DROPFILES), list.data(), list.size() * sizeof(wchar_t));
    return new TestDataObject(CF_HDROP, std::move(block));
  }
  static TestDataObject* text(const std::wstring& text) {
    std::vector<char> block((text.size() + 1) * sizeof(wchar_t));
    std::memcpy(block.data(), text.c_str(), block.size());
    return new TestDataObject(CF_UNICODETEXT, std::move(block));
  }

  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (QueryGetData(format) != S_OK) return DV_E_FORMATETC;
    // A copy for each caller, who frees it.
    const HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, block_.size());
    std::memcpy(GlobalLock(copy), block_.data(), block_.size());
    GlobalUnlock(copy);
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = copy;
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
    return format != nullptr && format->cfFormat == format_ && (format->tymed & TYMED_HGLOBAL)
               ? S_OK
               : DV_E_FORMATETC;
  }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    out->ptd = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }

 private:
  TestDataObject(CLIPFORMAT format, std::vector<char> block)
      : ComObject(IID_IDataObject), format_(format), block_(std::move(block)) {}

  CLIPFORMAT format_;
  std::vector<char> block_;
};

struct DropOutcome {
  DWORD entered = DROPEFFECT_NONE;  // the drag cursor on entering
  DWORD over = DROPEFFECT_NONE;     // and while it moves
  DWORD dropped = DROPEFFECT_NONE;  // what the drop answered, when let go anyway
};

// Drags `data` onto the middle of `control` and lets go, whatever the cursor said (a
// refused drop never comes on Windows; the window must stay as it was if it does).
DropOutcome dragAndDrop(IDropTarget& target, IDataObject& data, HWND control,
                        DWORD offered = DROPEFFECT_COPY | DROPEFFECT_MOVE) {
  RECT rect = {};
  GetWindowRect(control, &rect);
  const POINTL at = {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
  DropOutcome outcome;
  outcome.entered = offered;
  EXPECT_EQ(target.DragEnter(&data, MK_LBUTTON, at, &outcome.entered), S_OK);
  outcome.over = offered;
  EXPECT_EQ(target.DragOver(MK_LBUTTON, at, &outcome.over), S_OK);
  outcome.dropped = offered;
  EXPECT_EQ(target.Drop(&data, MK_LBUTTON, at, &outcome.dropped), S_OK);
  return outcome;
}

// A shown window whose fields hold typed texts, taking drops as drelvik.exe's does.
class FileDrop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    form_ = std::make_unique<TForm1>();
    ShowWindow(form_->handle(), SW_SHOW);
    SetWindowTextW(form_->Edit1, L"typed.mbn");
    SetWindowTextW(form_->Edit4, L"typed.out");
    target_ = acceptFileDrops(*form_);
    ASSERT_NE(target_, nullptr);
  }
  void TearDown() override {
    form_.reset();  // the window revokes its drop target
    OleUninitialize();
  }

  HWND control(const std::string& name) const {
    return name == "Form1" ? form_->handle() : form_->control(name);
  }
  std::wstring field(HWND edit) const { return windowText(edit); }

  std::unique_ptr<TForm1> form_;
  IDropTarget* target_ = nullptr;
  TempDir dir_;
  std::wstring folder_ = folderOf(dir_);
};

TEST_F(FileDrop, TheWindowIsTheSystemsDropTargetUntilItCloses) {
  EXPECT_EQ(acceptFileDrops(*form_), nullptr);  // one is registered already
  target_->AddRef();
  form_.reset();
  // Revoked with the window: the system holds no reference to it any more, so ours is the last.
  EXPECT_EQ(target_->Release(), 0u);
}

TEST_F(FileDrop, OneFileFillsFlashfileAndOutputOrOnOutputOutputOnly) {
  const std::wstring file = folder_ + L"\\dropped fw \u03A9.mbn";
  touch(file);
  std::vector<std::wstring> paths = {file, longName(folder_, L"long \u03A9.mbn")};
  for (const std::size_t length : {kMaxPath - 2, kMaxPath - 1, kMaxPath, kMaxPath + 1})
    paths.push_back(pathOfLength(folder_, length));
  for (const std::wstring& path : paths) touch(verbatim(path));
  for (const std::wstring& path : paths) {
    for (const char* target : {"Form1", "Edit1", "Memo1", "CheckBox1", "Button1", "Edit4"}) {
      SCOPED_TRACE(std::string(target) + ", a name of " + std::to_string(path.size()));
      const bool output = std::string(target) == "Edit4";
      SetWindowTextW(form_->Edit1, L"typed.mbn");
      SetWindowTextW(form_->Edit4, L"typed.out");
      TestDataObject* data = TestDataObject::files({path});

      const DropOutcome outcome = dragAndDrop(*target_, *data, control(target));
      data->Release();

      // Never a move, though offered: the source must not take the file away afterwards.
      EXPECT_EQ(outcome.entered, static_cast<DWORD>(DROPEFFECT_COPY));
      EXPECT_EQ(outcome.over, static_cast<DWORD>(DROPEFFECT_COPY));
      EXPECT_EQ(outcome.dropped, static_cast<DWORD>(DROPEFFECT_COPY));
      EXPECT_EQ(field(form_->Edit1), output ? L"typed.mbn" : path);
      EXPECT_EQ(field(form_->Edit4), output ? path : path + L".raw");
      EXPECT_EQ(SendMessageW(form_->CheckBox1, BM_GETCHECK, 0, 0), BST_UNCHECKED);
      EXPECT_TRUE(field(form_->Memo1).empty());
    }
  }
  EXPECT_NE(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(FileDrop, ALinkWhereNoCopyIsOffered) {
  const std::wstring file = folder_ + L"\\fw.mbn";
  touch(file);
  TestDataObject* data = TestDataObject::files({file});
  const DropOutcome outcome =
      dragAndDrop(*target_, *data, form_->Edit1, DROPEFFECT_LINK | DROPEFFECT_MOVE);
  data->Release();
  EXPECT_EQ(outcome.entered, static_cast<DWORD>(DROPEFFECT_LINK));
  EXPECT_EQ(outcome.dropped, static_cast<DWORD>(DROPEFFECT_LINK));
  EXPECT_EQ(field(form_->Edit1), file);
}

// Refused by the drag cursor before the drop, and by the drop itself: the fields as they were.
TEST_F(FileDrop, SeveralFilesAFolderOrNoFileAreRefused) {
  const std::wstring first = folder_ + L"\\a.mbn";
  const std::wstring second = folder_ + L"\\b.mbn";
  touch(first);
  touch(second);
  const std::wstring longFolder = longName(folder_, L"folder \u03A9");
  CreateDirectoryW(verbatim(longFolder).c_str(), nullptr);
  struct Refused {
    const char* what;
    TestDataObject* data;
    DWORD offered;
  };
  const std::vector<Refused> refused = {
      {"two files", TestDataObject::files({first, second}), DROPEFFECT_COPY},
      {"no file", TestDataObject::files({}), DROPEFFECT_COPY},
      {"a folder", TestDataObject::files({folder_}), DROPEFFECT_COPY},
      {"a folder with a long name", TestDataObject::files({longFolder}), DROPEFFECT_COPY},
      {"a file and a folder", TestDataObject::files({first, folder_}), DROPEFFECT_COPY},
      {"text", TestDataObject::text(first), DROPEFFECT_COPY},
      {"a move only", TestDataObject::files({first}), DROPEFFECT_MOVE},
  };
  for (const Refused& r : refused) {
    for (const char* target : {"Form1", "Edit1", "Edit4", "Memo1"}) {
      SCOPED_TRACE(std::string(r.what) + " on " + target);
      const DropOutcome outcome = dragAndDrop(*target_, *r.data, control(target), r.offered);
      EXPECT_EQ(outcome.entered, static_cast<DWORD>(DROPEFFECT_NONE));
      EXPECT_EQ(outcome.over, static_cast<DWORD>(DROPEFFECT_NONE));
      EXPECT_EQ(outcome.dropped, static_cast<DWORD>(DROPEFFECT_NONE));
      EXPECT_EQ(field(form_->Edit1), L"typed.mbn");
      EXPECT_EQ(field(form_->Edit4), L"typed.out");
    }
    r.data->Release();
  }
}

}  // namespace
}  // namespace drelvik::win32
