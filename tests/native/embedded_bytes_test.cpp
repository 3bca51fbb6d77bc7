/*
 * Checks that the byte arrays linked into the launcher equal the files they were made from. Each
 * array is turned into a std::string with an explicit length, so zero bytes, line ends and a
 * missing final line feed all count. AWKWARD_BYTES_FILE and SETUP_SCRIPT_FILE must be defined by
 * the build as paths.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>

namespace launcher {
extern const unsigned char kEmbeddedScript[];
extern const uint32_t kEmbeddedScriptLength;
extern const unsigned char kAwkwardBytes[];
extern const uint32_t kAwkwardBytesLength;
}  // namespace launcher

namespace {

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  // EXPECT rather than ASSERT lets the helper still return a value; a failed open yields an empty
  // string, so the comparison in the test fails as well.
  EXPECT_TRUE(in.good()) << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Embedded(const unsigned char* bytes, uint32_t length) {
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

TEST(EmbeddedFile, KeepsLineEndsZeroBytesAndAMissingFinalLineFeedExactly) {
  EXPECT_EQ(Embedded(launcher::kAwkwardBytes, launcher::kAwkwardBytesLength),
            ReadFile(AWKWARD_BYTES_FILE));
}

TEST(EmbeddedFile, HoldsTheSetupScriptByteForByteWithItsByteOrderMark) {
  const std::string script = Embedded(launcher::kEmbeddedScript, launcher::kEmbeddedScriptLength);
  EXPECT_EQ(script, ReadFile(SETUP_SCRIPT_FILE));
  EXPECT_EQ(script.substr(0, 3), "\xEF\xBB\xBF");
}

}  // namespace
