/*
 * Pins the FixedBuffer contract with a capacity of 8: at most seven characters plus a terminator.
 * A refused Assign or Append keeps the earlier text. Accept and AcceptTerminated validate
 * characters a platform call wrote straight into Storage() and reset the buffer to empty when they
 * fail.
 */
#include "fixed_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Buffer = launcher::FixedBuffer<8>;  // seven characters and the terminator

TEST(FixedBuffer, HoldsUpToOneCharacterLessThanItsCapacity) {
  Buffer buffer;
  EXPECT_TRUE(buffer.Assign(L"abc"));
  EXPECT_TRUE(buffer.Append(L"defg"));
  EXPECT_EQ(std::wstring(buffer.Text()), L"abcdefg");
  EXPECT_EQ(buffer.Length(), 7u);
}

TEST(FixedBuffer, RefusesAnAppendThatWouldNotFitAndKeepsItsText) {
  Buffer buffer;
  ASSERT_TRUE(buffer.Assign(L"abcd"));
  EXPECT_FALSE(buffer.Append(L"efgh"));
  EXPECT_EQ(std::wstring(buffer.Text()), L"abcd");
  EXPECT_EQ(buffer.Length(), 4u);
  // Appending an empty string succeeds and changes nothing, even though the previous append was
  // refused.
  EXPECT_TRUE(buffer.Append(L""));
  EXPECT_EQ(std::wstring(buffer.Text()), L"abcd");
}

TEST(FixedBuffer, RefusesACopyThatWouldNotFitAndKeepsItsText) {
  Buffer buffer;
  ASSERT_TRUE(buffer.Assign(L"short"));
  EXPECT_FALSE(buffer.Assign(L"12345678"));
  EXPECT_EQ(std::wstring(buffer.Text()), L"short");
  EXPECT_EQ(buffer.Length(), 5u);
}

TEST(FixedBuffer, AcceptsWhatAPlatformCallWroteOnlyWithRoomForTheTerminator) {
  Buffer buffer;
  const std::wstring written = L"1234567";
  written.copy(buffer.Storage(), written.size());
  // Accept(n) needs n below the capacity to leave room for the terminator: 7 passes, while 8 fails
  // and empties the buffer instead of keeping the earlier text.
  EXPECT_TRUE(buffer.Accept(7));
  EXPECT_EQ(std::wstring(buffer.Text()), written);

  EXPECT_FALSE(buffer.Accept(8));
  EXPECT_EQ(buffer.Length(), 0u);
  EXPECT_EQ(std::wstring(buffer.Text()), L"");
}

TEST(FixedBuffer, FindsTheLengthOfATerminatedTextAndRefusesAnUnterminatedOne) {
  Buffer buffer;
  // The embedded zero ends the text at length 3; the characters after it are ignored.
  const std::wstring terminated(L"abc\0zz", 6);
  terminated.copy(buffer.Storage(), terminated.size());
  EXPECT_TRUE(buffer.AcceptTerminated());
  EXPECT_EQ(buffer.Length(), 3u);

  // Eight non-zero characters leave no terminator within the capacity, so the check fails and the
  // buffer is reset.
  std::wstring(8, L'x').copy(buffer.Storage(), 8);
  EXPECT_FALSE(buffer.AcceptTerminated());
  EXPECT_EQ(buffer.Length(), 0u);
  EXPECT_EQ(std::wstring(buffer.Text()), L"");
}

}  // namespace
