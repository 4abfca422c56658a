// The shell's command table, tokenizer, line reader and dispatch guard, without a drive.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cmdline.h"
#include "drivestate.h"
#include "shell.h"

namespace {

// What a block of code writes to standard output.
class CaptureStdout {
public:
    CaptureStdout()
    {
        // Flushing before the redirect sends any text printed earlier to the real output rather
        // than into the capture file.
        fflush(stdout);
        // mkstemp rewrites the XXXXXX in place, so the name must be a writable array and not a
        // pointer to a literal.
        char path[] = "/tmp/shell_unit_XXXXXX";
        int fd = mkstemp(path);
        path_ = path;
        // saved_ keeps a copy of the real standard output so that stop() can put it back.
        saved_ = dup(1);
        dup2(fd, 1);
        // Descriptor 1 now refers to the temporary file, so the descriptor that mkstemp returned
        // is no longer needed.
        close(fd);
    }
    ~CaptureStdout() { stop(); }
    // Ends the capture and returns everything written since construction, then deletes the file. A
    // second call, including the one from the destructor, returns the stored text and leaves
    // descriptor 1 alone.
    std::string stop()
    {
        if (saved_ < 0) return text_;
        // Without this flush, text still buffered by stdio would reach the terminal after the
        // restore instead of the file.
        fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
        saved_ = -1;
        std::ifstream in(path_);
        std::stringstream ss;
        ss << in.rdbuf();
        // The file is removed only after it has been read, so each capture leaves nothing behind
        // in /tmp.
        unlink(path_.c_str());
        return text_ = ss.str();
    }

private:
    std::string path_, text_;
    // A value of -1 marks the capture as finished or never started, which is the check stop()
    // makes first.
    int saved_ = -1;
};

// Loads a fresh line for the shell's reader. Zeroing the whole buffer stops leftover characters
// from a longer earlier line from following the new text. Resetting the index makes the next parse
// start at the first character.
void setLine(const char *text)
{
    memset(g_cmdline, 0, sizeof g_cmdline);
    snprintf(g_cmdline, sizeof g_cmdline, "%s", text);
    g_indx_cmdline = 0;
}

// One parse result. The defaulted == compares kind, text and number, so whole token vectors can be
// checked with a single EXPECT_EQ.
struct Token {
    int kind;
    std::string text;
    long long number;
    bool operator==(const Token &) const = default;
};

// Lets gtest print a token that does not match.
std::ostream &operator<<(std::ostream &os, const Token &t)
{
    return os << "{" << t.kind << ", \"" << t.text << "\", " << t.number << "}";
}

// Every token of a line up to the end, a separator or at most 8 tokens.
std::vector<Token> tokens(const char *line)
{
    setLine(line);
    std::vector<Token> out;
    for (int i = 0; i < 8; ++i) {
        char token[kTokenSize];
        // The sentinel checks that parse writes number on every call: the expected words carry 0,
        // so a call that left number untouched would show -12345.
        long long number = -12345;
        int kind = parse(token, &number);
        out.push_back({kind, token, number});
        // This stops at the end of the line and at a separator, so it relies on kParseNone and
        // kParseSeparator being the lowest kinds. The cap of 8 keeps the loop finite if parse
        // never reports the end.
        if (kind <= kParseSeparator) break;
    }
    return out;
}

// Help lines as the operator must see them, in the order `help` lists them.
const std::vector<std::pair<std::string, std::string>> kExpectedHelp = {
    {"list", "list                     List Supported Devices"},
    {"devscan", "devscan                  Scan and Display List Of Devices"},
    {"dev", "dev <ID>                 Select Device ID To Access"},
    {"cls", "cls                      Clear Screen"},
    {"id", "id                       Issue Identify Data Command"},
    {"idc", "idc\t                 Display Identify Data - Complete"},
    {"ids", "ids\t                 Display Identify Data - Summary"},
    {"dco", "dco\t                 Display DCO Identify Data"},
    {"dmp", "dmp\t                 Dump Data In Buffer To Screen/Log File"},
    {"ffu", "ffu <filename>           Download Firmware using Mode 7"},
    {"ffuseg", "ffuseg <filename>        Download Firmware using Mode 3"},
    {"logs", "logs\t                 Display Log Data (GPL and SMART)"},
    {"quit", "q | quit\t         Quit/exit"},
    {"rd", "rd <lba> <sc>            Read Data From Device Into Buffer"},
    {"wr", "wr <lba> <sc>            Write Data From Buffer To Device"},
    {"rdlog", "rdlog <addr>             Issue SMART Read Log"},
    {"sa", "sa                       Display SMART Attribute Data"},
    {"sanitize", "sanitize                 Perform Device Sanitize Operation"},
    {"smrdd", "smrdd                    Read SMART Attribute Data To Buffer"},
    {"smrs", "smrs                     Check SMART Status"},
    {"sst", "sst\t                 Execute SMART Short Self-Test"},
    {"est", "est\t                 Execute SMART Extended Self-Test"},
    {"se", "se\t                 Perform Security Erase"},
    {"ahci", "ahci\t                 Display AHCI Controller Configuration"},
    {"fillb", "fillb <value>..<value>   Fill Buffer With User-defined Hex Data Pattern (e.g. 0xAA)"},
    {"filldec", "filldec\t                 Fill Buffer With Decrementing Data Pattern"},
    {"fillinc", "fillinc\t                 Fill Buffer With Incrementing Data Pattern"},
    {"fillrnd", "fillrnd\t                 Fill Buffer With Random Data Pattern"},
    {"help", "h | help\t         Show Usage"},
};

// The class of every command (general ones work without a drive).
const std::map<std::string, uint32_t> kExpectedClass = {
    {"ahci", kGeneralCommand},
    {"cls", kGeneralCommand},
    {"dco", kDeviceCommand},
    {"dev", kDeviceCommand},
    {"devscan", kGeneralCommand},
    {"dmp", kGeneralCommand},
    {"est", kDeviceCommand},
    {"ffu", kDeviceCommand},
    {"ffuseg", kDeviceCommand},
    {"fillb", kGeneralCommand},
    {"filldec", kGeneralCommand},
    {"fillinc", kGeneralCommand},
    {"fillrnd", kGeneralCommand},
    {"h", kGeneralCommand},
    {"help", kGeneralCommand},
    {"id", kDeviceCommand},
    {"idc", kDeviceCommand},
    {"ids", kDeviceCommand},
    {"list", kGeneralCommand},
    {"logs", kDeviceCommand},
    {"q", kGeneralCommand},
    {"quit", kGeneralCommand},
    {"rd", kDeviceCommand},
    {"rdlog", kDeviceCommand},
    {"sa", kDeviceCommand},
    {"sanitize", kDeviceCommand},
    {"se", kDeviceCommand},
    {"smrdd", kDeviceCommand},
    {"smrs", kDeviceCommand},
    {"sst", kDeviceCommand},
    {"wp", kDeviceCommand},
    {"wr", kDeviceCommand},
};

TEST(ShellTable, SortedKnownCommandsWithTheirClassAndHelpLine)
{
    auto table = shellCommands();
    ASSERT_FALSE(table.empty());
    for (size_t i = 0; i < table.size(); ++i) {
        const SymbolEntry &e = table[i];
        SCOPED_TRACE(e.name);
        if (i > 0) {
            // Requiring strictly less rejects both rows out of order and a name that appears
            // twice.
            EXPECT_LT(strcmp(table[i - 1].name, e.name), 0) << "out of order or twice";
        }
        EXPECT_NE(e.handler, nullptr);
        auto cls = kExpectedClass.find(e.name);
        // ASSERT ends the test at an unknown name, because cls->second would be invalid.
        ASSERT_NE(cls, kExpectedClass.end()) << "not a command of the shell";
        EXPECT_EQ(e.cmdClass, cls->second);
        // A row's help line must be the one `help` prints for it, else it is never shown.
        if (e.help) {
            bool listed = false;
            for (const auto &[name, line] : kExpectedHelp) {
                if (name != e.name) continue;
                listed = true;
                EXPECT_EQ(e.help, line);
            }
            EXPECT_TRUE(listed) << "has a help line but no place in the help order";
        }
        // The comparison is by address, so sym_search must return the very row the table holds,
        // not an equal copy.
        EXPECT_EQ(sym_search(e.name), &e);
    }
    // Aliases share their command's handler.
    const std::pair<const char *, const char *> aliases[] = {{"h", "help"}, {"q", "quit"}};
    for (const auto &[alias, main] : aliases) {
        ASSERT_NE(sym_search(alias), nullptr);
        ASSERT_NE(sym_search(main), nullptr);
        EXPECT_EQ(sym_search(alias)->handler, sym_search(main)->handler);
    }
    // Lookup is exact and case-sensitive: the empty name, other cases, a prefix, a longer name and
    // a trailing space all miss.
    for (const char *name : {"", "HELP", "Help", "hel", "helpx", "a", "zzz", "quit "}) EXPECT_EQ(sym_search(name), nullptr) << name;
}

TEST(ShellTable, HelpListsThePresentCommandsInOrder)
{
    // The banner is 58 '!' characters, the title line, another 58, and then a blank line.
    std::string expected = "\n" + std::string(58, '!') + "\n" + "!!\t               USAGE                            !!\n" +
                           std::string(58, '!') + "\n\n";
    int present = 0;
    for (const auto &[name, line] : kExpectedHelp) {
        // A name from the help order with no table row is skipped, so help prints only the
        // commands present, in this fixed order.
        if (!sym_search(name.c_str())) continue;
        expected += line + "\n";
        ++present;
    }
    expected += "\n";
    EXPECT_GE(present, 6);  // list, devscan, dev, cls, quit and help at least
    CaptureStdout cap;
    // cmnd_help writes straight to stdout, so its text is checked through the capture.
    cmnd_help();
    EXPECT_EQ(cap.stop(), expected);
    // The help order knows every command that has a help line of its own.
    auto order = shellHelpOrder();
    for (const auto &[name, line] : kExpectedHelp)
        EXPECT_NE(std::find_if(order.begin(), order.end(), [&](const char *n) { return name == n; }), order.end())
            << name;
}

TEST(ShellTokenizer, WordsNumbersAndSeparators)
{
    // Any token that is not a number must report 0 in number.
    const long long none = 0;
    const struct {
        const char *line;
        std::vector<Token> expected;
    } cases[] = {
        {"", {{kParseNone, "", none}}},
        {" \t \n", {{kParseNone, "", none}}},
        {"dev 3\n", {{kParseWord, "dev", none}, {kParseNumber, "3", 3}, {kParseNone, "", none}}},
        {"  rd\t0x1F   010 ", {{kParseWord, "rd", none}, {kParseNumber, "0x1F", 31}, {kParseNumber, "010", 10}, {kParseNone, "", none}}},
        {"dev -1", {{kParseWord, "dev", none}, {kParseNumber, "-1", -1}, {kParseNone, "", none}}},
        {"x 9223372036854775807", {{kParseWord, "x", none}, {kParseNumber, "9223372036854775807", 9223372036854775807LL}, {kParseNone, "", none}}},
        // A valid prefix is no number: these are words, refused by the commands as not numeric.
        {"1e6 0x1G 0x 12a -0x -5x 0X10",
         {{kParseWord, "1e6", none}, {kParseWord, "0x1G", none}, {kParseWord, "0x", none}, {kParseWord, "12a", none}, {kParseWord, "-0x", none}, {kParseWord, "-5x", none}, {kParseWord, "0X10", none}, {kParseNone, "", none}}},
        {"9223372036854775808 0x10000000000000000",
         {{kParseWord, "9223372036854775808", none}, {kParseWord, "0x10000000000000000", none}, {kParseNone, "", none}}},
        {"ffu ./fw_v1.2/a.bin", {{kParseWord, "ffu", none}, {kParseWord, "./fw_v1.2/a.bin", none}, {kParseNone, "", none}}},
        // Separators are left in place.
        {", dev", {{kParseSeparator, "", none}}},
        {"fillb 0xAA,0xBB", {{kParseWord, "fillb", none}, {kParseNumber, "0xAA", 0xAA}, {kParseSeparator, "", none}}},
        {"a{b", {{kParseWord, "a", none}, {kParseSeparator, "", none}}},
        // A "-" on its own is a word; a lone leading "-" belongs to the token.
        {"dev - 1", {{kParseWord, "dev", none}, {kParseWord, "-", none}, {kParseNumber, "1", 1}, {kParseNone, "", none}}},
        {"-help", {{kParseWord, "-help", none}, {kParseNone, "", none}}},
    };
    // Each line is checked against the full token list, including the final end or separator
    // token.
    for (const auto &c : cases) EXPECT_EQ(tokens(c.line), c.expected) << '"' << c.line << '"';
}

TEST(ShellTokenizer, LongTokenKeepsSixtyFourCharactersAndIsNoNumber)
{
    std::string word(70, 'a'), digits(70, '1');
    // The tokenizer keeps the first 64 characters of a long token. A string of 70 digits becomes a
    // word with number 0, and the 7 that follows is still read, so the rest of the long token is
    // skipped.
    auto t = tokens((word + " " + digits + " 7").c_str());
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0], (Token{kParseWord, std::string(64, 'a'), 0}));
    EXPECT_EQ(t[1], (Token{kParseWord, std::string(64, '1'), 0}));
    EXPECT_EQ(t[2], (Token{kParseNumber, "7", 7}));
}

