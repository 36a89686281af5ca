// The shared vectors, made by an independent implementation: every XML and binary file reads to
// its expected value, what we write reads back the same, every malformed file is refused, and
// our binary output loads in Python's plistlib to the same value.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "common/plist/PropertyList.h"
#include "common/plist/test/TypedJson.h"

namespace common::plist {
namespace {

namespace fs = std::filesystem;
using test::fromTypedJson;
using test::readBytes;
using test::toTypedJson;
using test::vectorsDir;

// The name is the part that a vector's files share: name.expect.json beside name.xml, name.bin or
// both.
struct Vector {
    std::string name;
    Value expected;
};

// Expected values come through our own JSON reader and are then decoded from typed JSON. An
// expectation that does not parse throws, so it cannot be passed over as a vector that is not
// there.
std::vector<Vector> loadVectors() {
    std::vector<Vector> out;
    for (const auto& entry : fs::directory_iterator(vectorsDir())) {
        const std::string file = entry.path().filename().string();
        const std::string suffix = ".expect.json";
        if (!file.ends_with(suffix)) continue;
        Bytes json = readBytes(entry.path());
        Result<Value> parsed = readJson({reinterpret_cast<const char*>(json.data()), json.size()});
        if (!parsed) throw std::runtime_error(file + ": " + parsed.error().description());
        // "uids.expect.json" gives the name "uids".
        out.push_back({file.substr(0, file.size() - suffix.size()), fromTypedJson(*parsed)});
    }
    // A directory is listed in no fixed order; sorting makes runs and their failures repeatable.
    std::sort(out.begin(), out.end(), [](const Vector& a, const Vector& b) { return a.name < b.name; });
    return out;
}

// Same value, and integers never confused with reals.
void expectSame(const Value& actual, const Value& expected) {
    // Both sides are compared in their typed JSON form, where a value's type is spelled out beside
    // it.
    EXPECT_EQ(toTypedJson(actual), toTypedJson(expected));
}

// The other tests skip when the folder is absent. This one fails instead, so a missing folder does
// not go unnoticed.
TEST(PlistVectorsTest, SharedVectorsFolderIsPresent) {
    ASSERT_TRUE(test::vectorsDirIfPresent()) << test::missingSharedVectorsMessage();
}

TEST(PlistVectorsTest, EveryFileReadsToItsExpectedValueAndRoundTrips) {
    SKIP_WITHOUT_SHARED_VECTORS();
    const std::vector<Vector> vectors = loadVectors();
    // A floor on the count, without which an empty folder would pass with nothing checked.
    ASSERT_GE(vectors.size(), 8u);
    int files = 0;
    for (const Vector& v : vectors) {
        for (const char* extension : {".xml", ".bin"}) {
            const fs::path path = vectorsDir() / (v.name + extension);
            // A vector need not have both files; those found are counted and checked against a
            // minimum at the end.
            if (!fs::exists(path)) continue;
            SCOPED_TRACE(path.filename().string());
            ++files;
            const Bytes bytes = readBytes(path);
            // Each file is read twice, here by the reader for its extension and below by readFile,
            // which has to detect the format itself.
            Result<Value> specific = std::string(extension) == ".xml" ? readXml(bytes) : readBinary(bytes);
            ASSERT_TRUE(specific) << specific.error().description();
            expectSame(*specific, v.expected);
            Result<Value> any = readFile(path);
            ASSERT_TRUE(any) << any.error().description();
            expectSame(*any, v.expected);

            for (Format format : {Format::Xml, Format::Binary}) {
                // Written from the expected value, not from what was just read, so a reader's
                // mistake is not carried into the check of the writer.
                Result<Bytes> written = write(v.expected, format);
                // The one vector that must fail to write, and only as XML; its binary form still
                // goes through the round trip.
                if (format == Format::Xml && v.name == "uids") {
                    EXPECT_FALSE(written) << "UIDs have no XML form";
                    continue;
                }
                ASSERT_TRUE(written) << written.error().description();
                Result<Value> back = read(*written);
                ASSERT_TRUE(back) << back.error().description();
                expectSame(*back, v.expected);
            }
        }
    }
    // Counts the files really opened, so that files lost from the folder show up as a failure.
    EXPECT_GE(files, 15);
}

TEST(PlistVectorsTest, XmlWriterReproducesTheConventionalLayout) {
    SKIP_WITHOUT_SHARED_VECTORS();
    // The vectors' XML files are in the conventional layout; ours must match byte for byte.
    for (const Vector& v : loadVectors()) {
        const fs::path path = vectorsDir() / (v.name + ".xml");
        if (!fs::exists(path)) continue;
        SCOPED_TRACE(v.name);
        Result<Bytes> written = writeXml(v.expected);
        ASSERT_TRUE(written) << written.error().description();
        const Bytes file = readBytes(path);
        // Compared as strings so that a mismatch is printed as readable text.
        EXPECT_EQ(std::string(written->begin(), written->end()), std::string(file.begin(), file.end()));
    }
}

TEST(PlistVectorsTest, EveryMalformedFileIsRefused) {
    SKIP_WITHOUT_SHARED_VECTORS();
    int files = 0;
    for (const auto& entry : fs::directory_iterator(vectorsDir() / "malformed")) {
        SCOPED_TRACE(entry.path().filename().string());
        ++files;
        const Bytes bytes = readBytes(entry.path());
        Result<Value> any = read(bytes);
        // A value that was wrongly accepted is described in the message, to show what the reader
        // made of the file.
        ASSERT_FALSE(any) << "read as " << any->description();
        // The domain and code are checked as well, so an error of another kind, such as a failed
        // file read, does not count as a refusal.
        EXPECT_TRUE(any.error().is(kPlistErrorDomain, static_cast<std::int64_t>(PlistError::Malformed)));
        EXPECT_FALSE(any.error().localizedDescription().empty());
        // Whichever reader is asked.
        EXPECT_FALSE(readXml(bytes));
        // Each reader must refuse every file, including those meant for the other format.
        EXPECT_FALSE(readBinary(bytes));
    }
    EXPECT_GE(files, 7);
}

// Looks in two usual folders first and then asks the shell to search PATH. In the latter case the
// bare name is returned, which works because the command is run through a shell as well.
std::optional<std::string> python3() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
        std::string path = std::string(dir) + "/python3";
        if (::access(path.c_str(), X_OK) == 0) return path;
    }
    if (::system("command -v python3 >/dev/null 2>&1") == 0) return std::string("python3");
    return std::nullopt;
}

