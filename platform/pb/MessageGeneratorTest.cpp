// The generator refuses schema constructs outside the generated shape instead of emitting code
// that would drop them silently.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace {

// Result of one protoc run. The status is what pclose returned, or -1 when the pipe could not be
// opened; 0 means that protoc succeeded.
struct GeneratorRun {
    int status;
    std::string output;
};

// Gives each test a temporary directory of its own, named after the process and the test so that
// parallel runs do not collide, and removes it afterwards.
class MessageGeneratorTest : public ::testing::Test {
protected:
    void SetUp() override {
        directory_ = std::filesystem::temp_directory_path() /
                     ("wristmsg-" + std::to_string(::getpid()) + "-" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // protoc does not create its output directory, so it has to exist before the run.
        std::filesystem::create_directories(directory_ / "out");
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }

    GeneratorRun generate(const std::string& schema) {
        // The temporary stream closes at the end of this statement, so the schema is on disk
        // before protoc starts. A further call in the same test overwrites it.
        std::ofstream(directory_ / "schema.proto") << schema;
        // popen captures standard output only. The redirection adds standard error, where protoc
        // reports the messages that the tests search for.
        const std::string command = std::string(WRIST_PROTOC) + " --plugin=protoc-gen-wristmsg=" + WRIST_MESSAGE_GENERATOR +
                                    " --wristmsg_out=" + (directory_ / "out").string() + " -I " + directory_.string() +
                                    " " + (directory_ / "schema.proto").string() + " 2>&1";
        GeneratorRun run{-1, {}};
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return run;
        // A line longer than the buffer arrives in pieces that are joined again. Reading to the
        // end before pclose keeps protoc from blocking on a full pipe.
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
        run.status = pclose(pipe);
        return run;
    }

    std::filesystem::path directory_;
};

TEST_F(MessageGeneratorTest, RefusesWhatTheShapeDoesNotCover) {
    struct Case {
        const char* what;
        const char* schema;
        const char* error;
    };
    // Each schema holds one refused construct. The error is only a fragment that must occur in the
    // output, so the rest of the wording may change.
    const Case cases[] = {
        {"proto3", "syntax = \"proto3\"; message M { uint64 a = 1; }", "only proto2"},
        {"default value", "syntax = \"proto2\"; message M { optional uint64 a = 1 [default = 5]; }", "no defaults"},
        {"oneof", "syntax = \"proto2\"; message M { oneof o { uint64 a = 1; } }", "oneof"},
        {"map", "syntax = \"proto2\"; message M { map<string, string> a = 1; }", "map"},
        {"group", "syntax = \"proto2\"; message M { optional group G = 1 { optional uint64 a = 2; } }", "groups"},
        {"fixed32", "syntax = \"proto2\"; message M { optional fixed32 a = 1; }", "not supported"},
        {"extensions", "syntax = \"proto2\"; message M { extensions 100 to 200; }", "extensions"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const GeneratorRun run = generate(c.schema);
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.output.find(c.error), std::string::npos) << run.output;
    }
}

TEST_F(MessageGeneratorTest, WritesOnePairPerSchema) {
    const GeneratorRun run = generate("syntax = \"proto2\"; package a.b; message M { message N {} optional N n = 1; }");
    // Stops here on failure, with protoc's output, because the checks below need the generated
    // files.
    ASSERT_EQ(run.status, 0) << run.output;
    std::ifstream header(directory_ / "out" / "schema.msg.h");
    const std::string text{std::istreambuf_iterator<char>(header), std::istreambuf_iterator<char>()};
    EXPECT_NE(text.find("namespace a::b {"), std::string::npos);
    // The nested message N becomes the class MN, its name prefixed with that of the enclosing
    // message.
    EXPECT_NE(text.find("class MN : public platform::pb::Message"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(directory_ / "out" / "schema.msg.cpp"));
}

}  // namespace
