// The capture format: what the writer makes is read back byte for byte, a damaged file is refused
// with the number of its first bad line, and setting files aside moves nothing but regular files.

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <portlink/Capture.h>
#include <portlink/UtcTime.h>

#include <tests/support/TempDir.h>

namespace velmora::portlink {
namespace {

// Exercises the capture file format and the code that writes, reads and rotates such files.
// Captures built in memory or as text go through the formatter and parser, and damaged texts must
// be refused with the right line number. The writer tests then work on real files in a fresh
// folder, reading back what was written, how it was split by size and which older files remain.
// Setting aside is checked by laying out a folder from a table, running it and comparing the whole
// folder afterwards. The last table checks the UTC time text, including times before 1970.
CaptureBytes bytesOf(std::string const& text) {
    return CaptureBytes(text.begin(), text.end());
}

std::string const kHeader =
    "velmora-capture 1\n"
    "device: rtls\n"
    "line: 115200 8N1 none\n"
    "start: 2026-12-15T09:41:02.512034Z\n";

TEST(CaptureFormat, WrittenCaptureReadsBackExactly) {
    Capture capture;
    capture.header.device = "beacon";
    // Each setting differs from the usual 115200 8N1 none, so one that was lost and filled in with
    // those values would show.
    capture.header.line = CaptureLine{19200, ISerial::SEVEN_BITS, ISerial::PARITY_EVEN,
                                      ISerial::STOPBITS_TWO, ISerial::FLOWCONTROL_HARDWARE};
    capture.header.start = "2026-12-15T09:41:02.512034Z";
    // Holds each byte value once, among them NUL, line feed, quote and backslash, which would
    // break a record if written raw.
    CaptureBytes every_byte;
    for (int i = 0; i < 256; ++i) {
        every_byte.push_back(static_cast<uint8_t>(i));
    }
    // Two neighbours share the time 20 and a third record follows them at the same time: equal
    // times are allowed, just going back is not. The last field is the line number, left at 0 here
    // because it is the parser that fills it in.
    capture.records = {
        {0, CaptureKind::Opened, {}, 0},
        {10, CaptureKind::HostSent, {0x91, 0xDF, 0xE7}, 0},
        {20, CaptureKind::DeviceSent, bytesOf("CONFIG:START\n"), 0},
        {20, CaptureKind::DeviceSent, bytesOf("quote \" back\\slash\ttab\r\n"), 0},
        {30, CaptureKind::DeviceSent, bytesOf("  spaces at both ends  "), 0},
        {40, CaptureKind::DeviceSent, every_byte, 0},
        {50, CaptureKind::InputFlushed, {}, 0},
        {60, CaptureKind::DeviceSent, {0x00}, 0},
        {70, CaptureKind::Closed, {}, 0},
    };
    std::string const text = formatCapture(capture);
    auto const parsed = parseCapture(text);
    ASSERT_TRUE(parsed.capture) << parsed.error.describe() << "\n" << text;
    EXPECT_EQ(parsed.capture->header.device, "beacon");
    EXPECT_TRUE(parsed.capture->header.line == capture.header.line);
    EXPECT_EQ(parsed.capture->header.start, capture.header.start);
    // Must stop the test on a difference, as the loop below indexes both lists by the same number.
    ASSERT_EQ(parsed.capture->records.size(), capture.records.size());
    for (std::size_t i = 0; i < capture.records.size(); ++i) {
        EXPECT_EQ(parsed.capture->records[i].time_us, capture.records[i].time_us) << i;
        EXPECT_EQ(parsed.capture->records[i].kind, capture.records[i].kind) << i;
        EXPECT_EQ(parsed.capture->records[i].bytes, capture.records[i].bytes) << i;
        EXPECT_EQ(parsed.capture->records[i].line, i + 5) << i;  // after four header lines
    }
}

TEST(CaptureFormat, PrintableBytesAreTextAndOthersHex) {
    // Printable bytes together with tab, CR and LF are written as quoted text with escapes, while
    // bytes such as 0x91 make the record hex pairs.
    EXPECT_EQ(formatCaptureRecord({4411, CaptureKind::DeviceSent, bytesOf("CONFIG:START\n"), 0}),
              "4411 D \"CONFIG:START\\n\"\n");
    EXPECT_EQ(formatCaptureRecord({1320, CaptureKind::HostSent, {0x91, 0xDF, 0xE7}, 0}),
              "1320 H 91 DF E7\n");
    EXPECT_EQ(formatCaptureRecord({7, CaptureKind::DeviceSent, bytesOf("FM\t1200\t-3.5\r\n"), 0}),
              "7 D \"FM\\t1200\\t-3.5\\r\\n\"\n");
    // An event without bytes is written as its time and kind alone, with no trailing space.
    EXPECT_EQ(formatCaptureRecord({8, CaptureKind::InputFlushed, {}, 0}), "8 F\n");
}

TEST(CaptureFormat, ReaderTakesCommentsEscapesAndLowerCaseHex) {
    // The comment and the blank line yield no records, so two remain of the four lines. In the
    // file the last text reads a\x00b\\\" between its quotes, which decodes to five bytes: a, NUL,
    // b, one backslash and one quote.
    auto const parsed = parseCapture(kHeader +
                                     "# the session\n"
                                     "\n"
                                     "5 H 91 df e7\n"
                                     "6 D \"a\\x00b\\\\\\\"\"\n");
    ASSERT_TRUE(parsed.capture) << parsed.error.describe();
    ASSERT_EQ(parsed.capture->records.size(), 2u);
    EXPECT_EQ(parsed.capture->records[0].bytes, (CaptureBytes{0x91, 0xDF, 0xE7}));
    EXPECT_EQ(parsed.capture->records[1].bytes, (CaptureBytes{'a', 0, 'b', '\\', '"'}));
}

struct DamagedCase {
    char const* name;
    std::string text;
    // Counted from 1 over the whole text, header included.
    std::size_t line;
    char const* message;  // a part of the message
};

class DamagedCapture : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedCapture, IsRefusedNamingItsLine) {
    auto const& param = GetParam();
    auto const parsed = parseCapture(param.text);
    ASSERT_FALSE(parsed.capture);
    EXPECT_EQ(parsed.error.line, param.line) << parsed.error.describe();
    EXPECT_NE(parsed.error.describe().find(param.message), std::string::npos)
        << parsed.error.describe();
    // Searching backwards from position 0 can match at the very start alone, so this asks that the
    // message begins with the line number.
    EXPECT_EQ(parsed.error.describe().rfind("line " + std::to_string(param.line) + ": ", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DamagedCapture,
    ::testing::Values(
        DamagedCase{"WrongVersion", "velmora-capture 2\nline: 115200 8N1 none\n", 1,
                    "format version '2' is not supported"},
        DamagedCase{"NotACapture", "hello\n", 1, "not a capture file"},
        DamagedCase{"EmptyFile", "", 1, "empty file"},
        DamagedCase{"BadHex", kHeader + "0 O\n12 H 91 G1 E7\n", 6, "bad hex byte 'G1'"},
        DamagedCase{"OddHexDigits", kHeader + "12 D 91 D\n", 5, "bad hex byte 'D'"},
        DamagedCase{"TimeGoingBack", kHeader + "1500 D 01\n1200 D 02\n", 6,
                    "time goes back: 1200 us after 1500 us on line 5"},
        DamagedCase{"TruncatedRecordNoLineFeed", kHeader + "12 D 99 00 5C\n13 D \"CONFIG:ST", 6,
                    "truncated record"},
        DamagedCase{"TruncatedTextNoQuote", kHeader + "13 D \"CONFIG:ST\n", 5,
                    "truncated record: the text has no closing quote"},
        DamagedCase{"TruncatedRecordNoBytes", kHeader + "13 D\n", 5, "truncated record: no bytes"},
        DamagedCase{"BadEscape", kHeader + "13 D \"a\\qb\"\n", 5, "bad escape '\\q'"},
        DamagedCase{"BadKind", kHeader + "13 X 01\n", 5, "bad record kind 'X'"},
        DamagedCase{"BadTime", kHeader + "1x3 D 01\n", 5, "bad time '1x3'"},
        DamagedCase{"BytesOnAnEvent", kHeader + "13 O 01\n", 5, "carries no bytes"},
        DamagedCase{"MissingStart", "velmora-capture 1\nline: 115200 8N1 none\n0 O\n", 3,
                    "the header has no 'start:' line"},
        DamagedCase{"BadLineSettings",
                    "velmora-capture 1\nline: 115200 8X1 none\nstart: 2026-12-15T09:41:02Z\n", 2,
                    "bad parity"},
        DamagedCase{"UnknownHeaderKey", kHeader + "colour: blue\n", 5, "unknown header key"},
        DamagedCase{"GarbageAmongRecords", kHeader + "0 O\nline: 9600 8N1 none\n", 6,
                    "not a record"}),
    [](auto const& info) { return std::string(info.param.name); });

// Gives each test a new folder of its own and removes it afterwards. Used under the name
// CaptureWriterTest; within this namespace it hides the helper of the same name from
// tests/support, which therefore has to be written with its namespace.
class TempDir : public ::testing::Test {
protected:
    void SetUp() override {
        // An array rather than a pointer to a literal, because mkdtemp writes the final name over
        // the X characters.
        char pattern[] = "/tmp/capture_test_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    // Recursive, since tests leave several files here and one of them a directory.
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    // A file that cannot be opened gives empty text, the same as an empty file, so check with
    // exists() first where the difference matters.
    static std::string contents(std::string const& path) {
        std::ifstream in(path);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // stat follows links, so a link whose target is gone counts as not existing.
    static bool exists(std::string const& path) {
        struct stat info {};
        return ::stat(path.c_str(), &info) == 0;
    }

    std::string dir_;
};

using CaptureWriterTest = TempDir;

TEST_F(CaptureWriterTest, WritesAReadableFileWithTimesFromItsStart) {
    std::string const path = dir_ + "/session.capture";
    CaptureWriter writer;
    ASSERT_TRUE(writer.open(path));
    // Set after open() and still expected in the file: the device name read back below must be
    // "remote".
    writer.setHeader(CaptureHeader{"remote", {}, {}});
    // Taken after open(), so the records lie after the start of the capture.
    auto const t0 = CaptureWriter::Clock::now();
    writer.write(CaptureKind::HostSent, {0x40, 0x00, 0x00}, t0 + std::chrono::milliseconds(5));
    writer.write(CaptureKind::DeviceSent, {0, 0, 0, 0, 0, 0}, t0 + std::chrono::milliseconds(7));
    writer.close();
    auto const parsed = readCaptureFile(path);
    ASSERT_TRUE(parsed.capture) << parsed.error.describe();
    EXPECT_EQ(parsed.capture->header.device, "remote");
    ASSERT_EQ(parsed.capture->records.size(), 2u);
    // The writes are 2 ms apart, that is 2000 us, with 100 us of slack either way. The difference
    // is compared because the start the times count from is the writer's own.
    EXPECT_GE(parsed.capture->records[1].time_us - parsed.capture->records[0].time_us, 1900u);
    EXPECT_LE(parsed.capture->records[1].time_us - parsed.capture->records[0].time_us, 2100u);
    // Counts the bytes that crossed the port, 3 sent and 6 received, not the characters in the
    // file.
    EXPECT_EQ(writer.portBytes(), 9u);
}

TEST_F(CaptureWriterTest, AnEmptySessionIsStillAValidCapture) {
    std::string const path = dir_ + "/empty.capture";
    CaptureWriter writer;
    ASSERT_TRUE(writer.open(path));
    // Closing without a header set or a record written must still leave a complete header, as the
    // parser refuses a file that lacks one.
    writer.close();
    auto const parsed = readCaptureFile(path);
    ASSERT_TRUE(parsed.capture) << parsed.error.describe();
    EXPECT_TRUE(parsed.capture->records.empty());
}

TEST_F(CaptureWriterTest, RotatesBySizeKeepingTheNewestFiles) {
    std::string const path = dir_ + "/rtls.capture";
    CaptureWriter writer;
    // A size limit of 300 bytes, with two older files kept beside the current one.
    ASSERT_TRUE(writer.open(path, CaptureRotation{300, 2}));
    auto const now = CaptureWriter::Clock::now();
    CaptureBytes const line = bytesOf("0,D1,A01,1234,95,0,0,5000,4000,1000\n");  // 36 bytes
    // 40 lines of 36 bytes are 1440 port bytes. Three files of under 360 characters each cannot
    // hold that much, so some records have to be dropped.
    for (int i = 0; i < 40; ++i) {
        writer.write(CaptureKind::DeviceSent, line, now + std::chrono::milliseconds(i));
    }
    writer.close();
    // The count runs on across rotations and includes records whose file has since been dropped.
    EXPECT_EQ(writer.portBytes(), 40u * line.size());
    EXPECT_FALSE(exists(path + ".3"));
    uint64_t port_bytes = 0;
    for (std::string const& file : {path, path + ".1", path + ".2"}) {
        ASSERT_TRUE(exists(file)) << file;
        auto const text = contents(file);
        // The 60 characters of slack leave room for one record that crosses the limit; a record of
        // this line takes under 60 as text.
        EXPECT_LT(text.size(), 300u + 60u) << file;
        // Parsing each file by itself shows that every rotated piece carries its own header.
        auto const parsed = parseCapture(text);
        ASSERT_TRUE(parsed.capture) << file << ": " << parsed.error.describe();
        for (auto const& record : parsed.capture->records) {
            EXPECT_EQ(record.bytes, line);
            port_bytes += record.bytes.size();
        }
    }
    // The newest file holds the latest records; the oldest rotated ones were dropped.
    EXPECT_LT(port_bytes, writer.portBytes());
    // Without this, files holding nothing but headers would pass the loop above unnoticed.
    EXPECT_GT(port_bytes, 0u);
}

TEST_F(CaptureWriterTest, RefusesAFileThatCannotBeCreated) {
    CaptureWriter writer;
    // The parent folders do not exist, and open() is expected to fail rather than create them.
    EXPECT_FALSE(writer.open(dir_ + "/no/such/dir/x.capture"));
    EXPECT_FALSE(writer.isOpen());
}

// What sits at each name in a folder, by name: a regular file's text, or "<dir>", "<fifo>", or
// "<link>" for a symbolic link (never followed).
using FolderState = std::map<std::string, std::string>;

// These marks share the map's values with real file text, so no regular file in the table may have
// one of them as its contents.
std::string const kDir = "<dir>";
std::string const kFifo = "<fifo>";
std::string const kLink = "<link>";

// Builds the folder a case describes. An ASSERT in here leaves just this function, so the caller
// has to wrap the call in ASSERT_NO_FATAL_FAILURE to stop the test as well.
void makeEntries(std::string const& dir, FolderState const& entries) {
    for (auto const& [name, what] : entries) {
        std::string const path = std::string(dir).append("/").append(name);
        if (what == kDir) {
            ASSERT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
        } else if (what == kFifo) {
            ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
        } else if (what == kLink) {
            // To a file of its own, so that a link that was followed would show.
            std::ofstream(dir + "/target") << "link target";
            // The target is relative, so it resolves within the link's own folder.
            ASSERT_EQ(::symlink("target", path.c_str()), 0) << path;
        } else {
            std::ofstream(path) << what;
        }
    }
}

// Reads a folder back in the form makeEntries takes, so that the two states can be compared
// directly. The map sorts by name, which makes the unspecified order of the directory iterator
// irrelevant.
FolderState folderState(std::string const& dir) {
    FolderState state;
    for (auto const& entry : std::filesystem::directory_iterator(dir)) {
        std::string const name = entry.path().filename().string();
        // Has to come first: the directory and pipe checks follow links, and a link to a file
        // would end up in the last branch and be recorded as that file's text.
        if (entry.is_symlink()) {
            state[name] = kLink;
        } else if (entry.is_directory()) {
            state[name] = kDir;
        } else if (entry.is_fifo()) {
            state[name] = kFifo;
        } else {
            std::ifstream in(entry.path());
            std::ostringstream text;
            text << in.rdbuf();
            state[name] = text.str();
        }
    }
    return state;
}

struct SetAsideCase {
    char const* name;
    // The highest number a file may be given: 3 allows c.1 to c.3, and with 0 the file itself is
    // removed.
    unsigned keep_files;
    FolderState before;  // the path set aside is "c"
    FolderState after;   // without the links' "target", which must keep its text
};

// Found by GoogleTest through the type's namespace; without it a failing case would be printed as
// raw bytes instead of its name.
void PrintTo(SetAsideCase const& param, std::ostream* out) {
    *out << param.name;
}

class CaptureSetAside : public ::testing::TestWithParam<SetAsideCase> {};

TEST_P(CaptureSetAside, MovesAndDropsOnlyRegularFiles) {
    auto const& param = GetParam();
    // Written with its namespace because plain TempDir means the fixture above.
    velmora::tests::TempDir dir;
    ASSERT_NO_FATAL_FAILURE(makeEntries(dir.path(), param.before));
    CaptureWriter::setAside(dir.path() + "/c", param.keep_files);
    FolderState after = folderState(dir.path());
    // Asks with count() because operator[] would insert an empty "target" and so spoil the
    // comparison in cases without a link.
    if (after.count("target") != 0) {
        EXPECT_EQ(after["target"], "link target");
        after.erase("target");
    }
    // Comparing whole maps catches a file that should have gone as well as one that should have
    // stayed.
    EXPECT_EQ(after, param.after);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CaptureSetAside,
    ::testing::Values(
        SetAsideCase{"TheOldestIsDropped",
                     3,
                     {{"c", "new"}, {"c.1", "one"}, {"c.2", "two"}, {"c.3", "three"}},
                     {{"c.1", "new"}, {"c.2", "one"}, {"c.3", "two"}}},
        SetAsideCase{"TheFirstFileAside", 3, {{"c", "new"}}, {{"c.1", "new"}}},
        SetAsideCase{
            "AGapMovesAlong", 3, {{"c", "new"}, {"c.2", "two"}}, {{"c.1", "new"}, {"c.3", "two"}}},
        SetAsideCase{"NumbersBeyondTheKeptOnesAreLeftAlone",
                     1,
                     {{"c", "new"}, {"c.1", "one"}, {"c.2", "two"}},
                     {{"c.1", "new"}, {"c.2", "two"}}},
        SetAsideCase{"NoneKept", 0, {{"c", "new"}, {"c.1", "one"}}, {{"c.1", "one"}}},
        SetAsideCase{"NothingToSetAside", 3, {{"c.1", "one"}}, {{"c.1", "one"}}},
        SetAsideCase{
            "PathIsADirectory", 3, {{"c", kDir}, {"c.1", "one"}}, {{"c", kDir}, {"c.1", "one"}}},
        SetAsideCase{"PathIsADirectoryAndNoneKept", 0, {{"c", kDir}}, {{"c", kDir}}},
        SetAsideCase{
            "PathIsAPipe", 2, {{"c", kFifo}, {"c.1", "one"}}, {{"c", kFifo}, {"c.1", "one"}}},
        SetAsideCase{"PathIsALink", 2, {{"c", kLink}}, {{"c", kLink}}},
        SetAsideCase{"ADirectoryInBetweenIsSteppedOver",
                     3,
                     {{"c", "new"}, {"c.1", "one"}, {"c.2", kDir}, {"c.3", "three"}},
                     {{"c.1", "new"}, {"c.2", kDir}, {"c.3", "one"}}},
        SetAsideCase{"ALinkAtTheLastNumberStays",
                     3,
                     {{"c", "new"}, {"c.1", "one"}, {"c.2", "two"}, {"c.3", kLink}},
                     {{"c.1", "new"}, {"c.2", "one"}, {"c.3", kLink}}},
        SetAsideCase{"NoNumberFreeDropsTheFile",
                     2,
                     {{"c", "new"}, {"c.1", kDir}, {"c.2", kFifo}},
                     {{"c.1", kDir}, {"c.2", kFifo}}}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(CaptureWriterTest, SizeRotationStepsOverWhatIsNoRegularFile) {
    std::string const path = dir_ + "/rtls.capture";
    // Occupies the first number with a directory, so the rotated file has to go to .2.
    ASSERT_EQ(::mkdir((path + ".1").c_str(), 0700), 0);
    CaptureWriter writer;
    ASSERT_TRUE(writer.open(path, CaptureRotation{100, 2}));
    auto const now = CaptureWriter::Clock::now();
    CaptureBytes const line = bytesOf("0,D1,A01,1234,95,0,0,5000,4000,1000\n");
    // Each record takes at least 44 characters, so four of them exceed the limit of 100 even
    // without the header and force a rotation.
    for (int i = 0; i < 4; ++i) {
        writer.write(CaptureKind::DeviceSent, line, now + std::chrono::milliseconds(i));
    }
    writer.close();
    struct stat info {};
    // lstat rather than stat, so that a link to a directory put in its place would not pass for
    // the directory.
    ASSERT_EQ(::lstat((path + ".1").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    auto const rotated = readCaptureFile(path + ".2");
    ASSERT_TRUE(rotated.capture) << rotated.error.describe();
    EXPECT_FALSE(rotated.capture->records.empty());
    EXPECT_TRUE(readCaptureFile(path).capture);
}

TEST(CaptureFile, UnreadableFileIsNamed) {
    auto const parsed = readCaptureFile("/nonexistent/x.capture");
    ASSERT_FALSE(parsed.capture);
    EXPECT_EQ(parsed.error.line, 0u);
    EXPECT_NE(parsed.error.describe().find("cannot read /nonexistent/x.capture"),
              std::string::npos);
}

struct UtcCase {
    // An offset from the clock's epoch, negative for times before 1970.
    std::chrono::system_clock::duration since_epoch;
    char const* text;
};

class UtcTimestamp : public ::testing::TestWithParam<UtcCase> {};

TEST_P(UtcTimestamp, IsIsoUtcWithMicroseconds) {
    EXPECT_EQ(utcTimestamp(std::chrono::system_clock::time_point(GetParam().since_epoch)),
              GetParam().text);
}

// For negative times the seconds must be rounded down, not towards zero: -1 us is second -1 plus
// 999999 us, hence 23:59:59.999999, and -1500 ms is second -2 plus 500000 us, hence
// 23:59:58.500000. The fraction has six digits even when it is zero.
INSTANTIATE_TEST_SUITE_P(
    Times, UtcTimestamp,
    ::testing::Values(UtcCase{std::chrono::seconds(1797321600) + std::chrono::microseconds(123456),
                              "2026-12-15T08:00:00.123456Z"},
                      UtcCase{std::chrono::seconds(0), "1970-01-01T00:00:00.000000Z"},
                      // Before 1970 the fraction counts up from the second before.
                      UtcCase{std::chrono::microseconds(-1), "1969-12-31T23:59:59.999999Z"},
                      UtcCase{-std::chrono::milliseconds(1500), "1969-12-31T23:59:58.500000Z"}));

}  // namespace
}  // namespace velmora::portlink