// Loads a binary plist with plistlib and prints it as typed JSON.
constexpr const char* kPlistlibScript = R"(
import base64, datetime, json, plistlib, sys
def typed(v):
    if isinstance(v, bool): return {"bool": v}
    if isinstance(v, int): return {"int": str(v)}
    if isinstance(v, float): return {"real": repr(v)}
    if isinstance(v, str): return {"string": v}
    if isinstance(v, bytes): return {"data": base64.b64encode(v).decode()}
    if isinstance(v, datetime.datetime): return {"date": v.strftime("%Y-%m-%dT%H:%M:%SZ")}
    if isinstance(v, plistlib.UID): return {"uid": v.data}
    if isinstance(v, list): return {"array": [typed(e) for e in v]}
    if isinstance(v, dict): return {"dict": {k: typed(e) for k, e in v.items()}}
    raise TypeError(type(v))
with open(sys.argv[1], "rb") as f:
    value = plistlib.load(f, fmt=plistlib.FMT_BINARY)
sys.stdout.write(json.dumps(typed(value)))
)";

// Writes a binary property list, has Python's plistlib load it and print typed JSON, and compares
// that with the original value. An independent reader can catch a mistake that our writer and
// reader share.
TEST(PlistVectorsTest, BinaryOutputLoadsInPlistlib) {
    SKIP_WITHOUT_SHARED_VECTORS();
    const std::optional<std::string> python = python3();
    if (!python) GTEST_SKIP() << "python3 is not installed";
    // Sizes are chosen to pass encoding limits: -5000000000 does not fit in 32 bits,
    // 18446744073709551615 exceeds the signed 64-bit range, 300 bytes of data need a length above
    // 255, and 70000 needs more than two bytes. The date is a whole second because the script
    // prints no fractions.
    Value value = Dictionary{
        {"small", 7},
        {"wide", Value::int64(-5000000000)},
        {"beyond", Value::uint64(18446744073709551615ULL)},
        {"real", 0.1},
        {"float", 1.5f},
        {"date", Date{789012345}},
        {"data", Bytes(300, 0xab)},
        {"ascii", "hello"},
        {"unicode", "日本語 😀"},
        {"uid", Uid{70000}},
        {"shared", Array{"hello", "hello", 7, 7, Array{}, Dictionary{}}},
        {"flags", Array{true, false}},
    };
    // Enough objects that references take two bytes.
    Array many;
    // Each string is different, so sharing equal objects could not bring the count back down.
    for (int i = 0; i < 400; ++i) many.push_back("item " + std::to_string(i));
    value.set("many", many);
    Result<Bytes> bytes = writeBinary(value);
    ASSERT_TRUE(bytes) << bytes.error().description();

    char dir[] = "/tmp/plist-python-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const fs::path input = fs::path(dir) / "value.bplist";
    const fs::path script = fs::path(dir) / "typed.py";
    const fs::path output = fs::path(dir) / "typed.json";
    test::writeBytes(input, *bytes);
    // The length comes from the terminated literal and leaves out its final zero byte.
    test::writeBytes(script, std::span(reinterpret_cast<const std::uint8_t*>(kPlistlibScript),
                                       std::char_traits<char>::length(kPlistlibScript)));
    // The paths stand unquoted, which works because the folder and file names hold no spaces or
    // shell characters.
    const std::string command = *python + " " + script.string() + " " + input.string() + " > " + output.string();
    const int status = ::system(command.c_str());
    // Read before the folder is removed, and the status is asserted only after that, so a failed
    // script leaves no files behind either.
    const Bytes json = readBytes(output);
    fs::remove_all(dir);
    // system returns a wait status, not an exit code, so it must be taken apart with these macros.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    Result<Value> typed = readJson({reinterpret_cast<const char*>(json.data()), json.size()});
    ASSERT_TRUE(typed) << typed.error().description();
    // plistlib reads a float as a double: compare the value it saw.
    value.set("float", 1.5);
    // The script's output passes through readJson and fromTypedJson, so this check depends on the
    // JSON reader as well as on the binary writer.
    expectSame(test::fromTypedJson(*typed), value);
}

}  // namespace
}  // namespace common::plist