// A device command before any selection, and a line whose argument was cut short.
TEST(ShellDispatch, RefusesBeforeSelectionAndCutArguments)
{
    // Static, so the lambdas below can count calls without capturing anything. It is reset to 0 so
    // that a repeated run of the test starts over.
    static int calls;
    calls = 0;
    const SymbolEntry device{"zz", kDeviceCommand, [] { return ++calls; }, nullptr};
    const SymbolEntry general{"yy", kGeneralCommand, [] { return ++calls; }, nullptr};

    // kNoPort stands for no device selected, the state in which device commands must be refused.
    portNum = kNoPort;
    setLine("zz 1");
    // Index 3 puts the reader just past "zz ", as if the command word had already been read, so
    // dispatchEntry sees only the arguments.
    g_indx_cmdline = 3;
    {
        CaptureStdout cap;
        // With no port selected, a device command returns -1 and prints the selection hint. calls
        // staying at 0 shows the handler was not run.
        EXPECT_EQ(dispatchEntry(device), -1);
        EXPECT_EQ(cap.stop(), "\n  !! Please Use 'dev <ID>' To Select The Device To Access !!\n");
    }
    EXPECT_EQ(calls, 0);
    {
        CaptureStdout cap;
        // A general command runs whatever the port, and dispatchEntry returns the handler's
        // result, here the first call count.
        EXPECT_EQ(dispatchEntry(general), 1);
        EXPECT_EQ(cap.stop(), "");
    }
    portNum = 0;
    // Once a port is selected, the same device row runs and returns 2.
    EXPECT_EQ(dispatchEntry(device), 2);

    // Each line must be refused before its handler runs, with a message naming the bad character
    // and its argument. A control character is shown in hex and without the argument. The "ok,
    // bad:arg" case shows that arguments after the first are checked too.
    const struct {
        const char *line;
        const char *message;
    } cut[] = {
        {"zz fw-1.bin", "\n!! Invalid Character '-' In Argument 'fw-1.bin' !!\n"},
        {"zz 1 0x1+2", "\n!! Invalid Character '+' In Argument '0x1+2' !!\n"},
        {"zz ok, bad:arg", "\n!! Invalid Character ':' In Argument 'bad:arg' !!\n"},
        {"zz a\x1b[b", "\n!! Invalid Character 0x1B In Argument !!\n"},
    };
    for (const auto &c : cut) {
        setLine(c.line);
        g_indx_cmdline = 3;
        CaptureStdout cap;
        EXPECT_EQ(dispatchEntry(device), -1) << c.line;
        EXPECT_EQ(cap.stop(), c.message);
    }
    // An argument of 65 characters is refused, and the message shows its first 64 followed by
    // "...".
    std::string longArg = "zz " + std::string(65, 'f');
    setLine(longArg.c_str());
    g_indx_cmdline = 3;
    {
        CaptureStdout cap;
        EXPECT_EQ(dispatchEntry(device), -1);
        EXPECT_EQ(cap.stop(), "\n!! Argument Longer Than 64 Characters: '" + std::string(64, 'f') + "...' !!\n");
    }
    // Still 2: none of the refused lines reached a handler.
    EXPECT_EQ(calls, 2);
    // Exactly 64 characters, a leading "-" and separators are fine.
    std::string fits = "zz " + std::string(64, 'f') + " -x {1}";
    setLine(fits.c_str());
    g_indx_cmdline = 3;
    // This line reaches the handler and produces the third call.
    EXPECT_EQ(dispatchEntry(device), 3);
    // Restores the no-device state so that later tests start without a selected drive.
    portNum = kNoPort;
}

}  // namespace
