// The erase record's own parts: its digest, its JSON text and the names it gives files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "erase_record.h"
#include "firmware_record.h"
#include "sha256.h"
#include "vtrl_front.h"

namespace {

TEST(RecordDigest, KnownVectors)
{
    const struct {
        std::string text, digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 56 bytes: the length no longer fits the first block.
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto &c : cases) EXPECT_EQ(sha256Hex(c.text), c.digest) << c.text.size();
    // Fed in pieces that straddle the blocks, the same digest.
    Sha256 pieces;
    const std::string text(1000, 'x');
    for (size_t at = 0; at < text.size(); at += 63) pieces.update(text.data() + at, std::min<size_t>(63, text.size() - at));
    EXPECT_EQ(pieces.hexDigest(), sha256Hex(text));
}

TEST(RecordJson, DriveTextsCannotBreakTheRecordAndTheDigestCoversIt)
{
    EraseRecord r;
    r.node = "/dev/sda";
    r.model = "Evil \"model\"\\\n\x1b[2J";
    r.serial = "S1";
    r.started = "2026-01-01T00:00:00Z";
    r.driveOutcome = "done";
    const std::string json = recordJson(r, RecordHost(), "1.0");
    EXPECT_NE(json.find("\"model\": \"Evil \\\"model\\\"\\\\\\u000a\\u001b[2J\""), std::string::npos) << json;
    const std::string tail = ",\n  \"sha256\": \"";
    const size_t at = json.rfind(tail);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(json.substr(at + tail.size(), 64), sha256Hex(json.substr(0, at) + "\n}\n"));
    EXPECT_EQ(json.substr(at + tail.size() + 64), "\"\n}\n");
    // Another outcome, another digest.
    r.outcome = "erased";
    EXPECT_NE(recordJson(r, RecordHost(), "1.0").substr(at), json.substr(at));
}

TEST(RecordNames, FileNamesCarryOnlySafeCharacters)
{
    EXPECT_EQ(fileSafe("VT300A0001234"), "VT300A0001234");
    EXPECT_EQ(fileSafe("../etc/x y"), "drive.._etc_x_y");
    EXPECT_EQ(fileSafe(""), "drive");
    EXPECT_EQ(stampUtc(1767225600), "20260101T000000Z");
    EXPECT_EQ(isoUtc(1767225600 + 3661), "2026-01-01T01:01:01Z");
}

TEST(FirmwareRecord, DownloadModesAsTheRecordNamesThem)
{
    const struct {
        unsigned mode, last;
        const char *text;
    } cases[] = {
        {0, 0, ""},
        {0x03, 0x03, "03h (download with offsets and save for immediate and future use)"},
        // Mixed: the last segment activates.
        {0x03, 0x07, "03h (download with offsets and save for immediate and future use), the last segment 07h"},
        {0x0E, 0x0E, "0Eh (download with offsets and save for future use)"},
        {0x07, 0x07, "07h (download and save for immediate and future use)"},
        {0x0F, 0, "0Fh"},
    };
    for (const auto &c : cases) EXPECT_EQ(downloadModeText(c.mode, c.last), c.text) << c.mode;
}

// wipexa runs as root and may be given a records directory others can write: a link planted at
// the name of its temporary or probe file must never lead a write to another file.
TEST(RecordFiles, ALinkPlantedAtATemporaryNameIsNotWrittenThrough)
{
    char dirTemplate[] = "/tmp/wipexa-records-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    const std::string victim = dir + "-victim";
    {
        std::ofstream(victim) << "keep me";
    }
    const std::string pid = std::to_string(getpid());
    ASSERT_EQ(symlink(victim.c_str(), (dir + "/.wipexa-probe-" + pid).c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), (dir + "/.r.json.tmp-" + pid).c_str()), 0);

    EXPECT_EQ(VtrlHostPrepareDirectory(dir.c_str()), 0);
    const std::string text = "{\"a\": 1}\n";
    EXPECT_EQ(VtrlHostWriteFileAtomic(dir.c_str(), "r.json", text.data(), text.size(), false), 0);

    auto slurp = [](const std::string &path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_EQ(slurp(victim), "keep me");
    EXPECT_EQ(slurp(dir + "/r.json"), text);
    std::filesystem::remove_all(dir);
    std::filesystem::remove(victim);
}

}  // namespace
