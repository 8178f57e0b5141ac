// dumpil as a program: its command line, its refusals, and its three listings compared
// with objdump's disassembly of the same files.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fresh_names.h"
#include "subprocess.h"
#include "temp_files.h"

namespace {

using zimro_test::built;
using zimro_test::ChildResult;
using zimro_test::fixture;
using zimro_test::run_program;
using zimro_test::without_fresh_numbers;

const char kLibc[] = "/usr/lib32/libc.so.6";
const char kAllProgress[] =
    "Disassembling binary.\nTranslating asm to VEX IR.\nTranslating VEX IR to Tesk IR.\nPrinting output:\n";
const char kFirstProgress[] = "Disassembling binary.\n";

std::string dumpil() { return built("apps/dumpil"); }

ChildResult run_dumpil(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{dumpil()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_program(argv);
}

std::string usage_text(const std::string& name) {
  return "Usage: " + name +
         " filename [option]\nOptions:\n\t0 - Print only assembly\n\t1 - Print only VEX IR\n"
         "\t2 - Print only Tesk IR [Default]\n";
}

// Feeds every line a shell command writes to standard output to `consume`; listings of
// a whole libc are too large to hold at once. Returns the command's exit status.
int for_each_output_line(const std::string& command, const std::function<void(const std::string&)>& consume) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char* line = nullptr;
  size_t capacity = 0;
  ssize_t length;
  while ((length = getline(&line, &capacity, pipe)) >= 0) {
    if (length > 0 && line[length - 1] == '\n') --length;
    consume(std::string(line, static_cast<size_t>(length)));
  }
  std::free(line);
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A path for a file of this test process alone: test processes run in parallel, and
// builds of the tree may run side by side.
std::string temp_path(const std::string& name) {
  return testing::TempDir() + "dumpil_test_" + std::to_string(getpid()) + "_" + name;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

struct ObjdumpInsn {
  std::string address;  // lower-case hexadecimal without leading zeros, as objdump prints it
  std::string text;     // with branch targets spelled as libopcodes' plain printer does
};

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// objdump names an address operand (a branch target, an ARM literal) by its bare
// hexadecimal value and a symbol; the library's printer, which knows no symbols, writes
// 0x and at least eight digits. Immediates and displacements carry $, # or 0x, so only
// address operands are bare.
std::string plain_branch_targets(const std::string& text) {
  size_t end = text.size();
  const size_t symbol = text.rfind(" <");
  if (!text.empty() && text.back() == '>' && symbol != std::string::npos) end = symbol;
  size_t start = end;
  while (start > 0 && is_hex_digit(text[start - 1])) --start;
  if (start == end || start == 0 || (text[start - 1] != ' ' && text[start - 1] != '\t')) return text;
  char spelled[32];
  std::snprintf(spelled, sizeof spelled, "0x%08llx", std::strtoull(text.substr(start, end - start).c_str(), nullptr, 16));
  return text.substr(0, start) + spelled;
}

// Every instruction of the code sections, from `objdump -d -z`: lines of the form
// "  addr:\tbytes\ttext"; a line without the text continues the previous instruction's bytes.
std::vector<ObjdumpInsn> objdump_insns(const std::string& file, const std::string& objdump = "objdump") {
  std::vector<ObjdumpInsn> insns;
  const int status = for_each_output_line(objdump + " -d -z " + quoted(file), [&insns](const std::string& line) {
    const size_t address = line.find_first_not_of(' ');
    if (address == std::string::npos) return;
    size_t colon = address;
    while (colon < line.size() && is_hex_digit(line[colon])) ++colon;
    if (colon == address || line.compare(colon, 2, ":\t") != 0) return;
    const size_t text = line.find('\t', colon + 2);
    if (text == std::string::npos) return;
    insns.push_back({line.substr(address, colon - address), plain_branch_targets(line.substr(text + 1))});
  });
  EXPECT_EQ(status, 0) << objdump << " on " << file;
  return insns;
}

// Compares a stream of listing items with objdump's instructions, keeping the count and
// the first disagreement (a libc has hundreds of thousands of them).
class InsnComparison {
 public:
  explicit InsnComparison(std::vector<ObjdumpInsn> expected) : expected_(std::move(expected)) {}

  const ObjdumpInsn* next() { return count_ < expected_.size() ? &expected_[count_++] : (++count_, nullptr); }

  void expect(bool agrees, const std::string& what) {
    if (!agrees && first_disagreement_.empty())
      first_disagreement_ = "instruction " + std::to_string(count_ - 1) + ": " + what;
  }

  void check_complete() const {
    EXPECT_FALSE(expected_.empty());
    EXPECT_EQ(count_, expected_.size());
    EXPECT_EQ(first_disagreement_, "");
  }

 private:
  const std::vector<ObjdumpInsn> expected_;
  size_t count_ = 0;
  std::string first_disagreement_;
};

std::string dumpil_command(const std::string& file, const std::string& option) {
  return quoted(dumpil()) + " " + quoted(file) + " " + option + " 2>/dev/null";
}

// Option 0: one line per instruction, exactly objdump's text for it.
void check_assembly_listing(const std::string& file, const std::string& objdump = "objdump") {
  InsnComparison comparison(objdump_insns(file, objdump));
  const int status = for_each_output_line(dumpil_command(file, "0"), [&comparison](const std::string& line) {
    const ObjdumpInsn* insn = comparison.next();
    comparison.expect(insn != nullptr && line == insn->text, "'" + line + "'");
  });
  EXPECT_EQ(status, 0);
  comparison.check_complete();
}

// Option 1: groups "VEX Block i" numbered from 0, each followed by its instruction's text.
void check_vex_listing(const std::string& file, const std::string& objdump = "objdump") {
  InsnComparison comparison(objdump_insns(file, objdump));
  const ObjdumpInsn* current = nullptr;
  size_t blocks = 0;
  bool text_follows = false;
  const int status = for_each_output_line(dumpil_command(file, "1"), [&](const std::string& line) {
    if (text_follows) {
      comparison.expect(current != nullptr && line == "   " + current->text, "'" + line + "'");
      text_follows = false;
    } else if (line.rfind("VEX Block ", 0) == 0) {
      comparison.expect(line == "VEX Block " + std::to_string(blocks++), "'" + line + "'");
      current = comparison.next();
      text_follows = true;
    }
  });
  EXPECT_EQ(status, 0);
  comparison.check_complete();
}

// Option 2: one brace group per instruction; its comment is objdump's text and its first
// statement the label of objdump's address.
void check_lifted_listing(const std::string& file, const std::string& objdump = "objdump") {
  InsnComparison comparison(objdump_insns(file, objdump));
  const ObjdumpInsn* current = nullptr;
  enum class Expect { kOpen, kComment, kLabel, kBody } expect = Expect::kOpen;
  const int status = for_each_output_line(dumpil_command(file, "2"), [&](const std::string& line) {
    switch (expect) {
      case Expect::kOpen:
        if (line == "  {") {
          current = comparison.next();
          expect = Expect::kComment;
        }
        break;
      case Expect::kComment:
        comparison.expect(current != nullptr && line == "   // " + current->text, "'" + line + "'");
        expect = Expect::kLabel;
        break;
      case Expect::kLabel:
        comparison.expect(current != nullptr && line == "     label pc_0x" + current->address + ":", "'" + line + "'");
        expect = Expect::kBody;
        break;
      case Expect::kBody:
        if (line == "  }") expect = Expect::kOpen;
        else comparison.expect(line.rfind("     ", 0) == 0, "statement '" + line + "'");
        break;
    }
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(expect, Expect::kOpen) << "the last group is not closed";
  comparison.check_complete();
}

// The listing dumpil prints for the fixture hello with a canonical option, run once.
const std::string& hello_listing(char option) {
  static std::map<char, std::string> listings;
  auto found = listings.find(option);
  if (found == listings.end()) {
    found = listings.emplace(option, run_dumpil({fixture("hello"), std::string(1, option)}).out).first;
  }
  return found->second;
}

// ---- The command line ----

struct CommandLineCase {
  const char* name;
  std::vector<std::string> arguments;  // after the program's path; "@hello" stands for the fixture
  char listing;                        // '0', '1' or '2': the output equals that option's; 'u' usage; '-' nothing
  const char* progress;                // standard error, exactly
  int status;
};

class CommandLine : public testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, RunsTheOptionOfItsFirstCharacter) {
  const CommandLineCase& c = GetParam();
  std::vector<std::string> arguments;
  for (const std::string& a : c.arguments) arguments.push_back(a == "@hello" ? fixture("hello") : a);
  const ChildResult result = run_dumpil(arguments);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_status, c.status);
  EXPECT_EQ(result.err, c.progress);
  switch (c.listing) {
    case 'u': EXPECT_EQ(result.out, usage_text(dumpil())); break;
    case '-': EXPECT_EQ(result.out, ""); break;
    default:
      EXPECT_FALSE(hello_listing(c.listing).empty());
      EXPECT_EQ(result.out, hello_listing(c.listing));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLine,
    testing::Values(CommandLineCase{"NoArgument", {}, 'u', "", 255},
                    CommandLineCase{"FileAlone", {"@hello"}, '2', kFirstProgress, 0},
                    CommandLineCase{"Option0", {"@hello", "0"}, '0', kAllProgress, 0},
                    CommandLineCase{"Option1", {"@hello", "1"}, '1', kAllProgress, 0},
                    CommandLineCase{"Option2", {"@hello", "2"}, '2', kFirstProgress, 0},
                    CommandLineCase{"Option2x", {"@hello", "2x"}, '2', kFirstProgress, 0},
                    CommandLineCase{"Option10", {"@hello", "10"}, '1', kAllProgress, 0},
                    CommandLineCase{"Option0abc", {"@hello", "0abc"}, '0', kAllProgress, 0},
                    CommandLineCase{"Option9", {"@hello", "9"}, '-', kAllProgress, 0},
                    CommandLineCase{"OptionZ", {"@hello", "z"}, '-', kAllProgress, 0},
                    CommandLineCase{"EmptyOption", {"@hello", ""}, '-', kAllProgress, 0},
                    CommandLineCase{"MinusOption", {"@hello", "-x"}, '-', kAllProgress, 0},
                    CommandLineCase{"SlashOption", {"@hello", "/"}, '-', kAllProgress, 0},
                    CommandLineCase{"HighByteOption", {"@hello", "\xe9"}, '-', kAllProgress, 0},
                    CommandLineCase{"ThirdArgumentIgnored", {"@hello", "0", "1"}, '0', kAllProgress, 0}),
    [](const testing::TestParamInfo<CommandLineCase>& info) { return info.param.name; });

TEST(CommandLine, WithoutAnyArgumentTheUsageNamesDumpil) {
  const ChildResult result = zimro_test::run_program_as(dumpil(), {});
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_EQ(result.out, usage_text("dumpil"));
  EXPECT_EQ(result.err, "");
}

TEST(CommandLine, MissingFileGivesTheLibraryMessage) {
  const std::string missing = temp_path("no_such_executable");
  for (const char* option : {"0", "1", "2"}) {
    const ChildResult result = run_dumpil({missing, option});
    EXPECT_NE(result.exit_status, 0) << option;
    EXPECT_EQ(result.signal, 0) << option;
    EXPECT_EQ(result.out, "") << option;
    EXPECT_EQ(result.err, "Disassembling binary.\ninitialize_bfd: cannot open " + missing + "\n") << option;
  }
}

// A FIFO would hold dumpil until a writer comes, a device would be read without end:
// only ordinary files, or links to them, are opened.
TEST(CommandLine, PathsOfNoRegularFileAreRefused) {
  for (const zimro_test::NotAFile& path : zimro_test::paths_of_no_regular_file()) {
    const ChildResult result = run_dumpil({path.path, "2"});
    EXPECT_EQ(result.exit_status, 1) << path.kind;
    EXPECT_EQ(result.out, "") << path.kind;
    EXPECT_EQ(result.err, "Disassembling binary.\ninitialize_bfd: cannot open " + path.path + ": not a regular file\n")
        << path.kind;
  }
  const std::string link = temp_path("link_to_hello");
  std::remove(link.c_str());
  ASSERT_EQ(symlink(fixture("hello").c_str(), link.c_str()), 0);
  EXPECT_EQ(run_dumpil({link, "2"}).out, hello_listing('2'));
}

TEST(CommandLine, ExecutableWithoutCodeListsNothing) {
  for (const std::string option : {"0", "1", "2"}) {
    const ChildResult result = run_dumpil({fixture("no_code"), option});
    EXPECT_EQ(result.exit_status, 0) << option;
    EXPECT_EQ(result.out, "") << option;
    EXPECT_EQ(result.err, option == "2" ? kFirstProgress : kAllProgress) << option;
  }
}

TEST(CommandLine, FailedWriteOfTheListingIsAnError) {
  const ChildResult result = run_program({"/bin/sh", "-c", "exec \"$0\" \"$1\" 0 >/dev/full", dumpil(), fixture("hello")});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, std::string(kAllProgress) + "dumpil: cannot write the listing to standard output\n");
}

// ---- Listings checked by hand ----

// four_insns: nop at 0x8049000, add %ebx,%eax at 0x8049001, int $0x80 at 0x8049003,
// ret at 0x8049005. The add is the first instruction in the process to draw fresh
// temporaries (T_0, T_1) and the ret the first to draw a label (L_0).
const char kFourInsnsLifted[] =
    "  {\n"
    "   // nop\n"
    "     label pc_0x8049000:\n"
    "     var T_32t0:reg32_t;\n"
    "  }\n"
    "  {\n"
    "   // add    %ebx,%eax\n"
    "     label pc_0x8049001:\n"
    "     var T_32t0:reg32_t;\n"
    "     var T_32t1:reg32_t;\n"
    "     var T_32t2:reg32_t;\n"
    "     var T_32t3:reg32_t;\n"
    "     T_32t2:reg32_t = R_EAX:reg32_t;\n"
    "     T_32t1:reg32_t = R_EBX:reg32_t;\n"
    "     T_32t0:reg32_t = (T_32t2:reg32_t+T_32t1:reg32_t);\n"
    "     R_EAX:reg32_t = T_32t0:reg32_t;\n"
    "     //eflags thunk: add\n"
    "     var T_0:reg32_t;\n"
    "     T_0:reg32_t = (T_32t2:reg32_t+T_32t1:reg32_t);\n"
    "     R_CF:reg1_t = (T_0:reg32_t<T_32t2:reg32_t);\n"
    "     var T_1:reg8_t;\n"
    "     T_1:reg8_t = cast(T_0:reg32_t)L:reg8_t;\n"
    "     R_PF:reg1_t = (!cast(((((T_1:reg8_t>>7:reg8_t)^(T_1:reg8_t>>6:reg8_t))^((T_1:reg8_t>>5:reg8_t)^"
    "(T_1:reg8_t>>4:reg8_t)))^(((T_1:reg8_t>>3:reg8_t)^(T_1:reg8_t>>2:reg8_t))^((T_1:reg8_t>>1:reg8_t)^"
    "T_1:reg8_t))))L:reg1_t);\n"
    "     R_AF:reg1_t = (16:reg32_t==(16:reg32_t&(T_0:reg32_t^(T_32t2:reg32_t^T_32t1:reg32_t))));\n"
    "     R_ZF:reg1_t = (T_0:reg32_t==0:reg32_t);\n"
    "     R_SF:reg1_t = (1:reg32_t==(1:reg32_t&(T_0:reg32_t>>31:reg32_t)));\n"
    "     R_OF:reg1_t = (1:reg32_t==(1:reg32_t&(((T_32t2:reg32_t^(T_32t1:reg32_t^4294967295:reg32_t))&"
    "(T_32t2:reg32_t^T_0:reg32_t))>>31:reg32_t)));\n"
    "  }\n"
    "  {\n"
    "   // int    $0x80\n"
    "     label pc_0x8049003:\n"
    "     var T_32t0:reg32_t;\n"
    "     special(\"Untranslated IR statement. Cause: Panic: Unrecognized register name\");\n"
    "     special(\"syscall\");\n"
    "  }\n"
    "  {\n"
    "   // ret\n"
    "     label pc_0x8049005:\n"
    "     var T_32t0:reg32_t;\n"
    "     var T_32t1:reg32_t;\n"
    "     var T_32t2:reg32_t;\n"
    "     var T_32t3:reg32_t;\n"
    "     T_32t0:reg32_t = R_ESP:reg32_t;\n"
    "     T_32t1:reg32_t = mem[T_32t0:reg32_t];\n"
    "     T_32t2:reg32_t = (T_32t0:reg32_t+4:reg32_t);\n"
    "     R_ESP:reg32_t = T_32t2:reg32_t;\n"
    "     jmp(T_32t1:reg32_t);\n"
    "     special(\"ret\");\n"
    "     label L_0:\n"
    "  }\n";

TEST(HandChecked, LiftedListingOfNopAddSyscallAndReturn) {
  const ChildResult result = run_dumpil({fixture("four_insns")});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, kFourInsnsLifted);
}

TEST(HandChecked, AssemblyListingHasOneInstructionPerLine) {
  const ChildResult result = run_dumpil({fixture("four_insns"), "0"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "nop\nadd    %ebx,%eax\nint    $0x80\nret\n");
}

TEST(HandChecked, VexListingFramesEachSuperblock) {
  const ChildResult result = run_dumpil({fixture("four_insns"), "1"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out.rfind("\nVEX Block 0\n   nop\nIRSB {\n", 0), 0u) << result.out;
  for (const char* group : {"\nVEX Block 1\n   add    %ebx,%eax\nIRSB {\n", "\nVEX Block 2\n   int    $0x80\nIRSB {\n",
                            "\nVEX Block 3\n   ret\nIRSB {\n", "------ IMark(0x8049005, 1, 0) ------"}) {
    EXPECT_NE(result.out.find(group), std::string::npos) << group;
  }
}

// ---- A text thrown during lifting ----

// A stand-in for libopcodes' `disassembler`, preloaded into dumpil: its disassembler
// throws a text whenever an instruction's text is asked for (the stream is then the
// library's text buffer, not standard output), which the walk over the code does for
// every instruction; measuring lengths alone still works.
const char kThrowingDisassembler[] = R"(
#include <dlfcn.h>
#include <dis-asm.h>
namespace {
disassembler_ftype real_disassembler;
int throw_on_text(bfd_vma addr, disassemble_info* info) {
  if (info->stream != stdout) throw "injected failure while lifting";
  return real_disassembler(addr, info);
}
}
extern "C" disassembler_ftype disassembler(enum bfd_architecture arch, bool big, unsigned long mach, bfd* abfd) {
  using lookup = disassembler_ftype (*)(enum bfd_architecture, bool, unsigned long, bfd*);
  real_disassembler = reinterpret_cast<lookup>(dlsym(RTLD_NEXT, "disassembler"))(arch, big, mach, abfd);
  return real_disassembler ? throw_on_text : nullptr;
}
)";

std::string throwing_disassembler_library() {
  const std::string source = temp_path("throwing_disassembler.cpp");
  const std::string library = temp_path("throwing_disassembler.so");
  std::ofstream(source) << kThrowingDisassembler;
  const ChildResult build = run_program({"/usr/bin/g++", "-m32", "-shared", "-fPIC", "-DPACKAGE=\"zimro\"",
                                         "-DPACKAGE_VERSION=\"1\"", "-o", library, source, "-ldl"});
  EXPECT_EQ(build.exit_status, 0) << build.err;
  std::remove(source.c_str());
  return library;
}

// The stand-in throws as soon as the walk asks for the first instruction's text: a text
// that reaches the program ends the run with its message.
TEST(LiftingFailure, ThrownTextEndsTheRunWithItsMessage) {
  // A sanitizer runtime wants to be loaded first; the preloaded stand-in comes before it.
  const char* asan_options = std::getenv("ASAN_OPTIONS");
  const std::string options = std::string(asan_options ? asan_options : "") + ":verify_asan_link_order=0";
  const std::string library = throwing_disassembler_library();
  const ChildResult result = run_program({"/usr/bin/env", "LD_PRELOAD=" + library, "ASAN_OPTIONS=" + options,
                                          dumpil(), fixture("four_insns"), "2"});
  std::remove(library.c_str());
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "Disassembling binary.\ndumpil: injected failure while lifting\n");
}

// A block whose lifting throws (here a NEON instruction, whose vector temporaries have
// no width in the IR) is listed without statements and named on standard error; the
// instructions after it are still lifted, and the run ends with status 1.
TEST(LiftingFailure, BlockThatCannotBeLiftedLeavesTheRestOfTheListing) {
  const std::string file = fixture("arm_neon");
  for (const char* option : {"2", "3"}) {
    SCOPED_TRACE(std::string("option ") + option);
    const ChildResult result = run_dumpil({file, option});
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, 1);
    const std::string named = "dumpil: " + file + ": instruction at 0x10058 not lifted: Unknown IRType\n";
    EXPECT_NE(result.err.find(named), std::string::npos) << result.err;
    if (std::string(option) == "2") {
      EXPECT_NE(result.out.find("  {\n   // vadd.i32\tq0, q1, q2\n  }\n"), std::string::npos) << result.out;
      EXPECT_NE(result.out.find("     label pc_0x1005c:\n"), std::string::npos) << result.out;
      EXPECT_NE(result.out.find("     R0:reg32_t = T_32t2:reg32_t;\n  }\n"), std::string::npos) << result.out;
    } else {
      EXPECT_EQ(result.out, "");
    }
  }
}

// ---- Instructions VEX fails on ----

// vex_failures: the instructions on which VEX fails, each followed by one it translates.
const char* const kVexFailureAddresses[] = {"8049005", "804900b", "804900f", "8049014", "8049018",
                                            "804901d", "8049026", "804902a", "804902f"};

std::string failure_reports() {
  std::string lines;
  for (const char* address : kVexFailureAddresses)
    lines += std::string("translate_insn: VEX failed on the instruction at 0x") + address +
             " (its message is on standard output); listed as undecodable\n";
  return lines;
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

TEST(VexFailures, EachEndsOnlyItsOwnTranslation) {
  struct Case {
    std::string option;
    std::string progress_before, progress_after;
    std::function<std::string(const std::string&)> listed;  // what the listing shows at an address
  };
  const Case cases[] = {
      {"1", "Disassembling binary.\nTranslating asm to VEX IR.\n", "Translating VEX IR to Tesk IR.\nPrinting output:\n",
       [](const std::string& a) {
         return "IRSB {\n\n   ------ IMark(0x" + upper(a) + ", 0, 0) ------\n   PUT(68) = 0x" + upper(a) +
                ":I32; exit-NoDecode\n}\n";
       }},
      {"2", kFirstProgress, "",
       [](const std::string& a) { return "     label pc_0x" + a + ":\n     special(\"VEX decode error\");\n  }\n"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("option " + c.option);
    const ChildResult result = run_dumpil({fixture("vex_failures"), c.option});
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, c.progress_before + failure_reports() + c.progress_after);
    for (const char* address : kVexFailureAddresses)
      EXPECT_NE(result.out.find(c.listed(address)), std::string::npos) << address << "\n" << result.out;
    // VEX's own message for each, on standard output before the listing.
    EXPECT_NE(result.out.find("(dis_MMX_shiftE_imm): Assertion `epartIsReg(rm)' failed."), std::string::npos);
  }
}

TEST(VexFailures, ArmFailuresAndAddressesOffMultiplesOfFourListAsUndecodable) {
  // .oddcode at 0x20001 and .halfcode at 0x30002 (three words each), then .text, where
  // every other word is one VEX fails on.
  std::string reports;
  for (unsigned address : {0x20001u, 0x20005u, 0x20009u, 0x30002u, 0x30006u, 0x3000au}) {
    char line[128];
    std::snprintf(line, sizeof line,
                  "translate_insn: ARM instruction at 0x%x not translated: not at a multiple of 4; "
                  "listed as undecodable\n",
                  address);
    reports += line;
  }
  for (const char* address : {"10098", "100a0", "100a8", "100b0"})
    reports += std::string("translate_insn: VEX failed on the instruction at 0x") + address +
               " (its message is on standard output); listed as undecodable\n";
  const ChildResult result = run_dumpil({fixture("arm_vex_failures"), "1"});
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.err, "Disassembling binary.\nTranslating asm to VEX IR.\n" + reports +
                            "Translating VEX IR to Tesk IR.\nPrinting output:\n");
  size_t blocks = 0, undecodable = 0;
  for (size_t at = result.out.find("\nVEX Block "); at != std::string::npos; at = result.out.find("\nVEX Block ", at + 1))
    ++blocks;
  for (size_t at = result.out.find("exit-NoDecode"); at != std::string::npos; at = result.out.find("exit-NoDecode", at + 1))
    ++undecodable;
  EXPECT_EQ(blocks, 15u);
  EXPECT_EQ(undecodable, 10u);
  EXPECT_NE(result.out.find("------ IMark(0x100B4, 4, 0) ------"), std::string::npos) << result.out;

  const ChildResult assembly = run_dumpil({fixture("arm_vex_failures"), "0"});
  EXPECT_EQ(assembly.exit_status, 0);
  EXPECT_EQ(assembly.err, kAllProgress);
}

TEST(VexFailures, FullArenaEndsTheRunNamingTheFile) {
  const std::string file = fixture("arena_filler");
  const ChildResult result = run_dumpil({file, "1"});
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_status, 255);
  EXPECT_EQ(result.out, "\nlibzimro-vex: the `impossible' happened:\n   next_free < huge_block + (1 << 28)\n");
  const std::string start = "Disassembling binary.\nTranslating asm to VEX IR.\nvx_Alloc: " + file +
                            ": too many instructions for one run: the VEX IR arena (256 MiB) is full after translating ";
  EXPECT_EQ(result.err.substr(0, start.size()), start);
  EXPECT_EQ(result.err.substr(result.err.size() - std::string(" of them\n").size()), " of them\n");
}

// ---- Object files ----

// The brace groups of a lifted listing, one per instruction.
std::vector<std::string> brace_groups(const std::string& listing) {
  std::vector<std::string> groups;
  size_t start = 0;
  for (size_t end; (end = listing.find("\n  }\n", start)) != std::string::npos; start = end + 5)
    groups.push_back(listing.substr(start, end + 5 - start));
  return groups;
}

// In a relocatable object every section starts at 0, and a COMDAT group and a note come
// first: each code section must be listed from its own bytes, exactly as an object that
// holds that section alone lists it.
TEST(ObjectFiles, EachCodeSectionListsAsItsBytesAlone) {
  const std::string object = fixture("sections_at_zero.o");
  const ChildResult whole = run_dumpil({object, "2"});
  ASSERT_EQ(whole.exit_status, 0) << whole.err;
  const std::vector<std::string> groups = brace_groups(whole.out);
  size_t listed = 0;
  for (const char* section : {".text", ".text.grouped", ".text.other"}) {
    const std::string alone = temp_path(std::string("alone") + section + ".o");
    ASSERT_EQ(std::system(("objcopy -j " + std::string(section) + " " + quoted(object) + " " + quoted(alone)).c_str()), 0);
    const std::vector<std::string> own = brace_groups(run_dumpil({alone, "2"}).out);
    std::remove(alone.c_str());
    ASSERT_FALSE(own.empty()) << section;
    ASSERT_LE(listed + own.size(), groups.size()) << section;
    for (size_t i = 0; i < own.size(); ++i)
      EXPECT_EQ(without_fresh_numbers(groups[listed + i]), without_fresh_numbers(own[i])) << section;
    listed += own.size();
  }
  EXPECT_EQ(listed, groups.size());
}

// ---- Images the library cannot handle ----

// A copy of an i386 fixture whose ELF header names another machine.
std::string with_machine(const std::string& stem, unsigned machine) {
  std::ifstream in(fixture(stem), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  bytes[18] = static_cast<char>(machine & 0xff);
  bytes[19] = static_cast<char>(machine >> 8);
  const std::string path = temp_path(stem + "_machine_" + std::to_string(machine));
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

struct RefusalCase {
  const char* name;
  const char* stem;                  // the fixture, or its copy with this ELF machine
  unsigned machine;                  // 0: the fixture unchanged
  std::vector<std::string> options;
  std::string message;               // after the first progress line; "FILE" stands for the file
};

class Refusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(Refusal, NamesFileAndArchitectureBeforeTranslating) {
  const RefusalCase& c = GetParam();
  const std::string file = c.machine == 0 ? fixture(c.stem) : with_machine(c.stem, c.machine);
  std::string message = c.message;
  message.replace(message.find("FILE"), 4, file);
  for (const std::string& option : c.options) {
    const ChildResult result = run_dumpil({file, option});
    EXPECT_EQ(result.exit_status, 1) << option;
    EXPECT_EQ(result.signal, 0) << option;
    EXPECT_EQ(result.out, "") << option;
    EXPECT_EQ(result.err, std::string(kFirstProgress) + message + "\n") << option;
  }
  if (c.machine != 0) std::remove(file.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Images, Refusal,
    testing::Values(
        RefusalCase{"MipsHasNoVexGuest", "hello", 8, {"1", "2"},
                    "dumpil: FILE: cannot translate instructions of architecture mips:3000"},
        RefusalCase{"X32IsNot32BitCode", "hello", 62, {"0", "1", "2"},
                    "initialize_bfd: FILE is 64-bit x86 code (i386:x64-32), not 32-bit x86"},
        RefusalCase{"UnknownMachineHasNoDisassembler", "hello", 0x9999, {"0", "1", "2"},
                    "initialize_bfd: no disassembler for FILE (architecture unknown)"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// ---- The listings against objdump ----

class Listings : public testing::TestWithParam<std::string> {};

TEST_P(Listings, AssemblyHasObjdumpsTextLineByLine) { check_assembly_listing(GetParam()); }
TEST_P(Listings, VexBlocksCountFromZeroOverObjdumpsInstructions) { check_vex_listing(GetParam()); }
TEST_P(Listings, LiftedBlocksFollowObjdumpsInstructions) {
#ifdef __SANITIZE_ADDRESS__
  // dumpil keeps every lifted block of an image until it prints (about 1.1 GiB for this
  // libc); with AddressSanitizer's redzones that no longer fits a 32-bit address space.
  if (GetParam() == kLibc) GTEST_SKIP() << "the lifted libc does not fit an i386 process under AddressSanitizer";
#endif
  check_lifted_listing(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Files, Listings,
                         testing::Values(fixture("hello"), fixture("four_insns"), fixture("insn_mix"), fixture("dumpil_mix"),
                                         fixture("vex_failures"), fixture("nobits_code"), fixture("sections_at_zero.o"),
                                         std::string(kLibc)),
                         [](const testing::TestParamInfo<std::string>& info) {
                           const std::string& path = info.param;
                           if (path == kLibc) return std::string("libc");
                           std::string name = path.substr(path.find_last_of('/') + 1);
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

class ArmListings : public testing::TestWithParam<std::string> {};

TEST_P(ArmListings, AssemblyHasObjdumpsText) { check_assembly_listing(fixture(GetParam()), "arm-linux-gnueabi-objdump"); }
TEST_P(ArmListings, VexBlocksCountFromZeroOverObjdumpsInstructions) {
  check_vex_listing(fixture(GetParam()), "arm-linux-gnueabi-objdump");
}
TEST_P(ArmListings, LiftedBlocksFollowObjdumpsInstructions) {
  check_lifted_listing(fixture(GetParam()), "arm-linux-gnueabi-objdump");
}

INSTANTIATE_TEST_SUITE_P(Files, ArmListings, testing::Values("arm_basic", "arm_ops", "arm_blocks", "arm_harness"));

TEST(ArmListings, LiftingWithoutAListingPrintsNothing) {
  const ChildResult result = run_dumpil({fixture("arm_blocks"), "9"});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, kAllProgress);
}

}  // namespace
