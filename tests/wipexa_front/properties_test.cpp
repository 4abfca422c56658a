// device_properties.xml: what is taken from the file, and which files are refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "front_support.h"
#include "properties.h"

namespace {

struct Read {
    int result;
    std::string model, version;
    std::vector<std::string> dependencies, modes;
};

Read readText(const std::string &text)
{
    WorkingDir dir;
    dir.write("device_properties.xml", text);
    char name[] = "device_properties.xml";
    Read r;
    r.result = readPropertiesFile(name);
    r.model = getModelString() ? getModelString() : "(null)";
    r.version = getNewFwVersion() ? getNewFwVersion() : "(null)";
    char *values[kMaxPropertyValues] = {};
    int count = -1;
    getDependentVersion(values, &count);
    for (int i = 0; i < count; ++i) r.dependencies.push_back(values[i]);
    count = -1;
    getSupportedFwModes(values, &count);
    for (int i = 0; i < count; ++i) r.modes.push_back(values[i]);
    cleanMemory();
    return r;
}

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
        {"empty version", "<model>ABC</model><fwversion></fwversion><dependency>X231</dependency>", 0},
        {"capital tag", "<Model>ABC</Model><fwversion>X241</fwversion><dependency>X231</dependency>", 0},
        {"blank model kept", "<model> ABC</model><fwversion>X241</fwversion><dependency>X231</dependency>", 1},
        {"empty file", "", 0},
        // A value with no "<" after it runs to the end of the text.
        {"last value open", "<fwversion>X241</fwversion><dependency>X231</dependency><model>ABC", 1},
    };
    for (const Case &c : cases) EXPECT_EQ(readText(c.text).result, c.result) << c.what;
    EXPECT_EQ(readText("<model> ABC</model><fwversion>X241</fwversion><dependency>X231</dependency>").model, " ABC");
    EXPECT_EQ(readText("<fwversion>X241</fwversion><dependency>X231</dependency><model>ABC\n").model, "ABC\n");
}

TEST(PropertiesFile, TagWithoutClosingBracketEndsTheScan)
{
    // The last dependency's tag never closes: nothing is read past it, and nothing crashes.
    Read r = readText("<model>ABC</model><fwversion>X241</fwversion><dependency>X231</dependency><dependency");
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.dependencies, std::vector<std::string>{"X231"});
    EXPECT_EQ(readText("<model").result, 0);
    EXPECT_EQ(readText("<fwMode").modes.size(), 0u);
}

TEST(PropertiesFile, AtMostTenValuesOfEachList)
{
    std::string text = "<model>ABC</model><fwversion>X241</fwversion>";
    for (int i = 0; i < 12; ++i) text += "<dependency>D" + std::to_string(i) + "</dependency><fwMode>" + std::to_string(i) + "</fwMode>";
    Read r = readText(text);
    ASSERT_EQ(r.dependencies.size(), 10u);
    EXPECT_EQ(r.dependencies.front(), "D0");
    EXPECT_EQ(r.dependencies.back(), "D9");
    EXPECT_EQ(r.modes.size(), 10u);
}

TEST(PropertiesFile, MissingFileAndNulBytes)
{
    WorkingDir dir;
    char name[] = "device_properties.xml";
    EXPECT_EQ(readPropertiesFile(name), 0);
    EXPECT_EQ(getModelString(), nullptr);
    // A NUL byte ends the text: what follows it is not read.
    Read r = readText(std::string("<fwversion>X241</fwversion><dependency>X231</dependency>\0<model>ABC</model>", 76));
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.model, "(null)");
}

TEST(PropertiesFile, ReadingAgainForgetsTheFirstFile)
{
    WorkingDir dir;
    char name[] = "device_properties.xml";
    dir.write(name, kGood);
    ASSERT_EQ(readPropertiesFile(name), 1);
    dir.write(name, "<model>QQ</model>");
    EXPECT_EQ(readPropertiesFile(name), 0);
    char *values[kMaxPropertyValues] = {};
    int count = -1;
    getDependentVersion(values, &count);
    EXPECT_EQ(count, 0);
    EXPECT_STREQ(getModelString(), "QQ");
    cleanMemory();
    EXPECT_EQ(getModelString(), nullptr);
}

}  // namespace
