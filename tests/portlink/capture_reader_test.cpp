// Reading a capture file record by record: the same records and faults as reading it whole, CR LF
// line ends taken as LF, a directory and an unknown device named as such, a line without an end
// refused before it fills the memory, and a second pass for a loop.

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <portlink/Capture.h>
#include <portlink/CaptureReader.h>

#include <tests/support/LineEnds.h>
#include <tests/support/TempDir.h>

namespace velmora::portlink {
namespace {

std::string const kHeader =
    "velmora-capture 1\n"
    "device: rtls\n"
    "line: 115200 8N1 none\n"
    "start: 2026-12-15T09:41:02.512034Z\n";

std::string const kRecords =
    "0 O\n"
    "135 H 91 DF E7\n"
    "# a comment\n"
    "1445 D \"Device Type:Tracker\\r\\n\"\n"
    "1500 C\n";

struct FileCase {
    char const* name;
    std::string text;     // the file's contents
    bool directory;       // a directory stands at the path instead
    std::size_t records;  // when sound
    std::size_t line;     // of the fault; 0 for the file as a whole
    char const* message;  // a part of the fault's message; empty: the file is sound
};

class CaptureFileRead : public ::testing::TestWithParam<FileCase> {
protected:
    std::string write() const {
        std::string path = dir_.path() + "/session.capture";
        if (GetParam().directory) {
            std::filesystem::create_directory(path);
        } else {
            std::ofstream(path, std::ios::binary) << GetParam().text;
        }
        return path;
    }
    tests::TempDir dir_;
};

// The whole-file reader, the record-by-record reader and the check agree on every file.
TEST_P(CaptureFileRead, GivesTheRecordsOrTheFirstFault) {
    auto const& c = GetParam();
    std::string const path = write();
    auto const whole = readCaptureFile(path);
    auto const checked = checkCaptureFile(path);

    CaptureError open_error;
    auto reader = CaptureReader::open(path, open_error);
    std::vector<CaptureRecord> streamed;
    std::optional<CaptureError> fault = open_error;
    if (reader) {
        CaptureRecord record;
        while (reader->next(record)) {
            streamed.push_back(record);
        }
        fault = reader->fault();
    }

    if (std::string(c.message).empty()) {
        ASSERT_TRUE(whole.capture) << whole.error.describe();
        EXPECT_FALSE(checked) << checked->describe();
        ASSERT_TRUE(reader) << open_error.describe();
        EXPECT_FALSE(fault) << fault->describe();
        EXPECT_EQ(whole.capture->records.size(), c.records);
        ASSERT_EQ(streamed.size(), c.records);
        for (std::size_t i = 0; i < streamed.size(); ++i) {
            EXPECT_EQ(streamed[i].bytes, whole.capture->records[i].bytes) << i;
            EXPECT_EQ(streamed[i].line, whole.capture->records[i].line) << i;
        }
        return;
    }
    ASSERT_FALSE(whole.capture);
    ASSERT_TRUE(checked);
    ASSERT_TRUE(fault);
    for (CaptureError const& error : {whole.error, *checked, *fault}) {
        EXPECT_EQ(error.line, c.line) << error.describe();
        EXPECT_NE(error.describe().find(c.message), std::string::npos) << error.describe();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CaptureFileRead,
    ::testing::Values(
        FileCase{"LfLineEnds", kHeader + kRecords, false, 4, 0, ""},
        FileCase{"CrLfLineEnds", tests::withCrLf(kHeader + kRecords), false, 4, 0, ""},
        FileCase{"HeaderOnly", kHeader, false, 0, 0, ""},
        FileCase{"Directory", "", true, 0, 0, "is a directory"},
        FileCase{"UnknownDevice",
                 "velmora-capture 1\ndevice: lidar\nline: 115200 8N1 none\n"
                 "start: 2026-12-15T09:41:02Z\n",
                 false, 0, 2, "unknown device 'lidar' (known devices: rtls, beacon or remote)"},
        FileCase{"CrLfWrongVersion", "velmora-capture 2\r\n", false, 0, 1,
                 "format version '2' is not supported"},
        FileCase{"DamagedRecordLate", kHeader + kRecords + "1600 D 0G\n", false, 0, 10,
                 "bad hex byte '0G'"},
        FileCase{"CutShort", kHeader + "0 O\n5 D \"CONF", false, 0, 6, "truncated record"},
        FileCase{"LineWithoutEnd", kHeader + "5 D " + std::string(kCaptureMaxLineLength, '7'),
                 false, 0, 5, "line longer than"},
        FileCase{"Empty", "", false, 0, 1, "empty file"}),
    [](auto const& info) { return std::string(info.param.name); });

TEST(CaptureReader, RewindReadsTheSameRecordsAgain) {
    tests::TempDir dir;
    std::string const path = dir.path() + "/loop.capture";
    std::ofstream(path, std::ios::binary) << kHeader << kRecords;
    CaptureError error;
    auto reader = CaptureReader::open(path, error);
    ASSERT_TRUE(reader) << error.describe();
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<std::size_t> lines;
        CaptureRecord record;
        while (reader->next(record)) {
            lines.push_back(record.line);
        }
        EXPECT_EQ(lines, (std::vector<std::size_t>{5, 6, 8, 9})) << pass;
        EXPECT_FALSE(reader->fault());
        ASSERT_TRUE(reader->rewind());
    }
}

}  // namespace
}  // namespace velmora::portlink
