// hoistlog as a program: its command line, its listing of traces written from real
// instruction bytes (compared with dumpil's lifting of the same instructions), and how it
// ends on traces that break the format's bounds.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "image_insns.h"
#include "subprocess.h"
#include "temp_files.h"
#include "trace_writer.h"

namespace {

using zimro_test::built;
using zimro_test::ChildResult;
using zimro_test::fixture;
using zimro_trace::Entry;
using zimro_trace::make_operand;
using zimro_trace::Operand;
using zimro_trace::with_taint;

// The trace format versions that most tests write the same entries in, expecting equal listings.
// BoundsOfTheHeader shows that 42 is refused.
const uint32_t kVersions[] = {40, 41, 50};

// Compared whole with hoistlog's standard output, so the spacing, the line ends and the name in
// the first line are all part of the expected value.
const char kHelp[] =
    "Usage: scanlog [options]\n"
    " -t <trace_file> : read in a trace\n"
    " -o <offset> : skip the first <offset> instructions (for large traces)\n"
    " -a : add context info as attribute\n"
    " -p : print the produced trace on stdout\n"
    " -h : display this help message\n";

std::string hoistlog() { return built("apps/hoistlog"); }

// argv[0] is the full built path. The messages expected in CommandLine begin with or contain that
// same path, so both must come from hoistlog().
ChildResult run_hoistlog(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv{hoistlog()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return zimro_test::run_program(argv);
}

// A failed write is only recorded as a failure. The path still comes back and the caller goes on
// to run hoistlog on it.
std::string write_trace(const std::string& name, const std::string& bytes) {
  const std::string path = zimro_test::temp_path(name);
  EXPECT_TRUE(zimro_trace::write_file(path, bytes));
  return path;
}

// hoistlog -p of a trace that is known to be good.
std::string listing(const std::string& trace_bytes) {
  // The trace gets a file name that no test uses for its own trace, because listing() is also
  // called while a test is working with bounds.trace or command.trace. A bad exit status is
  // recorded together with standard error, and the output is returned all the same.
  const ChildResult result = run_hoistlog({"-p", "-t", write_trace("listing.trace", trace_bytes)});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  return result.out;
}

// VEX reports undecodable bytes on standard output when it translates them: dumpil
// translates a whole image before it lifts, hoistlog entry by entry.
std::string without_vex_lines(const std::string& text) {
  std::istringstream lines(text);
  std::string kept;
  for (std::string line; std::getline(lines, line);) {
    // rfind with position 0 can match only at the start of the line, so this is a prefix test.
    // getline drops the newline and it is added back, which means a last line without one gains
    // it.
    if (line.rfind("vex x86->IR: ", 0) != 0) kept += line + "\n";
  }
  return kept;
}

// dumpil's lifted listing without its brace groups and instruction comments: the
// statements alone, as hoistlog prints them.
std::string dumpil_statements(const std::string& executable) {
  const ChildResult result = zimro_test::run_program({built("apps/dumpil"), executable});
  EXPECT_EQ(result.exit_status, 0);
  std::istringstream lines(without_vex_lines(result.out));
  std::string statements;
  for (std::string line; std::getline(lines, line);) {
    // Instruction comments start with three spaces, so they have to be dropped before the check
    // for five spaces below, which they would fail.
    if (line == "  {" || line == "  }" || line.rfind("   // ", 0) == 0) continue;
    // Whatever is left must be a statement indented by five spaces. "     t0 = 1" becomes "t0 =
    // 1", which is how hoistlog prints it. Any other line in dumpil's output shows up here as a
    // failure that quotes it.
    EXPECT_EQ(line.rfind("     ", 0), 0u) << line;
    statements += line.substr(5) + "\n";
  }
  return statements;
}

// make_operand takes a register's id in the same place as a memory operand's address. These two
// helpers keep callers from mixing up the type and that argument.
Operand register_operand(uint32_t id, uint32_t length, uint32_t value) {
  return make_operand(zimro_trace::kRegister, length, id, value);
}

Operand memory_operand(uint32_t length, uint32_t addr, uint32_t value) {
  return make_operand(zimro_trace::kMemory, length, addr, value);
}

// AX, tainted in both bytes, each with the given number of taint byte records.
Operand tainted_operand(size_t byte_records) {
  // The mask 0x3 sets bits 0 and 1, one for each byte of the two-byte register. byte_records is
  // the count that kBoundCases drives to its limit: 3 is accepted, while 4 stops versions 41 and
  // 50.
  return with_taint(register_operand(zimro_trace::kRegAX, 2, 0x1234), 0x3, byte_records);
}

// The fixture's instructions with register, memory and tainted operands.
std::vector<Entry> traced(const std::string& fixture_name) {
  std::vector<Entry> entries = zimro_trace::code_instructions(fixture(fixture_name));
  for (size_t i = 0; i < entries.size(); ++i) {
    const uint32_t n = static_cast<uint32_t>(i);
    // The values change with the index, so no two entries carry the same operands. Entry 2, for
    // example, gets ESP 0xbfffeff8 and the value 2 at 0xbfffe002. The lengths 4, 4 and 2 plus a
    // taint record must all be passed over correctly before the next entry can be found.
    entries[i].operands = {register_operand(zimro_trace::kRegESP, 4, 0xbffff000 - 4 * n),
                           memory_operand(4, 0xbfffe000 + n, n), tainted_operand(1)};
  }
  return entries;
}

TEST(Hoistlog, ListsTheSameStatementsAsDumpilForEveryInstructionOfAnImage) {
  for (const char* name : {"four_insns", "hello", "dumpil_mix", "irtoir_sections"}) {
    const std::string expected = dumpil_statements(fixture(name));
    // Two empty strings would compare equal, so an image that gives no statements must fail here
    // rather than pass below.
    ASSERT_FALSE(expected.empty()) << name;
    for (uint32_t version : kVersions) {
      EXPECT_EQ(without_vex_lines(listing(zimro_trace::make_trace(version, traced(name)))), expected)
          << name << ", version " << version;
    }
  }
}

TEST(Hoistlog, TheBuildsSampleTraceListsTheSampleProgram) {
  const ChildResult result = run_hoistlog({"-p", "-t", fixture("hello.trace")});
  EXPECT_EQ(result.exit_status, 0);
  // Standard error has to be empty as well, which listing() does not check.
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(without_vex_lines(result.out), dumpil_statements(fixture("hello")));
}

TEST(Hoistlog, EveryVersionOfOneTraceGivesTheSameListingWithAndWithoutAttributes) {
  const std::vector<Entry> entries = traced("dumpil_mix");
  // Version 41 without -a is the reference for all six runs below. The VEX lines are left in,
  // since both sides come from hoistlog and should carry them at the same places.
  const std::string expected = listing(zimro_trace::make_trace(41, entries));
  for (uint32_t version : kVersions) {
    const std::string path = write_trace("versions.trace", zimro_trace::make_trace(version, entries));
    for (bool attributes : {false, true}) {
      std::vector<std::string> arguments{"-p", "-t", path};
      if (attributes) arguments.push_back("-a");
      const ChildResult result = run_hoistlog(arguments);
      EXPECT_EQ(result.exit_status, 0);
      EXPECT_EQ(result.out, expected) << "version " << version << (attributes ? " with -a" : "");
    }
  }
}

struct CommandCase {
  const char* what;
  std::vector<std::string> arguments;  // {trace}, {empty}, {dir} stand for files made here
  int exit_status;
  // Functions rather than strings, so that an expected text can be put together from a path that
  // is only known while the test runs, as the directory case does.
  std::function<std::string()> out;
  std::function<std::string()> err;
};

std::string substituted(const std::string& argument, const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [name, path] : files) {
    // Only a whole argument is replaced. "{trace}" becomes the path, while "--offset=3" or "-p"
    // passes through unchanged.
    if (argument == name) return path;
  }
  return argument;
}

TEST(Hoistlog, CommandLine) {
  const std::vector<Entry> entries = traced("four_insns");
  const std::string trace = write_trace("command.trace", zimro_trace::make_trace(41, entries));
  const std::string empty = write_trace("empty.trace", zimro_trace::make_trace(50, {}));
  const std::string dir = zimro_test::temp_path("a_directory");
  mkdir(dir.c_str(), 0700);
  const std::string all = listing(zimro_trace::make_trace(41, entries));
  const std::string after_three = listing(zimro_trace::make_trace(41, {entries[3]}));
  const std::string usage = "Invalid options for " + hoistlog() + "!\n";
  auto text = [](const std::string& value) { return [value] { return value; }; };
  const CommandCase cases[] = {
      {"no argument", {}, 0, text(kHelp), text("")},
      {"-h before -t", {"-h", "-t", "x"}, 0, text(kHelp), text("")},
      {"-h after -t", {"-t", "x", "-h"}, 0, text(kHelp), text("")},
      {"--help", {"--help"}, 0, text(kHelp), text("")},
      {"-p alone", {"-p"}, 1, text(""), text("Couldn't open \n")},
      {"a file that is not there", {"-t", "/nonexistent/trace"}, 1, text(""), text("Couldn't open /nonexistent/trace\n")},
      {"a directory", {"-t", "{dir}"}, 1, text(""), [&] { return "Couldn't open " + dir + ": not a regular file\n"; }},
      {"no -p", {"-t", "{trace}"}, 0, text(""), text("")},
      {"long forms", {"--trace", "{trace}", "--print", "--attribute"}, 0, text(all), text("")},
      {"one further argument", {"-p", "-t", "{trace}", "extra"}, 0, text(all), text("")},
      {"two further arguments", {"-t", "{trace}", "extra", "more"}, 255, text(kHelp), text(usage)},
      {"-o 3", {"-p", "-o", "3", "-t", "{trace}"}, 0, text(after_three), text("")},
      {"--offset=3", {"-p", "--offset=3", "-t", "{trace}"}, 0, text(after_three), text("")},
      {"-o abc", {"-p", "-o", "abc", "-t", "{trace}"}, 0, text(all), text("")},
      {"-o -1", {"-p", "-o", "-1", "-t", "{trace}"}, 0, text(""), text("")},
      {"an empty trace", {"-p", "-a", "-t", "{empty}"}, 0, text(""), text("")},
      {"an unknown option", {"-x", "-t", "{trace}"}, 255, text(kHelp),
       text(hoistlog() + ": invalid option -- 'x'\n" + usage)},
      {"-t without its file", {"-p", "-t"}, 255, text(kHelp),
       text(hoistlog() + ": option requires an argument -- 't'\n" + usage)},
  };
  const std::vector<std::pair<std::string, std::string>> files{{"{trace}", trace}, {"{empty}", empty}, {"{dir}", dir}};
  for (const CommandCase& c : cases) {
    std::vector<std::string> arguments;
    for (const std::string& argument : c.arguments) arguments.push_back(substituted(argument, files));
    const ChildResult result = run_hoistlog(arguments);
    EXPECT_EQ(result.exit_status, c.exit_status) << c.what;
    EXPECT_EQ(result.out, c.out()) << c.what;
    EXPECT_EQ(result.err, c.err()) << c.what;
  }
  rmdir(dir.c_str());
}

// A FIFO would hold hoistlog until a writer comes, a device would be read without end:
// only ordinary files, or links to them, are opened.
TEST(Hoistlog, PathsOfNoRegularFileAreRefused) {
  for (const zimro_test::NotAFile& path : zimro_test::paths_of_no_regular_file()) {
    const ChildResult result = run_hoistlog({"-p", "-t", path.path});
    EXPECT_EQ(result.exit_status, 1) << path.kind;
    EXPECT_EQ(result.out, "") << path.kind;
    EXPECT_EQ(result.err, "Couldn't open " + path.path + ": not a regular file\n") << path.kind;
  }
  const std::string trace_bytes = zimro_trace::make_trace(41, traced("four_insns"));
  const std::string link = zimro_test::temp_path("link_to_trace");
  std::remove(link.c_str());
  ASSERT_EQ(symlink(write_trace("linked.trace", trace_bytes).c_str(), link.c_str()), 0);
  const ChildResult linked = run_hoistlog({"-p", "-t", link});
  EXPECT_EQ(linked.exit_status, 0) << linked.err;
  EXPECT_EQ(linked.out, listing(trace_bytes));
}

// An instruction as a recorder that copies a fixed window would store it: the 11 bytes of
// dumpil_mix's longest instruction, then the bytes that follow it, `size` in all.
std::vector<uint8_t> long_instruction(size_t size) {
  const std::vector<Entry> entries = zimro_trace::code_instructions(fixture("dumpil_mix"));
  // Stops one short of the end, so the instruction found has at least one other after it to take
  // bytes from.
  for (size_t i = 0; i + 1 < entries.size(); ++i) {
    if (entries[i].bytes.size() != 11) continue;
    std::vector<uint8_t> bytes = entries[i].bytes;
    // Whole instructions are appended until there are enough bytes, and resize then cuts the
    // surplus. If the followers were 2 and 5 bytes long, size 15 would grow from 11 to 13 to 18
    // and be cut to 15. The fixture must therefore have at least size - 11 bytes of code after
    // this instruction.
    for (size_t k = i + 1; bytes.size() < size; ++k) bytes.insert(bytes.end(), entries[k].bytes.begin(), entries[k].bytes.end());
    bytes.resize(size);
    return bytes;
  }
  ADD_FAILURE() << "dumpil_mix has no instruction of 11 bytes";
  return {};
}

// kLifted means exit status 0 and all four entries listed. kStopped also exits with 0, but lists
// two entries and then the reason on standard output. kEnded exits with 1 after two entries, its
// reason going to standard error only.
enum class Outcome { kLifted, kStopped, kEnded };

struct BoundCase {
  const char* what;
  // The same change can end differently by version, so each case names its own. An operand of
  // length 9 is lifted in version 40, stops 41 with nothing on standard error, and stops 50 with
  // "9" there.
  std::vector<uint32_t> versions;
  // Changing the third entry leaves two before it, which must still be listed, and one after it,
  // which shows whether the reader found its place again.
  std::function<void(Entry&)> change;  // applied to the third of four entries
  bool attributes;
  Outcome outcome;
  const char* err;   // on standard error
  const char* text;  // thrown, for kStopped
};

Operand typed_operand(uint32_t type) { return make_operand(type, 4, 0x10, 1); }

// Has to stay above kBoundCases. Both are set up at run time in the order they are defined, and
// the table copies this vector into its cases.
const std::vector<uint32_t> kAll{40, 41, 50};

// Limits come in pairs, the last accepted value and the first refused one: 30 and 31 operands,
// lengths 8 and 9, 3 and 4 taint records, 15 and 16 instruction bytes. Operand types and register
// ids matter only with -a, so the same operand appears once without it and is lifted, and once
// with it and ends the run.
const BoundCase kBoundCases[] = {
    {"30 operands", kAll, [](Entry& e) { e.operands.assign(30, memory_operand(4, 0x10, 1)); }, true, Outcome::kLifted, "", ""},
    {"31 operands", kAll, [](Entry& e) { e.operands.assign(31, memory_operand(4, 0x10, 1)); }, false, Outcome::kStopped,
     "num: 31\n", "number of operands exceeds maximum"},
    {"length 8", kAll, [](Entry& e) { e.operands = {memory_operand(8, 0x10, 1)}; }, true, Outcome::kLifted, "", ""},
    {"length 9", {41}, [](Entry& e) { e.operands = {memory_operand(9, 0x10, 1)}; }, false, Outcome::kStopped, "",
     "operand length exceeds maximum"},
    {"length 9", {50}, [](Entry& e) { e.operands = {memory_operand(9, 0x10, 1)}; }, false, Outcome::kStopped, "9\n",
     "operand length exceeds maximum"},
    {"length 9, unchecked", {40}, [](Entry& e) { e.operands = {memory_operand(9, 0x10, 1)}; }, true, Outcome::kLifted,
     "", ""},
    {"3 taint byte records", kAll, [](Entry& e) { e.operands = {tainted_operand(3)}; }, true, Outcome::kLifted, "", ""},
    {"4 taint byte records", {41, 50}, [](Entry& e) { e.operands = {tainted_operand(4)}; }, false, Outcome::kStopped,
     "num: 4\n", "taintbyte records number exceeds maximum"},
    {"4 taint byte records, unchecked", {40}, [](Entry& e) { e.operands = {tainted_operand(4)}; }, true,
     Outcome::kLifted, "", ""},
    {"inst_size 15", kAll, [](Entry& e) { e.bytes = long_instruction(15); }, false, Outcome::kLifted, "", ""},
    {"inst_size 16", kAll, [](Entry& e) { e.bytes = long_instruction(16); }, false, Outcome::kStopped, "",
     "instruction size exceeds maximum"},
    {"operand type 7", kAll, [](Entry& e) { e.operands.push_back(typed_operand(7)); }, false, Outcome::kLifted, "", ""},
    {"operand type 7 with -a", kAll, [](Entry& e) { e.operands.push_back(typed_operand(7)); }, true, Outcome::kEnded,
     "type: 7\n", ""},
    {"operand type 0 with -a", kAll, [](Entry& e) { e.operands.push_back(typed_operand(0)); }, true, Outcome::kEnded,
     "type: 0\n", ""},
    {"register id 99", kAll, [](Entry& e) { e.operands.push_back(register_operand(99, 4, 0)); }, false,
     Outcome::kLifted, "", ""},
    {"register id 99 with -a", kAll, [](Entry& e) { e.operands.push_back(register_operand(99, 4, 0)); }, true,
     Outcome::kEnded, "register operand id 99 names no register\n", ""},
    {"register id 110 with -a", kAll, [](Entry& e) { e.operands.push_back(register_operand(110, 4, 0)); }, true,
     Outcome::kEnded, "register operand id 110 names no register\n", ""},
};

TEST(Hoistlog, BoundsOfTheEntries) {
  const std::vector<Entry> entries = traced("dumpil_mix");
  const std::vector<Entry> first_two(entries.begin(), entries.begin() + 2);
  for (const BoundCase& c : kBoundCases) {
    for (uint32_t version : c.versions) {
      SCOPED_TRACE(std::string(c.what) + ", version " + std::to_string(version));
      std::vector<Entry> changed(entries.begin(), entries.begin() + 4);
      c.change(changed[2]);
      std::vector<std::string> arguments{"-p", "-t", write_trace("bounds.trace", zimro_trace::make_trace(version, changed))};
      if (c.attributes) arguments.push_back("-a");
      const ChildResult result = run_hoistlog(arguments);
      EXPECT_EQ(result.err, c.err);
      if (c.outcome == Outcome::kLifted) {
        // The operands do not show in the listing; the instruction is the one changed.
        std::vector<Entry> plain = changed;
        // The expected listing is made without operands and in version 41, so it cannot run into
        // the operand bound that the case is about.
        for (Entry& entry : plain) entry.operands.clear();
        EXPECT_EQ(result.exit_status, 0);
        EXPECT_EQ(result.out, listing(zimro_trace::make_trace(41, plain)));
      } else {
        EXPECT_EQ(result.exit_status, c.outcome == Outcome::kEnded ? 1 : 0);
        const std::string stop = c.outcome == Outcome::kStopped ? std::string(c.text) + "\n" : "";
        // The changed entry must leave no statements behind: the output is the first two entries
        // in the same version, then the reason line if the outcome is kStopped.
        EXPECT_EQ(result.out, listing(zimro_trace::make_trace(version, first_two)) + stop);
      }
    }
  }
}

struct FileCase {
  const char* what;
  // Called once for each version, so a case can build its file to suit the layout of that version.
  std::function<std::string(uint32_t version)> bytes;
  int exit_status;
  const char* out;
  bool names_the_magic_test;
};

TEST(Hoistlog, BoundsOfTheHeader) {
  const std::vector<Entry> entries = traced("four_insns");
  // A bad magic number and a file of 11 bytes end with status 1 and the same message on standard
  // error. The other cases exit with 0 and report on standard output.
  const FileCase cases[] = {
      {"a wrong magic number",
       [&](uint32_t v) {
         // 0xFFFFFFFE differs from the required 0xFFFFFFFF in the lowest bit only, so a loose
         // comparison would let it through.
         zimro_trace::TraceBuilder builder(v);
         builder.header(0, 0xFFFFFFFE);
         for (const Entry& entry : entries) builder.entry(entry);
         return builder.bytes();
       },
       1, "", true},
      {"11 bytes", [&](uint32_t v) { return zimro_trace::make_trace(v, entries).substr(0, 11); }, 1, "", true},
      {"version 42",
       [&](uint32_t) {
         zimro_trace::TraceBuilder builder(42);
         builder.header(0);
         for (const Entry& entry : entries) builder.entry(entry);
         return builder.bytes();
       },
       0, "unsupported trace version\n", false},
      {"n_procs 0xFFFFFFFF over a short file",
       [&](uint32_t v) {
         zimro_trace::TraceBuilder builder(v);
         // The header claims 0xFFFFFFFF processes but one record follows. The reader has to notice
         // the end of the file instead of relying on the count.
         builder.header(0xFFFFFFFF).process({.name = "only"});
         return builder.bytes();
       },
       0, "trace ends inside a process record\n", false},
      {"n_mods 0xFFFFFFFF over a short file",
       [&](uint32_t v) {
         zimro_trace::TraceBuilder builder(v);
         builder.header(1).process({.name = "one", .modules = {{"m", 0, 0}}});
         std::string bytes = builder.bytes();
         // The module count lies 36 bytes into the process record, which follows a header of 20
         // bytes in version 50 and 12 in the others. That puts it at offset 56 or 48. It is
         // overwritten in the finished bytes, so the file claims 0xFFFFFFFF modules while holding
         // one.
         const size_t n_mods_at = (v == 50 ? 20 : 12) + 36;
         bytes.replace(n_mods_at, 4, std::string(4, '\xFF'));
         return bytes;
       },
       0, "trace ends inside a module record\n", false},
  };
  for (const FileCase& c : cases) {
    for (uint32_t version : kVersions) {
      const std::string path = write_trace("header.trace", c.bytes(version));
      const ChildResult result = run_hoistlog({"-p", "-a", "-t", path});
      EXPECT_EQ(result.exit_status, c.exit_status) << c.what << ", version " << version;
      EXPECT_EQ(result.out, c.out) << c.what << ", version " << version;
      const std::string magic_line = path + " is no versioned trace: hdr.magicnumber == 0xFFFFFFFF does not hold\n";
      EXPECT_EQ(result.err, c.names_the_magic_test ? magic_line : "") << c.what << ", version " << version;
    }
  }
}

}  // namespace
