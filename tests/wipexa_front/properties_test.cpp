// device_properties.xml: what is taken from the file, and which files are refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "front_support.h"
#include "properties.h"

namespace {

// The outcome of one read: what readPropertiesFile returned and what each getter gave after it. A
// null model or version is kept as the text "(null)" so that it can be compared like any other
// value.
struct Read {
    int result;
    std::string model, version;
    std::vector<std::string> dependencies, modes;
};

// Writes the text as device_properties.xml in a fresh working directory, reads it and copies out
// every value before cleanMemory runs. After cleanMemory, getModelString gives null (the last test
// checks this), so the copies must come first. cleanMemory also means the next read starts with
// nothing held.
Read readText(const std::string &text)
{
    WorkingDir dir;
    dir.write("device_properties.xml", text);
    char name[] = "device_properties.xml";
    Read r;
    r.result = readPropertiesFile(name);
    r.model = getModelString() ? getModelString() : "(null)";
    r.version = getNewFwVersion() ? getNewFwVersion() : "(null)";
    // count starts at -1 so that, if a getter left it unset, the loop below would run zero times
    // rather than read values that are not there.
    char *values[kMaxPropertyValues] = {};
    int count = -1;
    getDependentVersion(values, &count);
    for (int i = 0; i < count; ++i) r.dependencies.push_back(values[i]);
    // Reset, so that the mode loop never reuses the dependency count.
    count = -1;
    getSupportedFwModes(values, &count);
    for (int i = 0; i < count; ++i) r.modes.push_back(values[i]);
    cleanMemory();
    return r;
}

// A complete file: the model, the version, two dependencies (the second with an attribute) and one
// mode, all under a root element.
const char kGood[] =
    "<?xml version=\"1.0\"?>\n<update>\n  <model>ABC</model>\n  <fwversion>X241</fwversion>\n"
    "  <dependency>X231</dependency>\n  <dependency id=\"2\">X233</dependency>\n"
    "  <fwMode type=\"a\">3</fwMode>\n</update>\n";

TEST(PropertiesFile, ValuesOfAGoodFile)
{
    Read r = readText(kGood);
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.model, "ABC");
    EXPECT_EQ(r.version, "X241");
    EXPECT_EQ(r.dependencies, (std::vector<std::string>{"X231", "X233"}));
    EXPECT_EQ(r.modes, (std::vector<std::string>{"3"}));
}

// Result 1 means the file is accepted and 0 means it is refused. As the last case shows, the three
// elements need no root element around them.
TEST(PropertiesFile, ValidityTable)
{
    struct Case {
        const char *what, *text;
        int result;
    } cases[] = {
        {"no dependency", "<model>ABC</model><fwversion>X241</fwversion>", 0},
        {"no model", "<fwversion>X241</fwversion><dependency>X231</dependency>", 0},
        {"no version", "<model>ABC</model><dependency>X231</dependency>", 0},
        // An empty model is a prefix of every model number: every drive would be offered.
        {"empty model", "<model></model><fwversion>X241</fwversion><dependency>X231</dependency>", 0},
        {"blank model", "<model>  </model><fwversion>X241</fwversion><dependency>X231</dependency>", 0},
        {"empty version", "<model>ABC</model><fwversion></fwversion><dependency>X231</dependency>", 0},
        {"only an empty dependency", "<model>ABC</model><fwversion>X241</fwversion><dependency/>", 0},
        {"capital tag", "<Model>ABC</Model><fwversion>X241</fwversion><dependency>X231</dependency>", 0},
        {"empty file", "", 0},
        // A broken document is refused whole rather than guessed at.
        {"last value open", "<fwversion>X241</fwversion><dependency>X231</dependency><model>ABC", 0},
        {"tag never closes", "<model>ABC</model><fwversion>X241</fwversion><dependency>X231</dependency><dependency", 0},
        {"crossed elements", "<u><model>ABC</u></model><fwversion>X241</fwversion><dependency>X231</dependency>", 0},
        {"stray text outside", "junk<model>ABC</model><fwversion>X241</fwversion><dependency>X231</dependency>", 0},
        {"comment never closes", "<model>ABC</model><fwversion>X241</fwversion><dependency>X231</dependency><!--", 0},
        {"unknown entity", "<model>A&nbsp;C</model><fwversion>X241</fwversion><dependency>X231</dependency>", 0},
        {"bare ampersand", "<model>A&C</model><fwversion>X241</fwversion><dependency>X231</dependency>", 0},
        {"control character", "<model>A\x01C</model><fwversion>X241</fwversion><dependency>X231</dependency>", 0},
        {"attribute without quotes", "<model a=1>ABC</model><fwversion>X241</fwversion><dependency>X231</dependency>", 0},
        {"document type with entities",
         "<!DOCTYPE u [<!ENTITY v \"X231\">]><u><model>ABC</model><fwversion>X241</fwversion>"
         "<dependency>&v;</dependency></u>",
         0},
        {"elements without a root", "<model>ABC</model><fwversion>X241</fwversion><dependency>X231</dependency>", 1},
    };
    // Each failing case is named by its what text.
    for (const Case &c : cases) EXPECT_EQ(readText(c.text).result, c.result) << c.what;
    // A malformed document leaves no value behind, not even the model that was read before the
    // open tag at its end.
    EXPECT_EQ(readText("<u><model>ABC</model><fwversion>X241</fwversion></u><dependency").model, "(null)");
    std::string deep;
    // The model is present, but the document is refused because it sits under 65 open elements.
    for (int i = 0; i < 65; ++i) deep += "<a>";
    EXPECT_EQ(readText(deep + "<model>ABC</model>").result, 0);
}

