// The committed tables under data/ are exactly what the generator writes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string Slurp(const std::filesystem::path& p) {
    // A file that cannot be opened yields an empty string, which the caller has to rule out.
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

TEST(DesignedTables, GeneratorReproducesTheCommittedSources) {
    const std::filesystem::path out = std::filesystem::path(ZV_TEST_OUTPUT_DIR) / "regenerated";
    // Clears results of an earlier run, which could otherwise pass for fresh output.
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    const std::string cmd = std::string("\"") + ZV_TABLEGEN + "\" \"" + out.string() + "\" 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    for (const char* name : {"CurveShapes.cpp", "ColorLUTTables.cpp"}) {
        const std::string committed = Slurp(std::filesystem::path(ZV_DATA_DIR) / name);
        // Without this, a missing committed file and a missing generated one would compare as
        // equal.
        ASSERT_FALSE(committed.empty()) << name;
        // Compared inside EXPECT_TRUE so that a failure does not print both whole tables.
        EXPECT_TRUE(Slurp(out / name) == committed) << name << " differs from the generator's output";
    }
}

TEST(DesignedTables, GeneratorRefusesAMissingFolder) {
    const std::string cmd = std::string("\"") + ZV_TABLEGEN + "\" /nonexistent/folder 2>/dev/null";
    EXPECT_NE(std::system(cmd.c_str()), 0);
    EXPECT_NE(std::system((std::string("\"") + ZV_TABLEGEN + "\" 2>/dev/null").c_str()), 0);
}

}  // namespace