// Comments are no elements, blanks around values do not count, and elements with attributes,
// character references and CDATA read as any XML reader reads them.
TEST(PropertiesFile, ReadAsXml)
{
    // Several things are exercised here. A byte order mark, a declaration and a document type
    // without entities are all accepted. The commented-out model and dependency are skipped. Tabs,
    // CR LF and blanks around a value are trimmed, but the blanks inside "Vantrel SSD M3" stay.
    // "&#50;&#x33;" reads as "23", which gives X235. The empty dependency adds nothing, and the
    // second model does not replace the first.
    Read r = readText("\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8'?>\n<!DOCTYPE update>\n<update>\n"
                      "  <!-- <model>OLD</model> <dependency>X100</dependency> -->\n"
                      "  <model lang=\"en\" kind='ssd'>\n    Vantrel SSD M3\n  </model>\n"
                      "  <fwversion build=\"7\">\tX241\r\n</fwversion>\n"
                      "  <dependency note=\"a &amp; b &lt;c&gt;\"> X231 </dependency>\n"
                      "  <dependency><![CDATA[X2<3]]></dependency>\n"
                      "  <dependency>X&#50;&#x33;5</dependency>\n"
                      "  <dependency/>\n"
                      "  <fwMode id=\"1\"> 3 </fwMode>\n"
                      "  <model>SECOND</model>\n"
                      "</update>\n");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.model, "Vantrel SSD M3");
    EXPECT_EQ(r.version, "X241");
    EXPECT_EQ(r.dependencies, (std::vector<std::string>{"X231", "X2<3", "X235"}));
    EXPECT_EQ(r.modes, (std::vector<std::string>{"3"}));
}

// A FIFO would block the read for ever (both firmware commands hung on one), a directory is no
// description: neither is read.
TEST(PropertiesFile, OnlyARegularFileIsRead)
{
    WorkingDir dir;
    char name[] = "device_properties.xml";
    ASSERT_EQ(mkfifo(name, 0600), 0);
    // A FIFO is refused without the read blocking, and no model is set.
    EXPECT_EQ(readPropertiesFile(name), 0);
    EXPECT_EQ(getModelString(), nullptr);
    ASSERT_EQ(unlink(name), 0);
    ASSERT_EQ(mkdir(name, 0700), 0);
    // A directory at the name is refused as well.
    EXPECT_EQ(readPropertiesFile(name), 0);
    ASSERT_EQ(rmdir(name), 0);
    // A link to a regular file is read.
    dir.write("real.xml", kGood);
    // A link to a regular file is followed and read.
    ASSERT_EQ(symlink("real.xml", name), 0);
    EXPECT_EQ(readPropertiesFile(name), 1);
    cleanMemory();
}

// Twelve of each list are given. The first ten are kept, in file order, and the rest are dropped.
TEST(PropertiesFile, AtMostTenValuesOfEachList)
{
    std::string text = "<model>ABC</model><fwversion>X241</fwversion>";
    for (int i = 0; i < 12; ++i) text += "<dependency>D" + std::to_string(i) + "</dependency><fwMode>" + std::to_string(i) + "</fwMode>";
    Read r = readText(text);
    // This is an ASSERT, so front and back below never run on a short vector.
    ASSERT_EQ(r.dependencies.size(), 10u);
    EXPECT_EQ(r.dependencies.front(), "D0");
    EXPECT_EQ(r.dependencies.back(), "D9");
    EXPECT_EQ(r.modes.size(), 10u);
}

TEST(PropertiesFile, MissingFileAndNulBytes)
{
    WorkingDir dir;
    char name[] = "device_properties.xml";
    // A missing file gives 0 and leaves no model.
    EXPECT_EQ(readPropertiesFile(name), 0);
    EXPECT_EQ(getModelString(), nullptr);
    // A NUL byte is no XML: the file is refused.
    Read r = readText(std::string("<fwversion>X241</fwversion><dependency>X231</dependency>\0<model>ABC</model>", 76));
    EXPECT_EQ(r.result, 0);
    // The model after the NUL is not taken, because the whole file is refused.
    EXPECT_EQ(r.model, "(null)");
}

TEST(PropertiesFile, ReadingAgainForgetsTheFirstFile)
{
    WorkingDir dir;
    char name[] = "device_properties.xml";
    dir.write(name, kGood);
    ASSERT_EQ(readPropertiesFile(name), 1);
    // This file is well formed but lacks a version and dependencies, so it is refused.
    dir.write(name, "<model>QQ</model>");
    EXPECT_EQ(readPropertiesFile(name), 0);
    char *values[kMaxPropertyValues] = {};
    int count = -1;
    getDependentVersion(values, &count);
    // The dependencies from the first file are gone.
    EXPECT_EQ(count, 0);
    // Unlike the malformed document above, a well-formed file that is refused still leaves the
    // value it did hold.
    EXPECT_STREQ(getModelString(), "QQ");
    cleanMemory();
    // cleanMemory drops the model from the second read.
    EXPECT_EQ(getModelString(), nullptr);
}

}  // namespace
